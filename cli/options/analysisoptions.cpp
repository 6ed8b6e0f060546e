/*
 * Binds the analysis's command-line options to its settings. Each reader checks its text while
 * CLI11 parses, and the accepted value goes straight into the settings passed in, so these must
 * outlive the parser. The returned --zero option is kept for zeroGiven, which asks it after
 * parsing.
 */
#include "analysisoptions.h"

#include "numberarguments.h"
#include "ivcurve/numbertext.h"
#include "options.h"

const CLI::Option *addAnalysisOptions(CLI::App &sub, iv::IvSettings &settings, bool &acceptFlagged)
{
    addNumber(sub, "--window", settings.window,
              [](const std::string &t) -> std::variant<double, std::string> {
                  auto value = positiveNumber(t, "--window", "volts", Zero::Refused);
                  // A message from positiveNumber makes get_if null and is passed on unchanged;
                  // only a real number meets the upper limit. 1 is accepted, 1.5 refused.
                  if (const double *v = std::get_if<double>(&value); v && *v > MAX_WINDOW_V)
                      return "--window must be at most " + iv::num(MAX_WINDOW_V) + " V";
                  return value;
              },
              "V: ln I is fitted by a local quadratic over ±this around each point (default 0.05)")
        ->type_name("V");
    addNumber(sub, "--floor", settings.floor,
              [](const std::string &t) { return positiveNumber(t, "--floor", "amperes", Zero::Allowed); },
              "A: currents at or below are left out and counted; the peak is searched above 10x this "
              "(default 1e-12)")
        ->type_name("A");
    const CLI::Option *zero = addNumber(sub, "--zero", settings.ammeterZero,
              [](const std::string &t) -> std::variant<double, std::string> {
                  // The range is symmetric because an offset can have either sign.
                  return numberInRange(t, {"--zero", {-iv::MAX_AMMETER_ZERO, iv::MAX_AMMETER_ZERO}, "A"});
              },
              "A: the ammeter's reading with the bias off (its offset), subtracted from every reading; an offset "
              "looks like leakage in the scan, yet moves V_LD (default: the zero the scan's file records, else 0)")
        ->type_name("A");
    sub.add_flag("--accept-flagged", acceptFlagged,
                 "fit a breakdown voltage that came with a flag (a value to look at) too; without it a flagged scan "
                 "is left out of the fit and the profile, and said");
    return zero;
}

// The count tells a typed "--zero 0" from the default, which the stored value alone could not.
bool zeroGiven(const CLI::Option *zero) { return zero && zero->count() > 0; }
