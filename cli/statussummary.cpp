/*
 * Builds one-line texts from the kit's own wording; the longer summary wraps the temperature one,
 * so that part reads the same in both.
 */
#include "statussummary.h"

#include "statusfields.h"

namespace {

// The key must be one that statusFields() makes, as the lookup's result is used unchecked.
std::string text(const std::vector<StatusField> &fields, const char *key)
{
    return findField(fields, key)->text.toStdString();
}

} // namespace

std::string temperatureSummary(const KitStatus &status)
{
    const auto fields = statusFields(status);
    return "temperature " + text(fields, "temp_C") + " °C → " + text(fields, "temp_set_C") + " °C, TEC "
           + text(fields, "tec_current_mA") + " mA, TempOK " + text(fields, "temp_ok");
}

std::string statusSummary(const KitStatus &status)
{
    return "VBias " + text(statusFields(status), "vbias_V") + " V, " + temperatureSummary(status);
}
