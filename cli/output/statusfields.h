#pragma once
// One quick status as named values: the single model behind the status
// table, the JSON object and the log's columns, so the three never disagree.
// The values are KitStatus's: nothing of the reply is read here.

#include "link/kitstatus.h"

#include <QString>
#include <optional>
#include <vector>

struct StatusField {
    enum class Kind { Number, Flag };
    const char *key;     // column and JSON name, unit included: "vbias_V"
    Kind kind;
    QString text;        // as the kit sent it, white space trimmed
    std::optional<double> number; // Number: the text read as a number, if it reads
    bool on = false;     // Flag: the kit's word read by its Yes/No rules
};

// Keys in column order: vbias_V, vbias_set_V, vamp_plus_V, vamp_plus_set_V,
// vamp_minus_V, vamp_minus_set_V, amps_on, bias_on, low_power, temp_ok,
// dark_mode, auto_mode, temp_C, temp_set_C, tec_current_mA.
std::vector<const char *> statusKeys();

std::vector<StatusField> statusFields(const KitStatus &status);

const StatusField *findField(const std::vector<StatusField> &fields, const char *key);
