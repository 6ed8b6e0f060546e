/*
 * Builds a SipmProfile from a Vbd(T) fit and its scans and has it written to a file. The model,
 * sigma and residuals come from the fit, one point from each scan that succeeded and has a
 * temperature, and the kit's identity from the "#" lines those scans agree on. Residuals and
 * points are tied only by their order.
 */
#include "breakdownprofile.h"

#include "link/sipmprofile.h"

#include <QFileInfo>
#include <cmath>
#include <map>

namespace {

// A kit's "#" line that says nothing about it.
bool unknownKitText(const std::string &value) { return value == "unknown" || value == "none (no answer)"; }

// What every scan that gave a point says alike in its "#" lines; a key they
// differ on is empty.
std::map<std::string, std::string> commonAbout(const std::vector<const ScanAnalysis *> &used)
{
    // The first scan supplies the keys and later ones can only empty their values, so a key the
    // first scan lacks never appears. Serials NI1, NI1, NI2 give an empty usb_serial.
    std::map<std::string, std::string> common;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (i == 0) {
            common = used[i]->about;
            continue;
        }
        for (auto &[key, value] : common)
            if (used[i]->about.count(key) == 0 || used[i]->about.at(key) != value)
                value.clear();
    }
    return common;
}

SipmProfilePoint profilePoint(const ScanAnalysis &scan)
{
    // The scan must have a temperature; breakdownProfile filters for that. A missing temperature
    // spread becomes 0, whereas Vbd figures that are not finite are left unset.
    const iv::IvResult &a = scan.analysis;
    SipmProfilePoint point;
    point.temperature = *scan.temperature;
    point.temperatureSd = scan.temperatureSd.value_or(0.0);
    point.vbd = a.vbd;
    if (std::isfinite(a.vbdSpread))
        point.vbdSpread = a.vbdSpread;
    // Its own σ only: a scan without one is weighed by its spread, which
    // the point holds under its own key.
    if (std::isfinite(a.vbdSigma))
        point.vbdSigma = a.vbdSigma;
    if (std::isfinite(a.vbdIld))
        point.vbdIld = a.vbdIld;
    point.file = QString::fromStdString(scan.file);
    return point;
}

QJsonObject methodOf(const iv::VbdFit &fit, const iv::IvSettings &settings, VbdBias bias, bool acceptFlagged)
{
    QJsonObject method{{"name", "log-derivative peak"}};
    for (const auto &[key, value] : iv::settingsValues(settings))
        method.insert(QString::fromStdString(key), value);
    method.insert(QStringLiteral("bias_column"), QString::fromStdString(biasColumn(bias)));
    method.insert(QStringLiteral("accept_flagged"), acceptFlagged);
    // For a linear fit the reason it is linear is stored in place of a plain "linear".
    method.insert(QStringLiteral("fit"), QString::fromStdString(fit.quadratic ? "quadratic" : fit.linearWhy));
    return method;
}

} // namespace

SipmProfile breakdownProfile(const iv::VbdFit &fit, const std::vector<ScanAnalysis> &scans, VbdBias bias,
                             bool acceptFlagged, const ProfileOrigin &origin)
{
    SipmProfile p;
    p.model = fit.model();
    p.sigma = fit.sigma();
    for (const double r : fit.residuals)
        p.residualsV << r;
    std::vector<const ScanAnalysis *> used;
    for (const auto &scan : scans)
        if (scan.ok() && scan.temperature) {
            // Points into scans, which outlives this call. used and p.points grow together, so the
            // kit's identity rests on the same scans as the points.
            used.push_back(&scan);
            p.points << profilePoint(scan);
        }
    const std::map<std::string, std::string> common = commonAbout(used);
    // Gives an empty text in three cases: the key is absent, the scans differ on it, or its value
    // only says the kit is unknown.
    const auto about = [&common](const char *key) {
        const auto found = common.find(key);
        const std::string value = found == common.end() ? std::string() : found->second;
        return QString::fromStdString(unknownKitText(value) ? std::string() : value);
    };
    // Settings come from the first scan alone, so all scans must have been analysed with the same
    // ones; with no scans the defaults are recorded.
    p.method = methodOf(fit, scans.empty() ? iv::IvSettings{} : scans.front().analysis.settings, bias, acceptFlagged);
    p.name = QString::fromStdString(origin.name);
    p.kitSerial = about("usb_serial");
    p.powerFirmware = about("power_firmware");
    p.tecFirmware = about("tec_firmware");
    p.createdUtc = QString::fromStdString(origin.createdUtc);
    p.evalkitVersion = QString::fromStdString(origin.version);
    p.command = QString::fromStdString(origin.command);
    return p;
}

std::string writeBreakdownProfile(const std::string &path, const iv::VbdFit &fit,
                                  const std::vector<ScanAnalysis> &scans, VbdBias bias, bool acceptFlagged,
                                  const ProfileOrigin &origin, std::string &writtenTo)
{
    QString written;
    // The path is passed back on failure too, so callers must check the returned error before
    // using writtenTo.
    const QString error = writeSipmProfile(QString::fromStdString(path),
                                           breakdownProfile(fit, scans, bias, acceptFlagged, origin), &written);
    writtenTo = written.toStdString();
    return error.toStdString();
}

std::string profileNameOf(const std::string &path)
{
    // Only the last suffix goes: "runs/cal.v2.json" gives "cal.v2".
    return QFileInfo(QString::fromStdString(path)).completeBaseName().toStdString();
}
