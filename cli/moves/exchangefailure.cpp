/*
 * Sorts a failed status exchange by what the user can do about it: a port that failed, a device
 * that floods the input, or a reply that made no sense. All of it is read from the status alone.
 */
#include "exchangefailure.h"

bool portFailed(Kit &, const Kit::Status &status)
{
    return !status.ok() && status.portFailed;
}

QString failureText(const Kit::Status &status)
{
    // The backend's own reason wins over the wording by step below.
    if (!status.reason.isEmpty())
        return status.reason;
    switch (status.failedAt) {
    case Kit::Step::None: return QStringLiteral("none");
    case Kit::Step::Drain:
        // Draining can fail in two ways, and portFailed separates them; flooded() picks out the
        // second.
        return status.portFailed ? QStringLiteral("the port failed before the status query went out")
                                 : QStringLiteral("bytes kept coming unasked, so the status query could not go out");
    case Kit::Step::Query: return QStringLiteral("the port failed while sending PSQ?");
    case Kit::Step::StatusLine: return QStringLiteral("no usable status line");
    case Kit::Step::TecLine: return QStringLiteral("no usable TEC line");
    case Kit::Step::TecValues: return QStringLiteral("the TEC line lacks a value");
    case Kit::Step::ThirdLine: return QStringLiteral("the port failed on the third line");
    }
    return {};
}

bool flooded(const Kit::Status &status)
{
    return status.failedAt == Kit::Step::Drain && !status.portFailed;
}

QString floodAdvice()
{
    return QStringLiteral("the device sends without being asked, which the kit never does: check with evalkit ports "
                          "that this is the kit's port, then unplug and replug the kit");
}
