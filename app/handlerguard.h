#pragma once
// A handler's failure ends only that call: it is reported on standard error
// and the main loop goes on (an exception must never unwind through Qt).

#include <QTextStream>
#include <exception>
#include <utility>

template <class Handler>
auto guarded(const char *name, Handler handler)
{
    return [name, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception &error) {
            QTextStream(stderr) << "evalkit-panel: " << name << " failed: " << error.what() << Qt::endl;
        } catch (...) {
            QTextStream(stderr) << "evalkit-panel: " << name << " failed" << Qt::endl;
        }
    };
}
