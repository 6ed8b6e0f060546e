/*
 * Chooses tick positions, labels and padded limits for linear, logarithmic and time axes. The tick
 * functions take the range and the number of ticks there is room for, and return an empty result
 * for a range they cannot divide. Labels are made separately from the ticks' step, so that all
 * labels of a linear axis share one number of decimals and, with units, one prefix. Small relative
 * tolerances appear throughout, because a round value computed in floating point may land just
 * beside the limit it should meet.
 */
#include "ticks.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

ValueTicks valueTicks(double lo, double hi, int maxTicks)
{
    ValueTicks ticks;
    maxTicks = std::max(maxTicks, 2);
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return ticks;
    // For 0 to 7 with 5 ticks, rough is 1.4 and power 1. A step of 1 covers only 5, a step of 2
    // covers 10, so 2 is taken and the ticks are 0, 2, 4 and 6.
    const double rough = (hi - lo) / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double multiples[] = {0.5, 1.0, 2.0, 5.0, 10.0};
    // 10 is the choice when 1, 2 and 5 all fall short. The 0.5 is reached only by stepping down in
    // the loop below.
    int choice = 4;
    for (int m = 1; m < 4; ++m) {
        if (power * multiples[m] * maxTicks >= (hi - lo) * (1 - 1e-9)) {
            choice = m;
            break;
        }
    }
    // Counting in steps from zero keeps the ticks on round values whatever lo
    // is; a step that leaves fewer than two ticks in the range gives way to the
    // next smaller one.
    double step = 0;
    // For 1.1 to 3.9 with 2 ticks, step 2 leaves only the tick at 2, so step 1 is tried and gives
    // 2 and 3.
    for (; choice >= 0; --choice) {
        step = power * multiples[choice];
        ticks.values.clear();
        for (double i = std::ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9; i += 1)
            ticks.values.push_back(i * step);
        if (ticks.values.size() >= 2)
            break;
    }
    ticks.step = step;
    // A step of 0.02 has a logarithm of about -1.7, floored to -2, so 2 decimals; steps of 1 and
    // more get none.
    ticks.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return ticks;
}

QString tickLabel(double value, const ValueTicks &ticks)
{
    if (std::abs(value) < ticks.step * 1e-6)
        value = 0; // never "-0"
    return QString::number(value, 'f', ticks.decimals);
}

std::pair<double, double> paddedRange(double lo, double hi)
{
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return {0, 1};
    // A flat or nearly flat range is opened by 1 % of its value, at least 0.5: 5 to 5 becomes 4.5
    // to 5.5, and 200 to 200 becomes 198 to 202.
    if (hi - lo <= std::max(std::abs(lo), std::abs(hi)) * 1e-6) {
        const double half = std::max(std::abs(lo) * 0.01, 0.5);
        return {lo - half, hi + half};
    }
    const double pad = (hi - lo) / 20;
    return {lo - pad, hi + pad};
}

namespace {

constexpr double SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;
// Must stay in rising order, as timeTicks takes the first step that is long enough.
constexpr double TIME_STEPS[] = {
    1, 2, 5, 10, 20, 50, 100, 200, 500,
    SECOND, 2 * SECOND, 5 * SECOND, 10 * SECOND, 15 * SECOND, 30 * SECOND,
    MINUTE, 2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE,
    HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR,
    DAY, 2 * DAY, 7 * DAY, 14 * DAY, 28 * DAY, 56 * DAY, 182 * DAY, 364 * DAY};

// The format shows just enough for neighbouring ticks to differ at this step.
QString clockFormat(double step)
{
    if (step < SECOND)
        return QStringLiteral("HH:mm:ss.zzz");
    if (step < MINUTE)
        return QStringLiteral("HH:mm:ss");
    if (step < DAY)
        return QStringLiteral("HH:mm");
    return QStringLiteral("MM-dd");
}

} // namespace

TimeTicks timeTicks(double ms0, double ms1, int maxTicks, int offsetSeconds)
{
    TimeTicks ticks;
    maxTicks = std::max(maxTicks, 2);
    if (!(ms1 > ms0))
        return ticks;
    // The longest step serves when none is enough; a very long range then gets more ticks than
    // asked for.
    double step = TIME_STEPS[std::size(TIME_STEPS) - 1];
    for (const double s : TIME_STEPS) {
        if (s * maxTicks >= ms1 - ms0) {
            step = s;
            break;
        }
    }
    // Ticks fall on round local clock times: counted from local midnight of 1970.
    const double offset = offsetSeconds * SECOND;
    // With an offset of 2 h, a step of 6 h and ms0 = 0, (0 + 2) / 6 rounds up to 1, so the first
    // tick is at 4 h UTC, which is 06:00 local. One offset serves the whole axis, even across a
    // clock change.
    const double first = std::ceil((ms0 + offset) / step) * step - offset;
    const QTimeZone zone = QTimeZone(offsetSeconds);
    const QString format = clockFormat(step);
    QString lastDate;
    for (double t = first; t <= ms1; t += step) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t)), zone);
        ticks.ms.push_back(t);
        ticks.labels << local.toString(format);
        const QString date = local.toString(QStringLiteral("yyyy-MM-dd"));
        // The date goes only with the first tick of each day. From steps of a day up the label is
        // itself a date, so it stays blank; the entry is still added to keep the lists parallel.
        ticks.dates << (date != lastDate && step < DAY ? date : QString());
        lastDate = date;
    }
    ticks.stepMs = step;
    return ticks;
}

int localOffsetSeconds(double ms)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ms)).offsetFromUtc();
}

// Pads by a twentieth of the span in decades at each end: 1 to 100 becomes about 0.79 to 126. A
// limit at or below 0 has no logarithm and gives 1 to 10.
std::pair<double, double> paddedLogRange(double lo, double hi)
{
    if (!(lo > 0) || !(hi >= lo) || !std::isfinite(hi))
        return {1, 10};
    const double a = std::log10(lo), b = std::log10(hi);
    if (b - a < 1e-6)
        return {lo / 2, hi * 2};
    const double pad = (b - a) / 20;
    return {std::pow(10.0, a - pad), std::pow(10.0, b + pad)};
}

std::vector<double> logTicks(double lo, double hi, int maxTicks)
{
    std::vector<double> ticks;
    if (!(lo > 0) || !(hi > lo) || !std::isfinite(hi))
        return ticks;
    maxTicks = std::max(maxTicks, 2);
    const int first = int(std::floor(std::log10(lo))), last = int(std::ceil(std::log10(hi)));
    const int decades = last - first;
    const double eps = 1e-9;
    auto inRange = [&](double v) { return v >= lo * (1 - eps) && v <= hi * (1 + eps); };
    // Short ranges try 1, 2 and 5 in each decade: 2 to 60 gives 2, 5, 10, 20 and 50. Too many of
    // these, or fewer than two, and whole decades are used instead.
    if (decades < 3) {
        const double within[] = {1, 2, 5};
        for (int d = first; d <= last; ++d)
            for (double m : within)
                if (const double v = m * std::pow(10.0, d); inRange(v))
                    ticks.push_back(v);
        if (int(ticks.size()) <= maxTicks && ticks.size() >= 2)
            return ticks;
        ticks.clear();
    }
    int every = 1;
    // The spacing grows 1, 2, 5, 10, 20 and so on. With 12 decades and 5 ticks, 13 / 2 is still 6,
    // so every fifth decade is marked.
    while ((decades + 1) / every > maxTicks)
        every = every == 1 ? 2 : every == 2 ? 5 : every * 2;
    for (int d = first; d <= last; ++d)
        if (d % every == 0)
            if (const double v = std::pow(10.0, d); inRange(v))
                ticks.push_back(v);
    return ticks;
}

namespace {

struct SiUnit {
    QString base;    // "A"
    int exponent = 0; // of the unit as written: -3 for "mA"
    bool prefixes = true;
};

SiUnit siUnit(const QString &unit)
{
    if (unit.isEmpty() || unit == QStringLiteral("°C"))
        return {unit, 0, false};
    static const struct {
        QChar prefix;
        int exponent;
    } PREFIXED[] = {{u'm', -3}, {QChar(0x00b5), -6}, {u'u', -6}, {u'n', -9}, {u'p', -12}, {u'k', 3}, {u'M', 6}};
    // A unit of one letter is never split, so "m" alone stays a unit.
    if (unit.size() >= 2)
        for (const auto &p : PREFIXED)
            if (unit.front() == p.prefix)
                return {unit.mid(1), p.exponent, true};
    return {unit, 0, true};
}

QString prefixOf(int exponent)
{
    switch (exponent) {
    case -15: return QStringLiteral("f");
    case -12: return QStringLiteral("p");
    case -9: return QStringLiteral("n");
    case -6: return QString(QChar(0x00b5));
    case -3: return QStringLiteral("m");
    case 3: return QStringLiteral("k");
    case 6: return QStringLiteral("M");
    case 9: return QStringLiteral("G");
    default: return {};
    }
}

// The exponent (a multiple of 3) that puts a magnitude at 1 to 999.
int engineeringExponent(double magnitude)
{
    if (!(magnitude > 0))
        return 0;
    // 0.02 gives floor(-0.57) = -1, so -3, and reads as 20 thousandths.
    return int(std::floor(std::log10(magnitude) / 3 + 1e-9)) * 3;
}

QString joined(const QString &number, const QString &prefix, const QString &unit)
{
    return unit.isEmpty() && prefix.isEmpty() ? number : number + u' ' + prefix + unit;
}

} // namespace

QString siTickLabel(double value, const ValueTicks &ticks, const QString &unit, bool keepUnit)
{
    if (std::abs(value) < ticks.step * 1e-6)
        value = 0; // never "-0"
    const SiUnit u = siUnit(unit);
    // The largest tick decides for the whole axis, so neighbouring labels never differ in prefix.
    double largest = 0;
    for (double v : ticks.values)
        largest = std::max(largest, std::abs(v));
    // In the unit as written while the ticks read 0.1 to 999 in it (9999 for
    // plain digits): a fourth digit before the unit makes a label too wide.
    const bool fits = keepUnit || largest == 0 || (largest >= 0.1 && largest < (u.prefixes ? 1e3 : 1e4));
    int exponent = u.exponent; // of the label, in the base unit
    if (!fits) {
        if (!u.prefixes) {
            // Engineering notation: one exponent for the whole axis.
            const int e = engineeringExponent(largest);
            const double step = ticks.step / std::pow(10.0, e);
            const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
            const QString number = QString::number(value / std::pow(10.0, e), 'f', decimals);
            return joined(value == 0 ? QStringLiteral("0") : number + QStringLiteral("e") + QString::number(e), {},
                          unit);
        }
        // Limited to the range that prefixOf has prefixes for.
        exponent = std::clamp(engineeringExponent(largest * std::pow(10.0, u.exponent)), -15, 9);
    }
    // Ticks up to 0.05 A in steps of 0.01 give exponent -3 and scale 1000, so 0.02 is written "20
    // mA" with no decimals.
    const double scale = std::pow(10.0, u.exponent - exponent);
    const double step = ticks.step * scale;
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return joined(QString::number(value * scale, 'f', decimals), u.prefixes ? prefixOf(exponent) : QString(), u.base);
}

// Each label picks its own prefix, as values on a log axis lie decades apart: 2e-9 A becomes "2
// nA".
QString siLogLabel(double value, const QString &unit)
{
    const SiUnit u = siUnit(unit);
    if (!u.prefixes) {
        if (value >= 0.1 && value < 1e4)
            return joined(QString::number(value, 'g', 3), {}, unit);
        // Needs a value above 0. 25000 has e = 4 and is written "2.5e4".
        const int e = int(std::floor(std::log10(value) + 1e-9));
        return joined(QString::number(value / std::pow(10.0, e), 'g', 2) + "e" + QString::number(e), {}, unit);
    }
    const double base = value * std::pow(10.0, u.exponent);
    // A base of zero or less gets exponent 0 and so no prefix.
    const int exponent = std::clamp(engineeringExponent(base), -15, 9);
    return joined(QString::number(base / std::pow(10.0, exponent), 'g', 3), prefixOf(exponent), u.base);
}
