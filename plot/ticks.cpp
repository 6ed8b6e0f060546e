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
    const double rough = (hi - lo) / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double multiples[] = {0.5, 1.0, 2.0, 5.0, 10.0};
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
    for (; choice >= 0; --choice) {
        step = power * multiples[choice];
        ticks.values.clear();
        for (double i = std::ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9; i += 1)
            ticks.values.push_back(i * step);
        if (ticks.values.size() >= 2)
            break;
    }
    ticks.step = step;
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
    if (hi - lo <= std::max(std::abs(lo), std::abs(hi)) * 1e-6) {
        const double half = std::max(std::abs(lo) * 0.01, 0.5);
        return {lo - half, hi + half};
    }
    const double pad = (hi - lo) / 20;
    return {lo - pad, hi + pad};
}

namespace {

constexpr double SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;
constexpr double TIME_STEPS[] = {
    1, 2, 5, 10, 20, 50, 100, 200, 500,
    SECOND, 2 * SECOND, 5 * SECOND, 10 * SECOND, 15 * SECOND, 30 * SECOND,
    MINUTE, 2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE,
    HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR,
    DAY, 2 * DAY, 7 * DAY, 14 * DAY, 28 * DAY, 56 * DAY, 182 * DAY, 364 * DAY};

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
    double step = TIME_STEPS[std::size(TIME_STEPS) - 1];
    for (const double s : TIME_STEPS) {
        if (s * maxTicks >= ms1 - ms0) {
            step = s;
            break;
        }
    }
    // Ticks fall on round local clock times: counted from local midnight of 1970.
    const double offset = offsetSeconds * SECOND;
    const double first = std::ceil((ms0 + offset) / step) * step - offset;
    const QTimeZone zone = QTimeZone(offsetSeconds);
    const QString format = clockFormat(step);
    QString lastDate;
    for (double t = first; t <= ms1; t += step) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t)), zone);
        ticks.ms.push_back(t);
        ticks.labels << local.toString(format);
        const QString date = local.toString(QStringLiteral("yyyy-MM-dd"));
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

