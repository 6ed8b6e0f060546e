#include "exchangefailure.h"

bool portFailed(KitSession &, const KitSession::Status &status)
{
    return !status.ok() && status.portFailed;
}

QString failureText(const KitSession::Status &status)
{
    switch (status.failedAt) {
    case KitSession::Step::None: return QStringLiteral("none");
    case KitSession::Step::Drain:
        return status.portFailed ? QStringLiteral("the port failed before the status query went out")
                                 : QStringLiteral("bytes kept coming unasked, so the status query could not go out");
    case KitSession::Step::Query: return QStringLiteral("the port failed while sending PSQ?");
    case KitSession::Step::StatusLine: return QStringLiteral("no usable status line");
    case KitSession::Step::TecLine: return QStringLiteral("no usable TEC line");
    case KitSession::Step::TecValues: return QStringLiteral("the TEC line lacks a value");
    case KitSession::Step::ThirdLine: return QStringLiteral("the port failed on the third line");
    }
    return {};
}

bool flooded(const KitSession::Status &status)
{
    return status.failedAt == KitSession::Step::Drain && !status.portFailed;
}

QString floodAdvice()
{
    return QStringLiteral("the device sends without being asked, which the kit never does: check with evalkit ports "
                          "that this is the kit's port, then unplug and replug the kit");
}
