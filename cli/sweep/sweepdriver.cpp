#include "sweepdriver.h"

#include "link/kitcommand.h"
#include "moves/rampending.h"
#include "link/numbers.h"
#include "link/rampdriver.h"
#include "link/wayback.h"
#include "settle.h"
#include "sweepplan.h"

#include <algorithm>
#include <cmath>

namespace sweep {

namespace {

// Status replies in a row that may fail before the kit counts as failing.
constexpr int MAX_BAD_REPLIES = 3;

struct Ending {
    int exitCode;
    QString message;
};

class Sweep {
public:
    Sweep(const SweepOptions &options, SweepContext &context)
        : m_options(options), m_context(context), m_ramp(options.maxRate)
    {
    }
    SweepResult run();

private:
    std::optional<Ending> start();
    std::optional<Ending> runPoint(int index);
    std::optional<Ending> biasAtStart(int index);
    std::optional<Ending> rampTo(double target);
    std::optional<Ending> settle(int index, Reading &settled);
    std::optional<Ending> runCommand(int index, const Reading &reading, std::optional<int> &status);
    std::optional<Ending> attemptCommand(int index, const Reading &reading, std::optional<int> &status,
                                         QString &failure);
    std::optional<Ending> retryCommand(int index, const Reading &reading, std::optional<int> &status);
    std::optional<Ending> writeRow(int index, const Reading &reading, std::optional<int> status);
    void restore(SweepResult &result, const std::optional<Ending> &ending);
    WayBackPolicy wayBackPolicy() const;
    RampEnding wayBackEnding() const;
    RampHooks rampHooks(bool restoring);
    RampStepResult send(double setPoint);
    QString notTakenReason() const;
    void goOnFromWhereTheKitIs();
    Ending aborted();
    StatusResult readStatus();
    QString where(int index) const;
    void report(const SweepProgress &progress);
    void report(SweepProgress::Phase phase, int index, double setPoint, const std::optional<Reading> &last = {});
    bool stopped() const { return m_context.stop.load(); }

    const SweepOptions &m_options;
    SweepContext &m_context;
    std::vector<double> m_points; // set points, or overvoltages with compensation
    double m_setPoint = 0.0;      // the point's in hand
    std::optional<PointBias> m_bias; // how it came from its overvoltage
    bool m_extrapolationSaid = false; // a point outside the calibrated range has been said
    double m_original = 0.0;
    // The one ramp moves the set point, paced from its last step whichever
    // ramp (to a point, or back) that was.
    BiasRamp m_ramp;
    double m_current = 0.0; // the last set point the kit confirmed (the original before any)
    int m_confirmedSteps = 0;
    bool m_sent = false;
    // The last set point that went out or may have: a send that failed
    // could still have reached the kit.
    double m_lastAttempt = 0.0;
    double m_lastAsked = 0.0; // the last set point asked for, sent or refused
    RampStepResult m_lastSet; // what became of it
    int m_rows = 0;
    // --keep-going: the points whose command failed, and the first of them.
    int m_failedCommands = 0;
    bool m_aborted = false; // a second Ctrl-C: nothing more goes out
    int m_leftOut = 0;      // --retries: points left out after their tries
    QString m_firstLeftOut;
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
    result.pointsLeftOut = m_leftOut;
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
    if (first.outcome == StatusResult::Outcome::Aborted)
        return Ending{ExitInterrupted, QStringLiteral("interrupted before the sweep began")};
    if (first.outcome == StatusResult::Outcome::Lost)
        return Ending{ExitLinkLost, QStringLiteral("link to the kit lost before the sweep began")};
    if (first.outcome == StatusResult::Outcome::BadReply)
        return Ending{ExitFailure, QStringLiteral("the kit's status replies could not be used")};
    const Reading &reading = *first.reading;
    if (!reading.vbiasSet)
        return Ending{ExitFailure, QStringLiteral("the kit's bias set point \"%1\" is no number, so it could not be "
                                                  "restored after the sweep")
                                       .arg(reading.status.raw.VBiasExp)};
    if (!reading.biasOn)
        return Ending{ExitFailure,
                      QStringLiteral("the bias supply is off, so no point could settle: switch it on first")};
    m_original = *reading.vbiasSet;
    m_current = m_original;
    m_ramp.setPosition(m_original);
    return std::nullopt;
}

std::optional<Ending> Sweep::runPoint(int index)
{
    if (stopped())
        return Ending{ExitInterrupted, QStringLiteral("interrupted before %1").arg(where(index))};
    m_bias.reset();
    if (m_options.compensation)
        if (auto ending = biasAtStart(index))
            return ending;
    const double setPoint = m_bias ? m_bias->bias : m_points[std::size_t(index)];
    m_setPoint = setPoint;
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
    if (!ending && m_context.endAfterRow)
        if (auto why = m_context.endAfterRow(index))
            ending = Ending{ExitDone, *why};
    return ending;
}

// An overvoltage point's bias, from the temperature the kit reports as the
// point starts; kept until the next point.
std::optional<Ending> Sweep::biasAtStart(int index)
{
    const auto status = readStatus();
    if (status.outcome == StatusResult::Outcome::Aborted)
        return aborted();
    if (status.outcome == StatusResult::Outcome::Lost)
        return Ending{ExitLinkLost, QStringLiteral("link to the kit lost before %1").arg(where(index))};
    if (status.outcome == StatusResult::Outcome::BadReply)
        return Ending{ExitFailure, QStringLiteral("the kit's status replies could not be used at %1").arg(where(index))};
    auto bias = pointBias(*m_options.compensation, m_points[std::size_t(index)], status.reading->temperature);
    if (const QString *why = std::get_if<QString>(&bias))
        return Ending{ExitFailure, QStringLiteral("%1 has no bias: %2").arg(where(index), *why)};
    m_bias = std::get<PointBias>(bias);
    const QString clamped = clampText(*m_bias);
    if (!clamped.isEmpty() && m_context.note)
        m_context.note(where(index) + QStringLiteral(": ") + clamped);
    if (m_bias->extrapolated && !m_extrapolationSaid && m_context.note) {
        m_context.note(where(index) + QStringLiteral(": warning: ") + *m_bias->extrapolated);
        m_extrapolationSaid = true;
    }
    return std::nullopt;
}

// The ramp's hooks on the sweep's link and clock. The restore ignores the
// stop flag and keeps its pace.
RampHooks Sweep::rampHooks(bool restoring)
{
    RampHooks hooks;
    hooks.send = [this](double setPoint) { return send(setPoint); };
    hooks.now = [this] { return m_context.clock.now(); };
    hooks.waitFor = [this](BiasRamp::Clock::duration wait) { m_context.clock.sleepFor(wait); };
    if (!restoring)
        hooks.stopRequested = [this] { return stopped(); };
    hooks.confirmed = [this](double setPoint, const RampStepResult &) {
        m_current = setPoint;
        ++m_confirmedSteps;
    };
    return hooks;
}

// One set point through the link; what became of it is kept for the message.
RampStepResult Sweep::send(double setPoint)
{
    m_lastSet = m_context.link.setBias(setPoint);
    m_lastAsked = setPoint;
    if (m_lastSet.sent) {
        m_sent = true;
        m_lastAttempt = setPoint;
    }
    return m_lastSet;
}

// Why the last set point was not taken, in the kit's own words:
// "it still reports VBias set point 27.00 V".
QString Sweep::notTakenReason() const
{
    if (!m_lastSet.last)
        return QStringLiteral("its status reply could not be used");
    return QStringLiteral("it still reports ") + KitCommand::setVBias(m_lastAttempt).reported(*m_lastSet.last);
}

// After a set point the kit did not take, the ramp holds at the one the kit
// reports (BiasRamp::record); when that is no number, or the link failed, it
// goes on from the last one the kit confirmed.
void Sweep::goOnFromWhereTheKitIs()
{
    if (!m_ramp.position())
        m_ramp.setPosition(m_current);
}

std::optional<Ending> Sweep::rampTo(double target)
{
    m_ramp.setTarget(target);
    const RampRun run = runRamp(m_ramp, rampHooks(false));
    const QString sent = voltsText(run.lastSent.value_or(m_current));
    switch (run.end) {
    case RampRun::End::Reached:
        return std::nullopt;
    case RampRun::End::Stopped:
        return Ending{ExitInterrupted,
                      QStringLiteral("interrupted while the bias set point was at %1").arg(voltsText(m_current))};
    case RampRun::End::NotTaken:
        goOnFromWhereTheKitIs();
        return Ending{ExitNotTaken,
                      QStringLiteral("the kit did not take the bias set point %1: %2").arg(sent, notTakenReason())};
    case RampRun::End::Aborted:
        return aborted();
    case RampRun::End::Refused: {
        // Nothing changed at the kit: the way back starts where it holds.
        goOnFromWhereTheKitIs();
        const QString reason = run.lastStep.refusal.trimmed();
        return Ending{ExitRefused, QStringLiteral("the bias set point %1 was refused: \"%2\"; nothing was retried")
                                       .arg(voltsText(m_lastAsked),
                                            reason.isEmpty() ? QStringLiteral("no reason given") : reason)};
    }
    case RampRun::End::LinkFailed:
    case RampRun::End::NoStart:
        break;
    }
    return Ending{ExitLinkLost, QStringLiteral("link to the kit lost while setting %1").arg(sent)};
}

Ending Sweep::aborted()
{
    m_aborted = true;
    RampEnding ending = wayBackEnding();
    ending.started = false;
    ending.way.run.end = RampRun::End::Aborted;
    return Ending{ExitInterrupted, QString::fromStdString(sayRampEnding(ending).sentence)};
}

std::optional<Ending> Sweep::settle(int index, Reading &settled)
{
    const double setPoint = m_setPoint;
    SettleDetector detector(m_options.settleTolerance, m_options.hold, m_options.requireTempOk);
    const auto begin = m_context.clock.now();
    const auto pollInterval = std::chrono::duration_cast<BiasRamp::Clock::duration>(
        std::chrono::duration<double>(m_options.pollInterval));
    std::optional<BiasRamp::TimePoint> lastPoll;
    std::optional<Reading> last;
    int badReplies = 0;
    for (;;) {
        if (stopped())
            return Ending{ExitInterrupted, QStringLiteral("interrupted while %1 was settling").arg(where(index))};
        if (lastPoll)
            m_context.clock.sleepFor(*lastPoll + pollInterval - m_context.clock.now());
        lastPoll = m_context.clock.now();
        const auto result = m_context.link.readStatus();
        // Seconds since the point began settling.
        const double time = std::chrono::duration<double>(m_context.clock.now() - begin).count();
        if (result.outcome == StatusResult::Outcome::Aborted)
            return aborted();
        if (result.outcome == StatusResult::Outcome::Lost)
            return Ending{ExitLinkLost, QStringLiteral("link to the kit lost while %1 was settling").arg(where(index))};
        if (result.outcome == StatusResult::Outcome::BadReply) {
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
        if (time >= timeout) {
            QString seen = QStringLiteral("no usable status");
            if (last) {
                seen = QStringLiteral("last measured VBias \"%1\"").arg(last->status.raw.VBias);
                if (m_options.requireTempOk)
                    seen += QStringLiteral(", TempOK \"%1\"").arg(last->status.raw.TempOKStat);
            }
            return Ending{ExitTimeout, QStringLiteral("%1 did not settle within %2 s (%3)")
                                           .arg(where(index), QString::number(timeout), seen)};
        }
    }
}

QString triesText(int tries) { return tries == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(tries); }

std::optional<Ending> Sweep::runCommand(int index, const Reading &reading, std::optional<int> &status)
{
    if (m_options.command.empty())
        return std::nullopt;
    if (m_options.retries > 0)
        return retryCommand(index, reading, status);
    QString failure;
    if (auto ending = attemptCommand(index, reading, status, failure))
        return ending;
    if (failure.isEmpty())
        return std::nullopt;
    if (m_options.keepGoing) {
        if (m_failedCommands++ == 0)
            m_firstFailure = QStringLiteral("first: ") + failure;
        return std::nullopt;
    }
    return Ending{ExitFailure, failure + QStringLiteral(", so the sweep stopped")};
}

// --retries: a failing reading tried again at the same point, each try
// said; after the last the point is left out (its row without the reading)
// and the sweep goes on.
std::optional<Ending> Sweep::retryCommand(int index, const Reading &reading, std::optional<int> &status)
{
    const int tries = m_options.retries + 1;
    for (int attempt = 1;; ++attempt) {
        QString failure;
        if (auto ending = attemptCommand(index, reading, status, failure))
            return ending;
        if (failure.isEmpty() && m_context.readingProblem)
            if (auto problem = m_context.readingProblem())
                failure = *problem + QStringLiteral(" at ") + where(index);
        if (failure.isEmpty())
            return std::nullopt;
        if (attempt == tries) {
            if (m_leftOut++ == 0)
                m_firstLeftOut = failure;
            if (m_context.leaveOutReading)
                m_context.leaveOutReading();
            if (m_context.note)
                m_context.note(QStringLiteral("%1; %2 left out after %3, and the scan goes on")
                                   .arg(failure, where(index), triesText(tries)));
            return std::nullopt;
        }
        if (m_context.note)
            m_context.note(QStringLiteral("%1; trying again (try %2 of %3)").arg(failure).arg(attempt + 1).arg(tries));
        if (stopped())
            return Ending{ExitInterrupted, QStringLiteral("interrupted before the command at %1").arg(where(index))};
    }
}

// The command once at the point: an ending only when interrupted; failure
// says why it failed, empty when it ended well.
std::optional<Ending> Sweep::attemptCommand(int index, const Reading &reading, std::optional<int> &status,
                                            QString &failure)
{
    const double setPoint = m_setPoint;
    if (stopped())
        return Ending{ExitInterrupted, QStringLiteral("interrupted before the command at %1").arg(where(index))};
    report(SweepProgress::Phase::RunningCommand, index, setPoint, reading);
    const auto outcome = m_context.runCommand(m_options.command,
                                              commandEnvironment(setPoint, index, reading.temperature, m_bias),
                                              m_context.stop, commandTimings(m_options));
    status = outcome.status;
    if (outcome.interrupted)
        return Ending{ExitInterrupted, QStringLiteral("interrupted while the command ran at %1").arg(where(index))};
    if (outcome.status == 0 && !outcome.timedOut)
        return std::nullopt;
    failure = outcome.timedOut
                          ? QStringLiteral("the command ran longer than %1 s at %2 and was ended (exit status %3)")
                                .arg(QString::number(*m_options.commandTimeout), where(index))
                                .arg(outcome.status)
                          : QStringLiteral("the command failed with exit status %1 at %2")
                                .arg(outcome.status)
                                .arg(where(index));
    if (!outcome.message.isEmpty())
        failure = outcome.message + QStringLiteral("; ") + failure;
    return std::nullopt;
}

std::optional<Ending> Sweep::writeRow(int index, const Reading &reading, std::optional<int> status)
{
    const double setPoint = m_setPoint;
    if (!m_context.rows.writeRow(reading, index, setPoint, status, m_bias))
        return Ending{ExitFailure, QStringLiteral("the row of %1 could not be written").arg(where(index))};
    ++m_rows;
    report(SweepProgress::Phase::Written, index, setPoint, reading);
    return std::nullopt;
}

// Every ending but a lost link or a second Ctrl-C brings the set point back,
// at the same rate and whatever the stop flag says, by the one way back's
// policy (link/wayback.h), said as every program says it (sayRampEnding).
// Only a set point the kit reports counts as restored.
void Sweep::restore(SweepResult &result, const std::optional<Ending> &ending)
{
    result.exitCode = ending ? ending->exitCode : ExitDone;
    QString message = ending ? ending->message
                             : QStringLiteral("%1 of %2 points written").arg(m_rows).arg(m_points.size());
    if (m_leftOut > 0)
        message += QStringLiteral("; %1 left out without a reading after %2 (first: %3)")
                       .arg(m_leftOut == 1 ? QStringLiteral("1 point") : QStringLiteral("%1 points").arg(m_leftOut))
                       .arg(triesText(m_options.retries + 1), m_firstLeftOut);
    if (!m_sent) {
        result.restored = true;
        result.message = message + QStringLiteral("; the bias set point was not changed");
        return;
    }
    if (m_aborted) { // the ending said so
        result.message = message;
        return;
    }
    RampEnding back = wayBackEnding();
    if (result.exitCode == ExitLinkLost) {
        back.started = false;
        back.way.run.end = RampRun::End::LinkFailed;
    } else {
        // Getting back matters most: from where the kit reports, or the last
        // set point it confirmed.
        goOnFromWhereTheKitIs();
        const WayBackPolicy policy = wayBackPolicy();
        report(SweepProgress::Phase::Restoring, 0,
               wayBackTarget(m_original, m_ramp.position().value_or(m_current), policy));
        back.way = runWayBack(m_ramp, rampHooks(true), m_original, policy);
        back.position = m_ramp.position();
        back.lastSent = m_lastAttempt;
        result.restored = back.way.run.end == RampRun::End::Reached && back.way.target == m_original;
    }
    const EndingSaid said = sayRampEnding(back);
    if (said.code != ExitDone)
        result.exitCode = said.code;
    result.message = message + QStringLiteral("; ") + QString::fromStdString(said.sentence);
}

// The way back never rises above an overvoltage sweep's --max-bias.
WayBackPolicy Sweep::wayBackPolicy() const
{
    return WayBackPolicy::restore(m_options.compensation ? std::optional(m_options.compensation->maxBias)
                                                         : std::nullopt);
}

// What the sweep's way back starts from, for its sentence.
RampEnding Sweep::wayBackEnding() const
{
    RampEnding ending;
    ending.before = m_original;
    ending.way.original = m_original;
    ending.way.target = m_original;
    ending.way.policy = wayBackPolicy();
    if (m_sent)
        ending.lastSent = m_lastAttempt;
    ending.run = m_context.runName.toStdString();
    return ending;
}

StatusResult Sweep::readStatus()
{
    StatusResult result;
    for (int attempt = 0; attempt < MAX_BAD_REPLIES; ++attempt) {
        result = m_context.link.readStatus();
        if (result.outcome != StatusResult::Outcome::BadReply)
            break;
    }
    return result;
}

QString Sweep::where(int index) const
{
    const QString point = voltsText(m_points[std::size_t(index)]);
    return QStringLiteral("point %1 (%2)").arg(index).arg(m_options.compensation ? QStringLiteral("Vov ") + point : point);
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

ChildTimings commandTimings(const SweepOptions &options)
{
    ChildTimings timings;
    // Beyond a few years the limit is none (and the milliseconds could overflow).
    if (options.commandTimeout && *options.commandTimeout < 1e8)
        timings.timeout = std::chrono::milliseconds(std::llround(*options.commandTimeout * 1000));
    return timings;
}

Environment commandEnvironment(double setPoint, int point, std::optional<double> temperature,
                               const std::optional<PointBias> &bias)
{
    Environment env{{"EVALKIT_VBIAS", numberText(setPoint).toStdString()},
                    {"EVALKIT_POINT", std::to_string(point)},
                    {"EVALKIT_TEMP", temperature ? numberText(*temperature).toStdString() : std::string()}};
    if (bias) {
        env.emplace_back("EVALKIT_OVERVOLTAGE", numberText(bias->overvoltage).toStdString());
        env.emplace_back("EVALKIT_VBD", numberText(std::round(bias->breakdown * 1e4) / 1e4).toStdString());
    }
    return env;
}

SweepResult runSweep(const SweepOptions &options, SweepContext &context)
{
    return Sweep(options, context).run();
}

} // namespace sweep
