#pragma once
// What the device shows of one kit snapshot, without Tango: each attribute's
// value and quality, the device's state and the sentence that explains it.
// Pure functions of the snapshot (and the time, for ALARM), so the device's
// reads and its events agree.

#include "kitattr.h"
#include "service/kitservice.h"

#include <QString>
#include <chrono>
#include <optional>
#include <variant>

// Warning and Alarm: the kit's alarm levels (link/kitalarms.h) for the TEC
// current and the temperature's distance from its set point.
enum class ReadingQuality { Valid, Changing, Warning, Alarm, Invalid };

struct Reading {
    std::variant<std::monostate, double, bool, QString> value; // monostate: none to show
    ReadingQuality quality = ReadingQuality::Invalid;
    // For a set point: where the service takes it (the ramp's target), which
    // clients see as the write value beside the value read.
    std::optional<double> writeValue;
    bool operator==(const Reading &other) const
    {
        return value == other.value && quality == other.quality && writeValue == other.writeValue;
    }
    bool operator!=(const Reading &other) const { return !(*this == other); }
};

Reading readingOf(KitAttr attr, const KitSnapshot &snapshot);

enum class KitState { Init, On, Off, Moving, Alarm, Fault };

// ALARM once the bias is on and TempOK has been No for longer than this, and
// whenever an attribute's quality is ALARM.
inline constexpr std::chrono::seconds TEMP_NOT_OK_ALARM{10};

KitState stateOf(const KitSnapshot &snapshot, std::chrono::steady_clock::time_point now);
// The profile in force in a line: its name, date, kit, model and k1 ± σ.
QString profileSummary(const SipmProfile &profile);

QString statusOf(const KitSnapshot &snapshot, KitState state, std::chrono::steady_clock::time_point now);
