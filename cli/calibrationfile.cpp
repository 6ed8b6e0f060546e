/*
 * Turns a finished calibration record into one indented JSON document and puts it at the given
 * path in a single replacement. The fit gives the model, the results that have a breakdown voltage
 * give the points, and the kit and command line give the origin. Slopes and residuals are held in
 * volts and written in millivolts. The returned string is the error message; an empty one means
 * the file is in place.
 */
#include "calibrationfile.h"

#include "programversion.h"
#include "sweeprows.h"
#include "utctime.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace calibrate {

namespace {

QString text(const std::string &s) { return QString::fromStdString(s); }

// JSON has no NaN or infinity, so a value the analysis could not compute is written as null.
QJsonValue numberOrNull(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(); }

} // namespace

std::string writeCalibration(const std::string &path, const CalibrationRecord &record)
{
    const iv::VbdFit &fit = record.fit;
    QJsonObject object;
    object["vbd_V"] = fit.vbd0;
    object["reference_temperature_C"] = fit.t0;
    // V/K to mV/K: a k1 of 0.05402 is written as 54.02.
    object["coefficient_mV_per_K"] = fit.k1 * 1000;
    object["coefficient_sigma_mV_per_K"] = fit.k1Sigma * 1000;
    object["quadratic_mV_per_K2"] = fit.quadratic ? fit.k2 * 1000 : 0.0;
    object["quadratic_sigma_mV_per_K2"] = fit.quadratic ? fit.k2Sigma * 1000 : 0.0;

    QJsonArray points;
    for (const auto &r : record.results) {
        // The skip has to come first: the lines below dereference measuredCelsius and analysis
        // without a check.
        if (!r.ok())
            continue;
        QJsonObject point;
        point["temperature_C"] = *r.measuredCelsius;
        point["temperature_sd_C"] = r.measuredSd.value_or(0.0);
        point["vbd_V"] = r.analysis->vbd;
        point["vbd_spread_V"] = numberOrNull(r.analysis->vbdSpread);
        point["vbd_ild_V"] = numberOrNull(r.analysis->vbdIld);
        point["file"] = QFileInfo(text(r.file)).fileName();
        points.append(point);
    }
    object["points"] = points;
    QJsonArray residuals;
    for (double residual : fit.residuals)
        residuals.append(residual * 1000);
    object["residuals_mV"] = residuals;

    QJsonObject method;
    method["name"] = text(iv::settingsText(record.method));
    for (const auto &[key, value] : iv::settingsValues(record.method))
        method[text(key)] = value;
    object["method"] = method;
    object["name"] = text(record.name);
    object["kit_serial"] = record.kit.usbSerial;
    object["power_firmware"] = record.kit.powerVersion;
    object["tec_firmware"] = record.kit.tecVersion ? QJsonValue(*record.kit.tecVersion) : QJsonValue();
    object["created_utc"] = text(utcText(record.created));
    object["evalkit_version"] = text(programVersion());
    object["command"] = text(shellWords(record.commandLine));

    // QSaveFile writes to a temporary file and renames it on commit, so an early return leaves the
    // path as it was.
    QSaveFile file(text(path));
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write " + path + ": " + file.errorString().toStdString();
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return "writing " + path + " failed: " + file.errorString().toStdString();
    return {};
}

} // namespace calibrate
