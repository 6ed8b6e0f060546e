#include "sweepdriver.h"

#include "numbers.h"
#include "volts.h"
#include "settle.h"
#include "sweepplan.h"

#include <cmath>

namespace sweep {

namespace {

// Status replies in a row that may fail before the kit counts as failing.
constexpr int MAX_BAD_REPLIES = 3;

QString voltsText(double value) { return volts(value); }

struct Ending {
    int exitCode;
    QString message;
};

class Sweep {
public:
    Sweep(const SweepOptions &options, SweepContext &context) : m_options(options), m_context(context) {}
    SweepResult run();

private:
    std::optional<Ending> start();
    std::optional<Ending> runPoint(int index);
    std::optional<Ending> rampTo(double target);
    std::optional<Ending> settle(int index, Reading &settled);
    std::optional<Ending> runCommand(int index, const Reading &reading, std::optional<int> &status);
    std::optional<Ending> writeRow(int index, const Reading &reading, std::optional<int> status);
    void restore(SweepResult &result, const std::optional<Ending> &ending);
    SetResult send(double setPoint);
    Ending aborted();
    StatusResult readStatus();
    QString where(int index) const;
    void report(const SweepProgress &progress);
    void report(SweepProgress::Phase phase, int index, double setPoint, const std::optional<Reading> &last = {});
    bool stopped() const { return m_context.stop.load(); }

    const SweepOptions &m_options;
    SweepContext &m_context;
    std::vector<double> m_points;
    double m_original = 0.0;
    double m_current = 0.0; // the last set point sent (the original before any)
    bool m_sent = false;
    // The last set point that went out or may have: a send that failed
    // could still have reached the kit.
    double m_lastAttempt = 0.0;
    std::optional<double> m_lastSend; // clock time just before the last set point went out
    int m_rows = 0;
    // --keep-going: the points whose command failed, and the first of them.
    int m_failedCommands = 0;
    bool m_aborted = false; // a second Ctrl-C: nothing more goes out
    QString m_firstFailure;
};

SweepResult Sweep::run()
{
    SweepResult result;
    if (auto error = sweepOptionsError(m_options)) {
        result.exitCode = ExitBadArguments;
        result.message = *error;
        return result;
    }
    m_points = sweepPoints(m_options.from, m_options.to, m_options.step);

    if (auto ending = start()) {
        result.exitCode = ending->exitCode;
        result.message = ending->message + QStringLiteral("; nothing was changed");
        result.restored = true;
        return result;
    }
    result.originalSetPoint = m_original;

    std::optional<Ending> ending;
    for (int index = 0; index < int(m_points.size()) && !ending; ++index)
        ending = runPoint(index);
    if (!ending && m_failedCommands > 0)
        ending = Ending{ExitFailure, QStringLiteral("%1 of %2 points written; the command failed at %3 of them (%4)")
                                         .arg(m_rows)
                                         .arg(m_points.size())
                                         .arg(m_failedCommands)
                                         .arg(m_firstFailure)};
    result.rowsWritten = m_rows;
    restore(result, ending);
    if (m_sent)
        result.lastSent = m_lastAttempt;
    return result;
}

// Reads the set point to restore at the end; refuses a kit whose bias supply
// is off, since no point could ever settle.
std::optional<Ending> Sweep::start()
{
    if (stopped())
        return Ending{ExitInterrupted, QStringLiteral("interrupted before the sweep began")};
    const auto first = readStatus();
    if (first.outcome == LinkOutcome::Aborted)
        return Ending{ExitInterrupted, QStringLiteral("interrupted before the sweep began")};
    if (first.outcome == LinkOutcome::Lost)
        return Ending{ExitLinkLost, QStringLiteral("link to the kit lost before the sweep began")};
    if (first.outcome == LinkOutcome::BadReply)
        return Ending{ExitFailure, QStringLiteral("the kit's status replies could not be used")};
    const Reading &reading = *first.reading;
    if (!reading.vbiasSet)
        return Ending{ExitFailure, QStringLiteral("the kit's bias set point \"%1\" is no number, so it could not be "
                                                  "restored after the sweep")
                                       .arg(reading.status.VBiasExp)};
    if (!reading.biasOn)
        return Ending{ExitFailure,
                      QStringLiteral("the bias supply is off, so no point could settle: switch it on first")};
    m_original = *reading.vbiasSet;
    m_current = m_original;
    return std::nullopt;
}

std::optional<Ending> Sweep::runPoint(int index)
{
    const double setPoint = m_points[std::size_t(index)];
    if (stopped())
        return Ending{ExitInterrupted, QStringLiteral("interrupted before %1").arg(where(index))};
    report(SweepProgress::Phase::Ramping, index, setPoint);
    if (auto ending = rampTo(setPoint))
        return ending;
    Reading reading;
    if (auto ending = settle(index, reading))
        return ending;
    std::optional<int> status;
    auto ending = runCommand(index, reading, status);
    // A point whose command has ended gets its row, even when the sweep stops.
    if (auto failed = writeRow(index, reading, status); failed && !ending)
        ending = failed;
    return ending;
}

// One set point, no sooner than a tick after the one before, confirmed by
// read-back.
SetResult Sweep::send(double setPoint)
{
    if (m_lastSend)
        m_context.clock.sleepFor(*m_lastSend + m_options.tick - m_context.clock.now());
    m_lastSend = m_context.clock.now();
    const SetResult result = m_context.link.setBias(setPoint);
    if (result.sent) {
        m_sent = true;
        m_lastAttempt = setPoint;
    }
    return result;
}

std::optional<Ending> Sweep::rampTo(double target)
{
    for (const double setPoint : rampSetPoints(m_current, target, m_options.maxRate, m_options.tick)) {
        if (stopped())
            return Ending{ExitInterrupted, QStringLiteral("interrupted while the bias set point was at %1")
                                               .arg(voltsText(m_current))};
        const SetResult sent = send(setPoint);
        switch (sent.outcome) {
        case LinkOutcome::Ok:
            m_current = setPoint;
            break;
        case LinkOutcome::NotTaken:
            // The next ramp (the restore) starts from the last set point the
            // kit confirmed: it may hold either.
            return Ending{ExitNotTaken, QStringLiteral("the kit did not take the bias set point %1: %2")
                                            .arg(voltsText(setPoint), sent.reported)};
        case LinkOutcome::Aborted:
            return aborted();
        case LinkOutcome::BadReply:
        case LinkOutcome::Lost:
            return Ending{ExitLinkLost,
                          QStringLiteral("link to the kit lost while setting %1").arg(voltsText(setPoint))};
        }
    }
    return std::nullopt;
}

Ending Sweep::aborted()
{
    m_aborted = true;
    const QString before = voltsText(m_original) + QStringLiteral(" before the sweep");
    if (!m_sent)
        return Ending{ExitInterrupted, QStringLiteral("interrupted twice; the bias set point was not changed (%1)").arg(before)};
    return Ending{ExitInterrupted, QStringLiteral("interrupted twice, so the bias set point was not restored: the last "
                                                  "one sent was %1 (%2)")
                                       .arg(voltsText(m_lastAttempt), before)};
}

std::optional<Ending> Sweep::settle(int index, Reading &settled)
{
    const double setPoint = m_points[std::size_t(index)];
    SettleDetector detector(m_options.settleTolerance, m_options.hold, m_options.requireTempOk);
    const double begin = m_context.clock.now();
    std::optional<double> lastPoll;
    std::optional<Reading> last;
    int badReplies = 0;
    for (;;) {
        if (stopped())
            return Ending{ExitInterrupted, QStringLiteral("interrupted while %1 was settling").arg(where(index))};
        if (lastPoll)
            m_context.clock.sleepFor(*lastPoll + m_options.pollInterval - m_context.clock.now());
        lastPoll = m_context.clock.now();
        const auto result = m_context.link.readStatus();
        const double time = m_context.clock.now();
        if (result.outcome == LinkOutcome::Aborted)
            return aborted();
        if (result.outcome == LinkOutcome::Lost)
            return Ending{ExitLinkLost, QStringLiteral("link to the kit lost while %1 was settling").arg(where(index))};
        if (result.outcome == LinkOutcome::BadReply) {
            if (++badReplies >= MAX_BAD_REPLIES)
                return Ending{ExitFailure, QStringLiteral("the kit's status replies could not be used at %1")
                                               .arg(where(index))};
            detector.reset();
        } else {
            badReplies = 0;
            last = result.reading;
            if (!last->biasOn)
                return Ending{ExitFailure, QStringLiteral("the bias supply went off at %1").arg(where(index))};
            const bool done = detector.add(time, last->vbias, setPoint, last->tempOk);
            report({SweepProgress::Phase::Settling, index, int(m_points.size()), setPoint, last, detector.insideFor()});
            if (done) {
                settled = *last;
                return std::nullopt;
            }
        }
        const double timeout = settleTimeoutFor(m_options);
        if (time - begin >= timeout) {
            QString seen = QStringLiteral("no usable status");
            if (last) {
                seen = QStringLiteral("last measured VBias \"%1\"").arg(last->status.VBias);
                if (m_options.requireTempOk)
                    seen += QStringLiteral(", TempOK \"%1\"").arg(last->status.TempOKStat);
            }
            return Ending{ExitTimeout, QStringLiteral("%1 did not settle within %2 s (%3)")
                                           .arg(where(index), QString::number(timeout), seen)};
        }
    }
}

std::optional<Ending> Sweep::runCommand(int index, const Reading &reading, std::optional<int> &status)
{
    if (m_options.command.empty())
        return std::nullopt;
    const double setPoint = m_points[std::size_t(index)];
    if (stopped())
        return Ending{ExitInterrupted, QStringLiteral("interrupted before the command at %1").arg(where(index))};
    report(SweepProgress::Phase::RunningCommand, index, setPoint, reading);
    ChildTimings timings;
    // Beyond a few years the limit is none (and the milliseconds could overflow).
    if (m_options.commandTimeout && *m_options.commandTimeout < 1e8)
        timings.timeout = std::chrono::milliseconds(std::llround(*m_options.commandTimeout * 1000));
    const auto outcome = m_context.runCommand(m_options.command,
                                              commandEnvironment(setPoint, index, reading.temperature),
                                              m_context.stop, timings);
    status = outcome.status;
    if (outcome.interrupted)
        return Ending{ExitInterrupted, QStringLiteral("interrupted while the command ran at %1").arg(where(index))};
    if (outcome.status == 0 && !outcome.timedOut)
        return std::nullopt;
    QString failure = outcome.timedOut
                          ? QStringLiteral("the command ran longer than %1 s at %2 and was ended (exit status %3)")
                                .arg(QString::number(*m_options.commandTimeout), where(index))
                                .arg(outcome.status)
                          : QStringLiteral("the command failed with exit status %1 at %2")
                                .arg(outcome.status)
                                .arg(where(index));
    if (!outcome.message.isEmpty())
        failure = outcome.message + QStringLiteral("; ") + failure;
    if (m_options.keepGoing) {
        if (m_failedCommands++ == 0)
            m_firstFailure = QStringLiteral("first: ") + failure;
        return std::nullopt;
    }
    return Ending{ExitFailure, failure + QStringLiteral(", so the sweep stopped")};
}

std::optional<Ending> Sweep::writeRow(int index, const Reading &reading, std::optional<int> status)
{
    const double setPoint = m_points[std::size_t(index)];
    if (!m_context.rows.writeRow(reading, index, setPoint, status))
        return Ending{ExitFailure, QStringLiteral("the row of %1 could not be written").arg(where(index))};
    ++m_rows;
    report(SweepProgress::Phase::Written, index, setPoint, reading);
    return std::nullopt;
}

// Every ending but a lost link or a second Ctrl-C brings the set point back,
// at the same rate and whatever the stop flag says. Only a set point the kit
// reports counts as restored.
void Sweep::restore(SweepResult &result, const std::optional<Ending> &ending)
{
    result.exitCode = ending ? ending->exitCode : ExitDone;
    QString message = ending ? ending->message
                             : QStringLiteral("%1 of %2 points written").arg(m_rows).arg(m_points.size());
    const QString original = voltsText(m_original);
    if (!m_sent) {
        result.restored = true;
        result.message = message + QStringLiteral("; the bias set point was not changed");
        return;
    }
    if (result.exitCode == ExitLinkLost) {
        result.message = message + QStringLiteral("; the bias set point could not be restored: the last one sent was "
                                                  "%1 (%2 before the sweep)")
                                       .arg(voltsText(m_lastAttempt), original);
        return;
    }
    if (m_aborted) {
        result.message = message;
        return;
    }
    report(SweepProgress::Phase::Restoring, 0, m_original);
    // Getting back matters most: a set point the kit does not confirm on the
    // way does not stop the way back.
    std::optional<QString> notConfirmed;
    for (const double setPoint : rampSetPoints(m_current, m_original, m_options.maxRate, m_options.tick)) {
        const SetResult sent = send(setPoint);
        if (sent.outcome == LinkOutcome::Aborted) {
            result.exitCode = ExitInterrupted;
            result.message = message + QStringLiteral("; ") + aborted().message;
            return;
        }
        if (sent.outcome == LinkOutcome::Lost || sent.outcome == LinkOutcome::BadReply) {
            result.exitCode = ExitLinkLost;
            result.message = message + QStringLiteral("; link to the kit lost while restoring the bias set point: the "
                                                      "last one sent was %1 (%2 before the sweep)")
                                           .arg(voltsText(m_lastAttempt), original);
            return;
        }
        m_current = setPoint;
        notConfirmed = sent.outcome == LinkOutcome::NotTaken ? std::optional<QString>(sent.reported) : std::nullopt;
    }
    if (notConfirmed) {
        result.exitCode = ExitNotTaken;
        result.message = message + QStringLiteral("; bias set point sent %1, not confirmed: %2")
                                       .arg(original, *notConfirmed);
        return;
    }
    result.restored = true;
    result.message = message + QStringLiteral("; bias set point restored to %1").arg(original);
}

StatusResult Sweep::readStatus()
{
    StatusResult result;
    for (int attempt = 0; attempt < MAX_BAD_REPLIES; ++attempt) {
        result = m_context.link.readStatus();
        if (result.outcome != LinkOutcome::BadReply)
            break;
    }
    return result;
}

QString Sweep::where(int index) const
{
    return QStringLiteral("point %1 (%2)").arg(index).arg(voltsText(m_points[std::size_t(index)]));
}

void Sweep::report(const SweepProgress &progress)
{
    if (m_context.progress)
        m_context.progress(progress);
}

void Sweep::report(SweepProgress::Phase phase, int index, double setPoint, const std::optional<Reading> &last)
{
    report({phase, index, int(m_points.size()), setPoint, last, 0.0});
}

} // namespace

Environment commandEnvironment(double setPoint, int point, std::optional<double> temperature)
{
    return {{"EVALKIT_VBIAS", numberText(setPoint).toStdString()},
            {"EVALKIT_POINT", std::to_string(point)},
            {"EVALKIT_TEMP", temperature ? numberText(*temperature).toStdString() : std::string()}};
}

SweepResult runSweep(const SweepOptions &options, SweepContext &context)
{
    return Sweep(options, context).run();
}

} // namespace sweep
