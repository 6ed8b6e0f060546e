#include "statussummary.h"

#include "statusfields.h"

std::string statusSummary(const QuickStatus &status)
{
    const auto fields = statusFields(status);
    auto text = [&fields](const char *key) { return findField(fields, key)->text.toStdString(); };
    return "VBias " + text("vbias_V") + " V, " + text("temp_C") + " °C → " + text("temp_set_C") + " °C, TEC "
           + text("tec_current_mA") + " mA, TempOK " + text("temp_ok");
}
