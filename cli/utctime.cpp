/*
 * Formats a system clock time as UTC text in the ISO 8601 form, with three millisecond digits and
 * a closing Z.
 */
#include "utctime.h"

#include <cstdio>
#include <ctime>

std::string utcText(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(time.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = (sinceEpoch - seconds).count();
    // One millisecond before the epoch splits into 0 s and -1 ms; this turns it into -1 s and 999
    // ms, giving 1969-12-31T23:59:59.999Z.
    if (millis < 0) { // before 1970: floor, not truncate
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t whole = std::time_t(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, int(millis));
    return text;
}
