#pragma once
// What `evalkit track` writes for each reading: the temperature, Vbd(T), the
// target the model gives, the set point sent and the one the kit confirmed,
// the overvoltage the confirmed set point makes, the measured bias, and what
// compensation did ("followed", "unchanged", "ramping", "clamped",
// "held: stale", ...).

#include "link/compensation.h"
#include "run/kitinfo.h"
#include "link/kitstatus.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct TrackRow {
    std::chrono::system_clock::time_point time;
    const KitStatus &status;
    const CompensationStep &step;
    std::optional<double> sent;      // the last set point that went out, if any did
    std::optional<double> confirmed; // the last set point the kit confirmed (or reported)
    bool ramping = false;            // the ramp is still on its way to the target
};

// time_utc, temp_C, vbd_V, target_V, sent_V, confirmed_V, overvoltage_V,
// vbias_V, action.
std::vector<std::string> trackColumns();

// The CSV fields: numbers with a dot, empty where there is none.
std::vector<std::string> trackFields(const TrackRow &row);

// One JSON object on one line with the same keys (null where there is no
// number), and the model's, so that each line stands on its own:
// vbd_ref_V, reference_temperature_C, coefficient_mV_per_K,
// quadratic_mV_per_K2, overvoltage_asked_V.
std::string trackJson(const TrackRow &row, const CompensationParams &params);

// The # lines: the log's, then the model's parameters and the ramp's rate.
std::vector<std::string> trackPreamble(const KitInfo &kit, std::chrono::system_clock::time_point start,
                                       const CompensationParams &params, double maxRate);
