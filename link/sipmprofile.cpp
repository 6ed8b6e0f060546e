#include "sipmprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cmath>

namespace {

// A model key: the field it fills (in V and V/K), the file's unit (mV/K is
// the field times 1000) and its range there.
struct ModelKey {
    const char *key;
    double &(*field)(SipmProfile &);
    double perFileUnit; // the field's value times this is the file's
    Range range;        // in the file's unit
    const char *unit;
    double digits; // written to this unit, the digits a measurement carries
};

using namespace CompensationLimits;
const ModelKey MODEL_KEYS[] = {
    {"vbd_V", [](SipmProfile &p) -> double & { return p.model.vbd0V; }, 1.0, BREAKDOWN_REF, "V", 1e-4},
    {"reference_temperature_C", [](SipmProfile &p) -> double & { return p.model.t0Celsius; }, 1.0, REFERENCE_TEMP,
     "°C", 1e-2},
    {"coefficient_mV_per_K", [](SipmProfile &p) -> double & { return p.model.k1VPerK; }, iv::MILLI_PER_UNIT,
     COEFFICIENT, "mV/K", 1e-3},
    {"coefficient_sigma_mV_per_K", [](SipmProfile &p) -> double & { return p.sigma.k1VPerK; }, iv::MILLI_PER_UNIT,
     {0.0, COEFFICIENT.max}, "mV/K", 1e-3},
    {"quadratic_mV_per_K2", [](SipmProfile &p) -> double & { return p.model.k2VPerK2; }, iv::MILLI_PER_UNIT,
     COEFFICIENT2, "mV/K²", 1e-4},
    {"quadratic_sigma_mV_per_K2", [](SipmProfile &p) -> double & { return p.sigma.k2VPerK2; }, iv::MILLI_PER_UNIT,
     {0.0, COEFFICIENT2.max}, "mV/K²", 1e-4},
};

// Not a model key: written when known, read when there.
constexpr char VBD_SIGMA_KEY[] = "vbd_sigma_V";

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
        k.field(p) = *value / k.perFileUnit;
    }
    p.sigma.vbd0V = finite(o.value(QLatin1String(VBD_SIGMA_KEY))).value_or(iv::NOT_KNOWN);
    for (const QJsonValue &v : o.value(QLatin1String("points")).toArray()) {
        const QJsonObject point = v.toObject();
        SipmProfilePoint sp;
        sp.temperature = point.value(QLatin1String("temperature_C")).toDouble();
        sp.temperatureSd = point.value(QLatin1String("temperature_sd_C")).toDouble();
        sp.vbd = point.value(QLatin1String("vbd_V")).toDouble();
        sp.vbdSpread = finite(point.value(QLatin1String("vbd_spread_V")));
        sp.vbdSigma = finite(point.value(QLatin1String("vbd_sigma_V")));
        sp.vbdIld = finite(point.value(QLatin1String("vbd_ild_V")));
        sp.file = point.value(QLatin1String("file")).toString();
        p.points << sp;
    }
    for (const QJsonValue &v : o.value(QLatin1String("residuals_mV")).toArray())
        p.residualsV << iv::fromMilli(v.toDouble());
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

namespace {

QJsonValue optionalNumber(const std::optional<double> &value, double digits)
{
    return value && std::isfinite(*value) ? QJsonValue(toUnit(*value, digits)) : QJsonValue();
}

QJsonArray pointsJson(const QList<SipmProfilePoint> &points)
{
    QJsonArray array;
    for (const SipmProfilePoint &sp : points) {
        QJsonObject point{{"temperature_C", toUnit(sp.temperature, 1e-3)},
                          {"temperature_sd_C", toUnit(sp.temperatureSd, 1e-3)},
                          {"vbd_V", toUnit(sp.vbd, 1e-4)},
                          {"vbd_spread_V", optionalNumber(sp.vbdSpread, 1e-4)},
                          {"vbd_ild_V", optionalNumber(sp.vbdIld, 1e-4)},
                          {"file", sp.file}};
        if (sp.vbdSigma)
            point.insert(QLatin1String("vbd_sigma_V"), toUnit(*sp.vbdSigma, 1e-5));
        array.append(point);
    }
    return array;
}

} // namespace

QByteArray sipmProfileJson(const SipmProfile &p)
{
    QJsonObject o;
    SipmProfile fields = p;
    for (const ModelKey &k : MODEL_KEYS)
        o.insert(QLatin1String(k.key), toUnit(k.field(fields) * k.perFileUnit, k.digits));
    if (std::isfinite(p.sigma.vbd0V))
        o.insert(QLatin1String(VBD_SIGMA_KEY), toUnit(p.sigma.vbd0V, 1e-5));
    o.insert(QLatin1String("points"), pointsJson(p.points));
    QJsonArray residuals;
    for (const double r : p.residualsV)
        residuals.append(toUnit(iv::toMilli(r), 1e-2));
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
    // Each scan as the profile's folder sees it: QDir gives an absolute path
    // where no relative one leads there (another drive).
    SipmProfile written = profile;
    const QDir folder = QFileInfo(path).absoluteDir();
    for (SipmProfilePoint &point : written.points)
        if (!point.file.isEmpty())
            point.file = QDir::cleanPath(folder.relativeFilePath(QFileInfo(point.file).absoluteFilePath()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = sipmProfileJson(written);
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

QString sipmProfileScanPath(const QString &profilePath, const SipmProfilePoint &point)
{
    if (point.file.isEmpty() || QFileInfo(point.file).isAbsolute())
        return point.file;
    return QDir::cleanPath(QFileInfo(profilePath).absoluteDir().filePath(point.file));
}

QString sipmProfileModelText(const SipmProfile &profile, iv::TextStyle style)
{
    return QString::fromStdString(iv::vbdModelText(profile.model, profile.sigma, style));
}

void applySipmProfile(const SipmProfile &profile, CompensationParams &params)
{
    setVbdModel(params, profile.model);
}
