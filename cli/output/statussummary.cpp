/*
 * Words a status for progress lines from the fields of statusFields; statusSummary puts the bias
 * voltage before temperatureSummary's text.
 */
#include "statussummary.h"

#include "runformat/runcolumns.h"
#include "statusfields.h"

namespace {

std::string text(const std::vector<StatusField> &fields, const char *key)
{
    // The key must be one that statusFields lists, as the pointer is used unchecked.
    return findField(fields, key)->text.toStdString();
}

} // namespace

std::string temperatureSummary(const KitStatus &status)
{
    const auto fields = statusFields(status);
    return "temperature " + text(fields, runcolumns::TEMP) + " °C → " + text(fields, runcolumns::TEMP_SET)
           + " °C, TEC " + text(fields, runcolumns::TEC_CURRENT) + " mA, TempOK " + text(fields, runcolumns::TEMP_OK);
}

std::string statusSummary(const KitStatus &status)
{
    return "VBias " + text(statusFields(status), runcolumns::VBIAS) + " V, " + temperatureSummary(status);
}
