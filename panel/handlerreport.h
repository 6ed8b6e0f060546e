#pragma once
// A handler's failure ends only that call: one line on standard error says
// which handler and why, and the main loop goes on (an exception must never
// unwind through Qt).

#include <QString>
#include <exception>
#include <utility>

void reportHandlerFailure(const char *handler, const QString &why);

template <class Handler>
auto guarded(const char *name, Handler handler)
{
    return [name, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception &error) {
            reportHandlerFailure(name, QString::fromLocal8Bit(error.what()));
        } catch (...) {
            reportHandlerFailure(name, QStringLiteral("unknown failure"));
        }
    };
}
