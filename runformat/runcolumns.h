#pragma once
// The columns of the files evalkit writes (log, sweep, track) and
// evalkit-plot reads, named once so that the writer and the reader agree:
// evalkit writes its rows under these names, evalkit-plot knows from them
// which columns hold numbers, Yes/No flags or words. Plain names only; no
// program's code lives here.

#include <cstring>

namespace runcolumns {

// A log's row after time_utc: the kit's quick status.
inline constexpr char VBIAS[] = "vbias_V";
inline constexpr char VBIAS_SET[] = "vbias_set_V";
inline constexpr char VAMP_PLUS[] = "vamp_plus_V";
inline constexpr char VAMP_PLUS_SET[] = "vamp_plus_set_V";
inline constexpr char VAMP_MINUS[] = "vamp_minus_V";
inline constexpr char VAMP_MINUS_SET[] = "vamp_minus_set_V";
inline constexpr char AMPS_ON[] = "amps_on";
inline constexpr char BIAS_ON[] = "bias_on";
inline constexpr char LOW_POWER[] = "low_power";
inline constexpr char TEMP_OK[] = "temp_ok";
inline constexpr char DARK_MODE[] = "dark_mode";
inline constexpr char AUTO_MODE[] = "auto_mode";
inline constexpr char TEMP[] = "temp_C";
inline constexpr char TEMP_SET[] = "temp_set_C";
inline constexpr char TEC_CURRENT[] = "tec_current_mA";

// A sweep's point, before the status; the command's exit status after it;
// what --capture adds at the end ("result", or "result_<key>" per key).
inline constexpr char POINT[] = "point";
inline constexpr char OVERVOLTAGE_POINT[] = "overvoltage_point_V";
inline constexpr char VBIAS_POINT[] = "vbias_point_V";
inline constexpr char VBD[] = "vbd_V";
inline constexpr char TEMP_POINT[] = "temp_point_C";
inline constexpr char COMMAND_STATUS[] = "command_status";
inline constexpr char RESULT[] = "result";
inline constexpr char RESULT_PREFIX[] = "result_";
inline constexpr char CAPTURE_NOTE[] = "capture_note";

// A track's row after time_utc (temp_C, vbd_V and vbias_V as above).
inline constexpr char TARGET[] = "target_V";
inline constexpr char SENT[] = "sent_V";
inline constexpr char CONFIRMED[] = "confirmed_V";
inline constexpr char OVERVOLTAGE[] = "overvoltage_V";
inline constexpr char ACTION[] = "action";
// The overvoltage asked of track: a "#" line of the CSV ("overvoltage_V: 3"),
// a key of each JSON line.
inline constexpr char OVERVOLTAGE_ASKED_COMMENT[] = "overvoltage_V";
inline constexpr char OVERVOLTAGE_ASKED[] = "overvoltage_asked_V";
// The rest of the model a JSON line of track carries: the run's settings, not readings.
inline constexpr char VBD_REF[] = "vbd_ref_V";
inline constexpr char REFERENCE_TEMPERATURE[] = "reference_temperature_C";
inline constexpr char COEFFICIENT[] = "coefficient_mV_per_K";
inline constexpr char QUADRATIC[] = "quadratic_mV_per_K2";
inline constexpr const char *MODEL_KEYS[] = {OVERVOLTAGE_ASKED, VBD_REF, REFERENCE_TEMPERATURE, COEFFICIENT, QUADRATIC};

// A scan's "#" line with the ammeter's zero its readings are corrected by
// (A; the reading with the bias off), and the line saying how it was had.
inline constexpr char AMMETER_ZERO[] = "ammeter_zero_A";
inline constexpr char AMMETER_ZERO_HOW[] = "ammeter_zero";

// Columns written as numbers (a text in one is a fault), as 0 or 1, and as words.
inline constexpr const char *NUMBER_COLUMNS[] = {
    VBIAS, VBIAS_SET, VAMP_PLUS, VAMP_PLUS_SET, VAMP_MINUS, VAMP_MINUS_SET, TEMP, TEMP_SET, TEC_CURRENT,
    POINT, OVERVOLTAGE_POINT, VBIAS_POINT, VBD, TEMP_POINT, COMMAND_STATUS, RESULT,
    TARGET, SENT, CONFIRMED, OVERVOLTAGE};
inline constexpr const char *FLAG_COLUMNS[] = {AMPS_ON, BIAS_ON, LOW_POWER, TEMP_OK, DARK_MODE, AUTO_MODE};
inline constexpr const char *TEXT_COLUMNS[] = {CAPTURE_NOTE, ACTION};

template <std::size_t N>
bool listed(const char *const (&list)[N], const char *name)
{
    for (const char *key : list)
        if (std::strcmp(key, name) == 0)
            return true;
    return false;
}

} // namespace runcolumns
