/*
 * Turns the JSON text of a SiPM calibration into a SipmProfile and back, both ways driven by one
 * table of model keys that holds the field, scale, allowed range and rounding step. Parsing works
 * inward: encoding, JSON, model keys, points, temperature range, provenance, and last whether the
 * model fits its own points. The first problem found ends it with a reason instead of a profile.
 * That last check runs the model through applySipmProfile and breakdownVoltage, so a profile is
 * judged by the voltage compensation computes. Writing does no checks itself; writeSipmProfile
 * parses the produced text again before it saves it.
 */
#include "sipmprofile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace {

// A model key: the field it fills (in V and V/K), the file's unit (mV/K is
// the field times 1000) and its range there.
struct ModelKey {
    const char *key;
    // A function rather than a member pointer, because the fields sit one level down, in model or
    // sigma. It needs a profile it may change, so the writer works on a copy.
    double &(*field)(SipmProfile &);
    double perFileUnit; // the field's value times this is the file's
    Range range;        // in the file's unit
    const char *unit;
    double digits; // written to this unit, the digits a measurement carries
};

using namespace CompensationLimits;
// The reader and the writer both loop over this table. A row added here is also demanded of every
// file read, so calibrations without the new key are refused as incomplete.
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
    // 24.340528998266734 to 1e-4 becomes 243405.29, then 243405, then 24.3405. The unit must be
    // one over a whole number: for a unit above 2, perUnit would round to 0 and the division would
    // fail.
    return std::round(value * perUnit) / perUnit;
}

// Ten significant digits hide binary noise in messages: 21.5 reads as 21.5, not as a long tail of
// digits.
QString number(double value) { return QString::number(value, 'g', 10); }

std::optional<double> finite(const QJsonValue &value)
{
    // A missing key gives an undefined value, which is no double either, so absent, null and text
    // such as "24.3" all come out empty.
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// Where the byte text stops being UTF-8; empty when it is UTF-8 throughout.
std::optional<qsizetype> invalidUtf8At(const QByteArray &text)
{
    // Stateless makes a sequence cut off at the end of the text an error, instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(text);
    if (!decoder.hasError())
        return std::nullopt;
    // The first replacement character that the text did not hold itself.
    const qsizetype at = decoded.indexOf(QChar::ReplacementCharacter);
    // The index counts UTF-16 units, so the part before it is encoded again to count bytes: a bad
    // byte right after "°C" is at index 2 but at byte 3.
    return at < 0 ? 0 : QString(decoded.left(at)).toUtf8().size();
}

// The lowest and highest of the points' temperatures; empty without points.
std::optional<Range> pointsRange(const QList<SipmProfilePoint> &points)
{
    if (points.isEmpty())
        return std::nullopt;
    // Starts from the first point, not from zeros: points at 20 and 40 °C would otherwise give a
    // lowest of 0.
    Range range{points.front().temperature, points.front().temperature};
    for (const SipmProfilePoint &point : points) {
        range.min = std::min(range.min, point.temperature);
        range.max = std::max(range.max, point.temperature);
    }
    return range;
}

// The points as the file lists them, or why one is unusable.
std::variant<QList<SipmProfilePoint>, QString> parsePoints(const QJsonValue &value)
{
    QList<SipmProfilePoint> points;
    // A missing or non-array value becomes an empty array, so a file without points is accepted
    // with none.
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject point = array.at(i).toObject();
        SipmProfilePoint sp;
        const auto temperature = finite(point.value(QLatin1String("temperature_C")));
        const auto vbd = finite(point.value(QLatin1String("vbd_V")));
        // An entry that is no object reads as an empty one and is refused here too. When both
        // numbers are missing, temperature_C is the one named. Points are counted from 1 in the
        // message.
        if (!temperature || !vbd)
            return QStringLiteral("its point %1 has no %2 that is a number")
                .arg(i + 1)
                .arg(temperature ? QStringLiteral("vbd_V") : QStringLiteral("temperature_C"));
        sp.temperature = *temperature;
        sp.vbd = *vbd;
        sp.temperatureSd = point.value(QLatin1String("temperature_sd_C")).toDouble();
        sp.vbdSpread = finite(point.value(QLatin1String("vbd_spread_V")));
        // Kept empty rather than 0 when absent: fitSigma() turns to the spread only if there is no
        // σ, and a 0 would hide the spread.
        sp.vbdSigma = finite(point.value(QLatin1String("vbd_sigma_V")));
        sp.vbdIld = finite(point.value(QLatin1String("vbd_ild_V")));
        sp.file = point.value(QLatin1String("file")).toString();
        points << sp;
    }
    return points;
}

// temperature_range_C as [lowest, highest], the points' when absent; or why not.
std::variant<std::optional<Range>, QString> parseRange(const QJsonObject &o, const QList<SipmProfilePoint> &points)
{
    const QLatin1String key("temperature_range_C");
    // Only an absent key falls back to the points. A key that is there but null is refused below,
    // since it gives an array of size 0.
    if (!o.contains(key))
        return pointsRange(points);
    const QJsonArray array = o.value(key).toArray();
    const QString notARange = QStringLiteral("its temperature_range_C is not [lowest, highest] in °C");
    if (array.size() != 2 || !finite(array.at(0)) || !finite(array.at(1)))
        return notARange;
    const Range range{array.at(0).toDouble(), array.at(1).toDouble()};
    // Equal ends are allowed: a single point at 25 °C gives [25, 25].
    if (range.min > range.max)
        return notARange;
    return std::optional<Range>(range);
}

// The provenance's texts: each a string when given; name no longer than a name.
std::optional<QString> provenanceProblem(const QJsonObject &o)
{
    for (const char *key : {"name", "kit_serial", "power_firmware", "tec_firmware", "created_utc",
                            "evalkit_version", "command"}) {
        const QJsonValue value = o.value(QLatin1String(key));
        // Absent and null both pass, and are later read as empty strings.
        if (!value.isUndefined() && !value.isNull() && !value.isString())
            return QStringLiteral("its %1 is not a string").arg(QLatin1String(key));
    }
    // Counts code points: a character outside the 16-bit range takes two QString units but counts
    // as one here.
    const qsizetype nameLength = o.value(QLatin1String("name")).toString().toUcs4().size();
    if (nameLength > SipmProfileLimits::MAX_NAME_CHARACTERS)
        return QStringLiteral("its name is %1 characters long, more than the %2 a name may have")
            .arg(nameLength)
            .arg(SipmProfileLimits::MAX_NAME_CHARACTERS);
    return std::nullopt;
}

QString millivolts(double volts) { return QString::number(volts * 1000.0, 'f', 1); }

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
    if (const auto at = invalidUtf8At(json))
        return QStringLiteral("is not a calibration: not UTF-8 text (byte %1)").arg(*at);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("is not a calibration: not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("is not a calibration: not a JSON object");
    const QJsonObject o = document.object();
    bool anyModelKey = false;
    // Tells a foreign file from a damaged calibration: {} is "not a calibration", while a file
    // with only a valid vbd_V is told it has no reference_temperature_C.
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
        // Checked before the conversion, so that the message shows the number and the limits in
        // the unit the file uses.
        if (!k.range.contains(*value))
            return QStringLiteral("its %1, %2 %3, is outside %4 to %5 %3")
                .arg(key, number(*value), QString::fromUtf8(k.unit), number(k.range.min), number(k.range.max));
        // 21.5 mV/K in the file is stored as 0.0215 V/K.
        k.field(p) = *value / k.perFileUnit;
    }
    // Unlike the model keys, a missing or non-numeric σ here is no error: it becomes NOT_KNOWN.
    p.sigma.vbd0V = finite(o.value(QLatin1String(VBD_SIGMA_KEY))).value_or(iv::NOT_KNOWN);
    auto points = parsePoints(o.value(QLatin1String("points")));
    if (const auto *why = std::get_if<QString>(&points))
        return *why;
    p.points = std::get<QList<SipmProfilePoint>>(points);
    // Must come after p.points is set, because the points supply the range when the file gives
    // none.
    auto range = parseRange(o, p.points);
    if (const auto *why = std::get_if<QString>(&range))
        return *why;
    p.temperatureRange = std::get<std::optional<Range>>(range);
    if (const auto why = provenanceProblem(o))
        return *why;
    // An entry that is no number becomes 0 rather than being skipped, so the later residuals keep
    // their place beside their points.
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
    // Last, because it needs the whole model and all the points.
    if (const auto why = sipmProfileSenseProblem(p))
        return *why;
    return p;
}

namespace {

// How a point's allowed miss was made: from its σ, from its spread where it
// has no σ (what the fit weighed it by), or the floor alone.
QString allowedMissRule(const SipmProfilePoint &point)
{
    // Takes σ before spread, the same order as fitSigma(). The 5 and the 5 mV are written out in
    // these texts, so they must change together with POINT_MISS_SIGMAS and MIN_POINT_MISS.
    if (point.vbdSigma)
        return QStringLiteral("5 σ, at least 5 mV");
    if (point.vbdSpread)
        return QStringLiteral("5 × its spread, at least 5 mV");
    return QStringLiteral("at least 5 mV");
}

} // namespace

// The first letter is the only mark of a full sentence, so a new reason must begin in lower case
// unless it stands alone. The empty test comes first because front() needs a character.
bool isSipmProfileSentence(const QString &why) { return !why.isEmpty() && why.front().isUpper(); }

std::optional<QString> sipmProfileSenseProblem(const SipmProfile &p)
{
    const Range sensible = CompensationLimits::SENSIBLE_COEFFICIENT; // mV/K, as the file and the user say it
    const double k1MvPerK = iv::toMilli(p.model.k1VPerK);
    if (!sensible.contains(k1MvPerK)) {
        // For a file that gives 0.0215 as coefficient_mV_per_K, k1MvPerK is 0.0215. Scaled once
        // more it is 21.5, and if that is sensible the message adds that 0.0215 V/K would be 21.5
        // mV/K.
        QString sentence = QStringLiteral("The temperature coefficient %1 mV/K is outside what any SiPM has (%2 to "
                                          "%3 mV/K)")
                               .arg(number(k1MvPerK), number(sensible.min), number(sensible.max));
        // The same number read as V/K, the likely slip.
        if (sensible.contains(iv::toMilli(k1MvPerK)))
            sentence += QStringLiteral("; %1 V/K would be %2 mV/K").arg(number(k1MvPerK), number(iv::toMilli(k1MvPerK)));
        return sentence + QStringLiteral(": coefficient_mV_per_K is in mV/K.");
    }
    CompensationParams model;
    applySipmProfile(p, model);
    for (const SipmProfilePoint &point : p.points) {
        const double miss = std::abs(point.vbd - breakdownVoltage(model, point.temperature));
        // A σ of 2 mV allows 10 mV. A σ of 0.4 mV would allow only 2 mV, so the floor of 5 mV
        // holds, as it does for a point with neither σ nor spread.
        const double allowed = std::max(SipmProfileLimits::POINT_MISS_SIGMAS * point.fitSigma().value_or(0.0),
                                        SipmProfileLimits::MIN_POINT_MISS);
        // Written as a negation so that a NaN miss is refused: it would also fail miss > allowed,
        // and so pass.
        if (!(miss <= allowed))
            return QStringLiteral("The model misses its own point at %1 °C by %2 mV (the point's Vbd %3 V, the "
                                  "model's %4 V), more than the %5 mV allowed (%6): the model is not the points'.")
                .arg(QString::number(point.temperature, 'f', 2), millivolts(miss),
                     QString::number(point.vbd, 'f', 4),
                     QString::number(breakdownVoltage(model, point.temperature), 'f', 4), millivolts(allowed),
                     allowedMissRule(point));
    }
    return std::nullopt;
}

namespace {

QJsonValue optionalNumber(const std::optional<double> &value, double digits)
{
    // JSON has no NaN, so an unknown number is written as null, which finite() reads back as
    // empty.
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
                          {"vbd_sigma_V", optionalNumber(sp.vbdSigma, 1e-5)},
                          {"file", sp.file}};
        array.append(point);
    }
    return array;
}

} // namespace

QByteArray sipmProfileJson(const SipmProfile &p)
{
    QJsonObject o;
    SipmProfile fields = p;
    // The scale is applied before rounding, since digits is in the file's unit: 0.0215437 V/K
    // becomes 21.5437, then 21.544 mV/K.
    for (const ModelKey &k : MODEL_KEYS)
        o.insert(QLatin1String(k.key), toUnit(k.field(fields) * k.perFileUnit, k.digits));
    if (std::isfinite(p.sigma.vbd0V))
        o.insert(QLatin1String(VBD_SIGMA_KEY), toUnit(p.sigma.vbd0V, 1e-5));
    o.insert(QLatin1String("points"), pointsJson(p.points));
    // With neither a range nor points the key is left out, not written as null, which parseRange
    // would refuse.
    if (const auto range = p.temperatureRange ? p.temperatureRange : pointsRange(p.points))
        o.insert(QLatin1String("temperature_range_C"),
                 QJsonArray{toUnit(range->min, 1e-3), toUnit(range->max, 1e-3)});
    QJsonArray residuals;
    // Rounded to 0.01 mV: 0.0012345 V is written as 1.23.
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

std::optional<QString> sipmProfileKitMismatch(const SipmProfile &profile, const QString &kitSerial, bool allowOther)
{
    // Serial numbers are compared as exact text, and an unknown one on either side cannot prove a
    // mismatch.
    if (allowOther || profile.kitSerial.isEmpty() || kitSerial.isEmpty() || profile.kitSerial == kitSerial)
        return std::nullopt;
    return QStringLiteral("was measured on the kit with USB serial number %1, and this kit's is %2 (another kit's "
                          "sensor reads another temperature)")
        .arg(profile.kitSerial, kitSerial);
}

QString sipmProfileScanPath(const QString &profilePath, const SipmProfilePoint &point)
{
    // An empty name stays empty; joined to the folder, it would give the folder itself as the
    // scan.
    if (point.file.isEmpty() || QFileInfo(point.file).isAbsolute())
        return point.file;
    // Resolved from the profile's folder, not the working folder: "../scans/a.csv" in
    // /data/cal/run.json gives /data/scans/a.csv.
    return QDir::cleanPath(QFileInfo(profilePath).absoluteDir().filePath(point.file));
}

QString sipmProfileModelText(const SipmProfile &profile, iv::TextStyle style)
{
    return QString::fromStdString(iv::vbdModelText(profile.model, profile.sigma, style));
}

void applySipmProfile(const SipmProfile &profile, CompensationParams &params)
{
    setVbdModel(params, profile.model);
    // Assigned even when empty, so a range left by an earlier profile does not stay beside the new
    // model.
    params.calibratedRange = profile.temperatureRange;
}
