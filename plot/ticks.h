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
