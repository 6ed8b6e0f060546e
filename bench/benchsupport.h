#pragma once
#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <vector>

// Resident memory of a process (this one by default), in KiB.
inline long residentKiB(const QString &pid = QStringLiteral("self"))
{
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Only differences mean anything, since this clock's zero is arbitrary.
inline long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sorts its own copy. An even count gives the upper middle, so {1, 2, 3, 4} gives 3; no samples
// give 0.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// What a bench line says of its goal: "met" or "not met", never an assertion.
inline const char *verdict(bool met) { return met ? "met" : "not met"; }
