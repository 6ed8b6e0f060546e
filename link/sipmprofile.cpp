#include "sipmprofile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cmath>

namespace {

struct ModelKey {
    const char *key;
    double SipmProfile::*field;
    Range range;
    const char *unit;
    double digits; // written to this unit, the digits a measurement carries
};

const ModelKey MODEL_KEYS[] = {
    {"vbd_V", &SipmProfile::vbd, CompensationLimits::BREAKDOWN_REF, "V", 1e-4},
    {"reference_temperature_C", &SipmProfile::referenceTemperature, CompensationLimits::REFERENCE_TEMP, "°C", 1e-2},
    {"coefficient_mV_per_K", &SipmProfile::coefficient, CompensationLimits::COEFFICIENT, "mV/K", 1e-3},
    {"coefficient_sigma_mV_per_K", &SipmProfile::coefficientSigma, {0.0, CompensationLimits::COEFFICIENT.max}, "mV/K",
     1e-3},
    {"quadratic_mV_per_K2", &SipmProfile::quadratic, CompensationLimits::COEFFICIENT2, "mV/K²", 1e-4},
    {"quadratic_sigma_mV_per_K2", &SipmProfile::quadraticSigma, {0.0, CompensationLimits::COEFFICIENT2.max}, "mV/K²",
     1e-4},
};

// value to the unit: 0.1 mV, 0.01 °C, ... (a fit's 24.340528998266734 V says
// no more than 24.3405 V).
double toUnit(double value, double unit)
{
    const double perUnit = std::round(1.0 / unit); // 1e4 is exact where 1e-4 is not
    return std::round(value * perUnit) / perUnit;
}

QString number(double value) { return QString::number(value, 'g', 10); }

std::optional<double> finite(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

} // namespace

QStringList sipmProfileModelKeys()
{
    QStringList keys;
    for (const ModelKey &k : MODEL_KEYS)
        keys << QString::fromLatin1(k.key);
    return keys;
}

std::variant<SipmProfile, QString> parseSipmProfile(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("is not a calibration: not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("is not a calibration: not a JSON object");
    const QJsonObject o = document.object();
    bool anyModelKey = false;
    for (const ModelKey &k : MODEL_KEYS)
        anyModelKey = anyModelKey || o.contains(QLatin1String(k.key));
    if (!anyModelKey)
        return QStringLiteral("is not a calibration: it has none of the model's keys (%1)")
            .arg(sipmProfileModelKeys().join(QStringLiteral(", ")));

    SipmProfile p;
    for (const ModelKey &k : MODEL_KEYS) {
        const QString key = QString::fromLatin1(k.key);
        if (!o.contains(key))
            return QStringLiteral("has no %1: the model is incomplete").arg(key);
        const auto value = finite(o.value(key));
        if (!value)
            return QStringLiteral("its %1 is not a number").arg(key);
        if (!k.range.contains(*value))
            return QStringLiteral("its %1, %2 %3, is outside %4 to %5 %3")
                .arg(key, number(*value), QString::fromUtf8(k.unit), number(k.range.min), number(k.range.max));
        p.*k.field = *value;
    }
    for (const QJsonValue &v : o.value(QLatin1String("points")).toArray()) {
        const QJsonObject point = v.toObject();
        SipmProfilePoint sp;
        sp.temperature = point.value(QLatin1String("temperature_C")).toDouble();
        sp.temperatureSd = point.value(QLatin1String("temperature_sd_C")).toDouble();
        sp.vbd = point.value(QLatin1String("vbd_V")).toDouble();
        sp.vbdSpread = point.value(QLatin1String("vbd_spread_V")).toDouble();
        sp.vbdSigma = finite(point.value(QLatin1String("vbd_sigma_V")));
        sp.vbdIld = finite(point.value(QLatin1String("vbd_ild_V")));
        sp.file = point.value(QLatin1String("file")).toString();
        p.points << sp;
    }
    for (const QJsonValue &v : o.value(QLatin1String("residuals_mV")).toArray())
        p.residualsMv << v.toDouble();
    p.method = o.value(QLatin1String("method")).toObject();
    const auto text = [&o](const char *key) { return o.value(QLatin1String(key)).toString(); };
    p.name = text("name");
    p.kitSerial = text("kit_serial");
    p.powerFirmware = text("power_firmware");
    p.tecFirmware = text("tec_firmware");
    p.createdUtc = text("created_utc");
    p.evalkitVersion = text("evalkit_version");
    p.command = text("command");
    return p;
}

std::variant<SipmProfile, QString> readSipmProfile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    // A calibration is a few kB; a file far larger is something else.
    constexpr qint64 LARGEST = 4 * 1024 * 1024;
    if (file.size() > LARGEST)
        return QStringLiteral("is not a calibration: %1 bytes is far more than one holds").arg(file.size());
    return parseSipmProfile(file.readAll());
}

QByteArray sipmProfileJson(const SipmProfile &p)
{
    QJsonObject o;
    for (const ModelKey &k : MODEL_KEYS)
        o.insert(QLatin1String(k.key), toUnit(p.*k.field, k.digits));
    QJsonArray points;
    for (const SipmProfilePoint &sp : p.points) {
        QJsonObject point{{"temperature_C", toUnit(sp.temperature, 1e-3)},
                          {"temperature_sd_C", toUnit(sp.temperatureSd, 1e-3)},
                          {"vbd_V", toUnit(sp.vbd, 1e-4)},
                          {"vbd_spread_V", toUnit(sp.vbdSpread, 1e-4)},
                          {"file", sp.file}};
        point.insert(QLatin1String("vbd_ild_V"), sp.vbdIld ? QJsonValue(toUnit(*sp.vbdIld, 1e-4)) : QJsonValue());
        if (sp.vbdSigma)
            point.insert(QLatin1String("vbd_sigma_V"), toUnit(*sp.vbdSigma, 1e-5));
        points.append(point);
    }
    o.insert(QLatin1String("points"), points);
    QJsonArray residuals;
    for (const double r : p.residualsMv)
        residuals.append(toUnit(r, 1e-2));
    o.insert(QLatin1String("residuals_mV"), residuals);
    o.insert(QLatin1String("method"), p.method);
    o.insert(QLatin1String("name"), p.name);
    o.insert(QLatin1String("kit_serial"), p.kitSerial);
    o.insert(QLatin1String("power_firmware"), p.powerFirmware);
    o.insert(QLatin1String("tec_firmware"), p.tecFirmware);
    o.insert(QLatin1String("created_utc"), p.createdUtc);
    o.insert(QLatin1String("evalkit_version"), p.evalkitVersion);
    o.insert(QLatin1String("command"), p.command);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

QString writeSipmProfile(const QString &path, const SipmProfile &profile)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = sipmProfileJson(profile);
    if (file.write(text) != text.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

std::optional<QString> sipmProfileKitMismatch(const SipmProfile &profile, const QString &kitSerial, bool allowOther)
{
    if (allowOther || profile.kitSerial.isEmpty() || kitSerial.isEmpty() || profile.kitSerial == kitSerial)
        return std::nullopt;
    return QStringLiteral("was measured on the kit with USB serial number %1, and this kit's is %2 (another kit's "
                          "sensor reads another temperature)")
        .arg(profile.kitSerial, kitSerial);
}

void applySipmProfile(const SipmProfile &profile, CompensationParams &params)
{
    params.breakdownRef = profile.vbd;
    params.referenceTemp = profile.referenceTemperature;
    params.coefficient = profile.coefficient;
    params.coefficient2 = profile.quadratic;
}
