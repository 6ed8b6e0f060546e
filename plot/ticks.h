#pragma once
// Axis ticks at round values: numbers at 1, 2 or 5 times a power of ten, times
// at steps a clock reads easily (1 ms ... 500 ms, 1, 2, 5, 10, 15, 30 s, the
// same in minutes, 1, 2, 3, 6, 12 h, 1, 2, 7 days...), in local time.

#include <QString>
#include <QStringList>
#include <vector>

struct ValueTicks {
    std::vector<double> values;
    double step = 0;
    int decimals = 0; // enough to tell the ticks apart
};

// Ticks within lo..hi, at most maxTicks of them (at least 2 where the range allows).
ValueTicks valueTicks(double lo, double hi, int maxTicks);
QString tickLabel(double value, const ValueTicks &ticks);

// An axis range around the data: a twentieth of the span added at both ends;
// a flat trace gets a range around its value.
std::pair<double, double> paddedRange(double lo, double hi);

// A log axis's range around positive data: a twentieth of the decades
// spanned added at both ends; a flat trace gets a factor of two either way.
std::pair<double, double> paddedLogRange(double lo, double hi);

// Ticks on a log axis within lo..hi (both > 0): the decades (every second or
// fifth one when many), with 2 and 5 times them when fewer than three decades
// show; at most about maxTicks.
std::vector<double> logTicks(double lo, double hi, int maxTicks);

// A tick label in SI form with its unit: "400 nA", "28.50 V", "-5 mV",
// "1.2 A", "-20.0 °C". Linear ticks share one prefix, the unit's own while
// the ticks read 0.1 to 999 in it ("2 V", not "2000 mV"); a unit that takes
// no prefix (°C) or no unit at all keeps plain digits from 0.1 to 9999 and
// engineering notation beyond ("4e-7", "20e3").
// keepUnit: the labels stay in the unit as written whatever their size (a
// residual in mV reads "1500 mV", never "1.5 V").
QString siTickLabel(double value, const ValueTicks &ticks, const QString &unit, bool keepUnit = false);
// A log tick: each with the prefix that fits it ("10 nA", "1 µA", "200 µA").
QString siLogLabel(double value, const QString &unit);

struct TimeTicks {
    std::vector<double> ms;  // since 1970
    double stepMs = 0;
    QStringList labels;      // the clock time, as precise as the step needs
    QStringList dates;       // per tick: the local date where it differs from the tick before (and at the first), else empty
};

// offsetSeconds: the local time's offset from UTC.
TimeTicks timeTicks(double ms0, double ms1, int maxTicks, int offsetSeconds);

// The local offset from UTC at a time, for timeTicks.
int localOffsetSeconds(double ms);
