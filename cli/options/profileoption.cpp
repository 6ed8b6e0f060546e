/*
 * Lets a SiPM profile supply the compensation model and reports what came of it. After parsing,
 * applyCalibration reads the file, merges it into the params and keeps the profile in the
 * CalibrationOption. The remaining functions test that stored profile and do nothing without one,
 * so applyCalibration must run before them. They compare the profile with the starting temperature
 * and the connected kit, and add its origin to the output.
 */
#include "profileoption.h"

#include "link/compensationrunner.h"
#include "link/numbers.h"
#include "numberarguments.h"
#include "options.h"
#include "output/statusformat.h"

#include <QFileInfo>

namespace {

std::string text(double value) { return numberText(value).toStdString(); }

} // namespace

void addCalibrationOption(CLI::App &sub, CalibrationOption &c)
{
    c.option = sub.add_option("--calibration", c.path,
                              "a SiPM profile (a calibration file): its Vbd, T0, k1 and k2 stand in for --vbd, --at, "
                              "--coefficient and --quadratic; one of those given beside it wins")
                   ->type_name("FILE");
    sub.add_flag("--any-kit", c.anyKit, "use a --calibration made on another kit (its sensor may read differently)");
    c.extrapolate = addNumber(sub, "--extrapolate", c.extrapolateKelvin,
                              [](const std::string &t) {
                                  return numberInRange(t, {"--extrapolate", CompensationLimits::MAX_EXTRAPOLATION, "K"});
                              },
                              "how far beyond the temperatures --calibration was measured over its model is followed "
                              "(default 5); further, the set point holds")
                        ->type_name("K");
}

std::optional<std::string> applyCalibration(CalibrationOption &c, const CompensationOptions &model,
                                            CompensationParams &params)
{
    // Without a profile there is no measured range to go beyond, so --extrapolate alone is refused
    // instead of being ignored.
    if (c.option == nullptr || c.option->count() == 0) {
        if (c.extrapolate && c.extrapolate->count() > 0)
            return std::string("--extrapolate goes with --calibration");
        return std::nullopt;
    }
    const auto read = readSipmProfile(QString::fromStdString(c.path));
    if (const auto *why = std::get_if<QString>(&read)) {
        // The reader's failures come in two forms: a phrase that continues the path directly, and
        // a whole sentence that needs "is refused:" before it.
        if (!isSipmProfileSentence(*why))
            return "--calibration " + c.path + " " + why->toStdString();
        // The sentence as every reader says it, in the run's line (which goes on after it).
        QString sentence = *why;
        if (sentence.endsWith(QLatin1Char('.')))
            sentence.chop(1);
        return "--calibration " + c.path + " is refused: " + sentence.toStdString();
    }
    c.profile = std::get<SipmProfile>(read);
    // The options given on the command line keep their values.
    CompensationParams fromFile = params;
    // The profile goes into a copy first, so both values are at hand below: params still holds
    // what was typed, fromFile what the file says.
    applySipmProfile(*c.profile, fromFile);
    const struct {
        const CLI::Option *option;
        double CompensationParams::*field;
        const char *unit;
        double shownPerUnit; // the field times this is the number said in unit
    } fields[] = {{model.vbd, &CompensationParams::breakdownRef, "V", 1.0},
                  {model.at, &CompensationParams::referenceTemp, "°C", 1.0},
                  {model.coefficient, &CompensationParams::k1VPerK, "mV/K", iv::MILLI_PER_UNIT},
                  {model.quadratic, &CompensationParams::k2VPerK2, "mV/K²", iv::MILLI_PER_UNIT}};
    for (const auto &f : fields) {
        // A typed option keeps its value and is recorded with the one it displaced. With k1 typed
        // as 54 and 50 in the file, 0.054 V/K is scaled back and said as "--coefficient 54 mV/K
        // (the file's 50)". Entries are appended, so a second call would list them twice.
        if (f.option && f.option->count() > 0)
            c.winners.push_back(f.option->get_name() + " " + text(params.*f.field * f.shownPerUnit) + " " + f.unit
                                + " (the file's " + text(fromFile.*f.field * f.shownPerUnit) + ")");
        else
            params.*f.field = fromFile.*f.field;
    }
    // The measured range comes from the file even when typed options replaced its model values, so
    // the limit on extrapolation still holds.
    params.calibratedRange = fromFile.calibratedRange;
    params.maxExtrapolation = c.extrapolateKelvin;
    return std::nullopt;
}

CalibratedStart calibratedStart(const CalibrationOption &c, const CompensationParams &params,
                                std::optional<double> celsius)
{
    // Without a temperature reading the start cannot be compared with the calibrated range, so
    // nothing is said.
    if (!c.profile || !celsius)
        return {};
    const CompensationStep step = compensationAt(params, celsius);
    // The description's text up to its first ": " is dropped, since the option and path take its
    // place here. Only one of the two results is ever filled: this one beyond the permitted
    // extrapolation, the note below for a start that extrapolationNote remarks on.
    if (step.why == CompensationStep::Why::BeyondCalibration)
        return {"--calibration " + c.path + ": "
                    + describeCompensation(params, step).section(QStringLiteral(": "), 1).toStdString()
                    + " (--extrapolate)",
                std::nullopt};
    if (const auto note = extrapolationNote(params, step))
        return {std::nullopt, "--calibration " + c.path + ": " + note->toStdString()};
    return {};
}

std::optional<std::string> calibrationKitProblem(const CalibrationOption &c, const KitInfo &kit)
{
    if (!c.profile)
        return std::nullopt;
    if (const auto why = sipmProfileKitMismatch(*c.profile, kit.usbSerial, c.anyKit))
        return "--calibration " + c.path + " " + why->toStdString() + "; give --any-kit to use it anyway";
    return std::nullopt;
}

std::vector<std::string> calibrationComments(const CalibrationOption &c)
{
    if (!c.profile)
        return {};
    const SipmProfile &p = *c.profile;
    std::string line = "calibration: " + c.path + ", " + sipmProfileModelText(p).toStdString();
    if (!p.name.isEmpty())
        line += ", name " + p.name.toStdString();
    // A missing kit serial is written as "unknown", while an empty name or date is simply left
    // out.
    line += ", kit " + (p.kitSerial.isEmpty() ? std::string("unknown") : p.kitSerial.toStdString());
    if (!p.createdUtc.isEmpty())
        line += ", created " + p.createdUtc.toStdString();
    std::vector<std::string> lines = {line};
    for (const auto &winner : c.winners)
        lines.push_back("calibration_overridden: " + winner + " given beside --calibration wins");
    return lines;
}

std::string withCalibration(const CalibrationOption &c, const std::string &jsonRow)
{
    // The last brace closes the outermost object, so nested objects stay untouched: {"v":1}
    // becomes {"v":1,"calibration":"..."}. Whatever follows the brace is kept. The inserted comma
    // relies on the row already having a member.
    const std::size_t close = jsonRow.rfind('}');
    if (!c.profile || close == std::string::npos)
        return jsonRow;
    return jsonRow.substr(0, close) + ",\"calibration\":" + jsonString(QString::fromStdString(c.path))
           + jsonRow.substr(close);
}
