#include "tangofailure.h"

#include <QStringList>
#include <array>
#include <cstring>

namespace {

// The reasons Tango gives when the call never reached a device that could
// answer it: the server is not running, the ORB could not reach it, or it
// did not answer in time.
constexpr std::array<const char *, 8> LINK_REASONS = {
    "API_CorbaException",   "API_CantConnectToDevice", "API_DeviceTimedOut",        "API_CommunicationFailed",
    "API_ServerNotRunning", "API_DeviceNotExported",   "API_CantConnectToDatabase", "API_ConnectionFailed",
};

bool linkReason(const char *reason)
{
    for (const char *known : LINK_REASONS)
        if (std::strcmp(reason, known) == 0)
            return true;
    return false;
}

// Tango's descriptions run over several lines ("Failed to connect to device
// x\nThe connection request was delayed.\n..."): one sentence after another.
QString oneLine(const char *description)
{
    QStringList sentences;
    for (QString line : QString::fromUtf8(description).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (!line.endsWith(u'.') && !line.endsWith(u':') && !line.endsWith(u';') && !line.endsWith(u')'))
            line += u'.';
        sentences << line;
    }
    QString text = sentences.join(u' ');
    if (sentences.size() == 1 && text.endsWith(u'.') && !QString::fromUtf8(description).trimmed().endsWith(u'.'))
        text.chop(1); // one line as the device gave it
    return text;
}

} // namespace

TangoFailure tangoFailure(const Tango::DevFailed &failed)
{
    TangoFailure failure;
    const Tango::DevErrorList &errors = failed.errors;
    for (CORBA::ULong i = 0; i < errors.length(); ++i)
        failure.linkFailed = failure.linkFailed || linkReason(errors[i].reason.in());
    // ConnectionFailed and CommunicationFailed are the client library's own
    // words for a link that failed, whatever the stack's reasons.
    failure.linkFailed = failure.linkFailed || dynamic_cast<const Tango::ConnectionFailed *>(&failed)
                         || dynamic_cast<const Tango::CommunicationFailed *>(&failed);
    if (errors.length() == 0)
        failure.reason = QStringLiteral("the device gave no reason");
    else
        failure.reason = QStringLiteral("\"%1\" (%2)")
                             .arg(oneLine(errors[0].desc.in()),
                                  QString::fromUtf8(errors[0].reason.in()));
    return failure;
}
