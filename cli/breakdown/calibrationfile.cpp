/*
 * Turns the outcome of a calibration run into a SiPM profile and writes it in one call.
 * writeCalibration copies in the model, then the points of the usable temperatures, the residuals,
 * the method and the run's origin; the write comes last, once the profile is complete. The fit
 * works in volts and the profile's coefficients and residuals in millivolts, so those are scaled
 * by 1000 on the way.
 */
#include "calibrationfile.h"

#include "run/programversion.h"
#include "sipmprofile.h"
#include "run/owncommandline.h"
#include "output/utctime.h"

#include <QFileInfo>
#include <cmath>

namespace calibrate {

namespace {

QString text(const std::string &s) { return QString::fromStdString(s); }

} // namespace

std::string writeCalibration(const std::string &path, const CalibrationRecord &record, std::string *writtenTo)
{
    const iv::VbdFit &fit = record.fit;
    SipmProfile profile;
    profile.vbd = fit.vbd0;
    profile.referenceTemperature = fit.t0;
    // V/K to mV/K: a k1 of 0.0215 is stored as 21.5.
    profile.coefficient = fit.k1 * 1000;
    profile.coefficientSigma = fit.k1Sigma * 1000;
    // A linear fit stores zeros here, whatever k2 holds.
    profile.quadratic = fit.quadratic ? fit.k2 * 1000 : 0.0;
    profile.quadraticSigma = fit.quadratic ? fit.k2Sigma * 1000 : 0.0;
    for (const auto &r : record.results) {
        if (!r.ok())
            continue;
        SipmProfilePoint point;
        point.temperature = *r.measuredCelsius;
        point.temperatureSd = r.measuredSd.value_or(0.0);
        point.vbd = r.analysis->vbd;
        point.vbdSpread = std::isfinite(r.analysis->vbdSpread) ? r.analysis->vbdSpread : 0.0;
        point.vbdSigma = r.analysis->weightSigma();
        if (std::isfinite(r.analysis->vbdIld))
            point.vbdIld = r.analysis->vbdIld;
        point.file = QFileInfo(text(r.file)).fileName();
        profile.points.append(point);
    }
    // Kept in the fit's own order; nothing here ties them to the points by index.
    for (double residual : fit.residuals)
        profile.residualsMv.append(residual * 1000);

    profile.method["name"] = text(iv::settingsText(record.method));
    for (const auto &[key, value] : iv::settingsValues(record.method))
        profile.method[text(key)] = value;
    profile.method["bias_column"] = text(record.biasColumn);
    profile.name = text(record.name);
    profile.kitSerial = record.kit.usbSerial;
    profile.powerFirmware = record.kit.powerVersion;
    profile.tecFirmware = record.kit.tecVersion.value_or(QString());
    profile.createdUtc = text(utcText(record.created));
    profile.evalkitVersion = text(programVersion());
    profile.command = text(shellWords(record.commandLine));
    QString written;
    const std::string error = writeSipmProfile(text(path), profile, &written).toStdString();
    // Set on success only, and then it must not be null.
    if (error.empty())
        *writtenTo = written.toStdString();
    return error;
}

} // namespace calibrate
