#include "utctime.h"

#include <QDateTime>

std::string utcText(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor: a time before 1970 still shows the millisecond it falls in.
    const auto millis = floor<milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}
