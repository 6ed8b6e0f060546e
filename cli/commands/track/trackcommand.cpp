// evalkit track: holds the SiPM's overvoltage while its temperature moves.
// Each reading's temperature gives Vbd(T) by the compensation model; a
// target that moved by the dead-band goes to the one confirmed ramp, which
// steps the bias set point there between readings. The set point is never
// switched on and stays where it is at the end.
#include "commands/commandtable.h"
#include "link/compensationrunner.h"
#include "options/profileoption.h"
#include "options/compensationoptions.h"
#include "moves/confirmedramp.h"
#include "moves/exchangefailure.h"
#include "moves/heldrun.h"
#include "moves/refusal.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "link/kitcommand.h"
#include "link/numbers.h"
#include "options/numberarguments.h"
#include "options/options.h"
#include "link/rampdriver.h"
#include "options/rampoptions.h"
#include "moves/templossoff.h"
#include "rows/rowlog.h"
#include "rows/trackrow.h"
#include "output/utctime.h"
#include "output/words.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using Clock = BiasRamp::Clock;


struct TrackOptions {
    RowLogOptions log;
    CompensationParams params;
    RampOptions ramp;
    CalibrationOption calibration;
};

class TrackRun {
public:
    TrackRun(Kit &session, const RunContext &context, CsvFile &file, const TrackOptions &options)
        : m_session(session), m_context(context), m_options(options), m_log(file, options.log, context),
          m_ramp(options.ramp.rate), m_send(kitRampSender(session, confirmBound(options.ramp.confirmSeconds))),
          m_interlock(options.log.offAfterTempLossSeconds, options.ramp.rate, options.ramp.confirmSeconds),
          m_compensation(options.log.intervalSeconds)
    {
    }

    // From the set point the kit reports at the start.
    int run(double setPoint);

private:
    std::optional<int> read();
    std::optional<int> step(double setPoint);
    void noteSupply(const KitStatus &kit, std::chrono::system_clock::time_point time);
    int stopped(int code);
    int ended(int code);
    std::string staysAt() const;

    Kit &m_session;
    const RunContext &m_context;
    const TrackOptions &m_options;
    RowLog m_log;
    BiasRamp m_ramp;
    RampSender m_send;
    TempLossOff m_interlock;
    bool m_targetKnown = false;          // a reading has set the ramp's target
    std::optional<double> m_lastSent;
    CompensationRunner m_compensation;
    QString m_lastAction;
    std::optional<bool> m_supplyOn;           // as the last reading said
    std::optional<double> m_rowConfirmed;     // the set point the last row says the kit confirmed
    bool m_extrapolationSaid = false;         // a reading outside the profile's range has been said
    bool m_finalReading = false;              // the reading after the last step, at the end
};

int TrackRun::run(double setPoint)
{
    const auto start = std::chrono::system_clock::now();
    m_ramp.setPosition(setPoint);
    m_ramp.hold();
    auto preamble = trackPreamble(m_context.kit, start, m_options.params, m_options.ramp.rate);
    for (const auto &line : calibrationComments(m_options.calibration))
        preamble.push_back(line);
    if (!m_log.writeStart(preamble, trackColumns()))
        return ended(m_log.writeFailed());

    // The first Ctrl-C lets the exchange under way finish (a reading and its
    // row, or a step and its read-back); a second one cuts it short. The
    // pauses of a step's read-back are the kit's, not cut by the first.
    m_session.setStopFlag(&abortRequested());
    m_session.setPause([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    ReadingGrid grid(m_options.log);
    auto nextReading = grid.start();
    for (;;) {
        if (interrupted())
            return stopped(exitcode::Interrupted);
        auto now = Clock::now();
        if (grid.ended(now))
            return stopped(exitcode::Done);
        if (now >= nextReading) {
            if (const auto code = read())
                return *code;
            now = Clock::now();
            nextReading = grid.advance(now);
            continue;
        }
        if (const auto due = m_ramp.stepDue(now)) {
            if (const auto code = step(*due))
                return *code;
            continue;
        }
        const auto wakeAt = std::min(nextReading, m_ramp.nextWake(now).value_or(nextReading));
        if (waitUnlessInterrupted(wakeAt - now))
            return stopped(exitcode::Interrupted);
    }
}

// One reading: its row, and the target compensation makes of it.
std::optional<int> TrackRun::read()
{
    const auto time = std::chrono::system_clock::now();
    const double readAt = clockSeconds(Clock::now());
    const Kit::Status result = m_session.quickStatus();
    if (!result.ok() || !result.kit) {
        if (const auto code = m_log.exchangeFailed(m_session, result, time))
            return *code == exitcode::Interrupted ? stopped(*code) : ended(*code);
        return std::nullopt;
    }
    const KitStatus &kit = *result.kit;
    if (!m_ramp.position()) // after a step whose read-back failed
        m_ramp.setPosition(kit.vbiasSet);

    const CompensationStep step =
        m_compensation.feed(m_options.params, TemperatureReading{kit.temperature, readAt, false},
                            clockSeconds(Clock::now()), m_targetKnown ? std::optional(m_ramp.target()) : std::nullopt);
    if (step.outcome == CompensationStep::Outcome::Follow) {
        m_ramp.setTarget(step.target);
        m_targetKnown = true;
    }

    noteSupply(kit, time);
    const TrackRow row{time, kit, step, m_lastSent, m_ramp.position(), m_ramp.moving()};
    if (!m_log.writeRow(trackFields(row), m_log.jsonLines() ? withCalibration(m_options.calibration, trackJson(row, m_options.params))
                                                           : std::string()))
        return ended(m_log.writeFailed());
    m_rowConfirmed = row.confirmed;
    // A jump that never comes back ends the run as a silent kit does: the
    // temperature it would follow is not the SiPM's.
    if (m_compensation.jumpHeld() && readAt - m_compensation.lastAccepted()->at >= m_options.log.maxGap())
        return m_log.fail(exitcode::LinkLost,
                          "the temperature has read far from the last one trusted ("
                              + QString::number(m_compensation.lastAccepted()->celsius, 'f', 2).toStdString()
                              + " °C) for " + numberText(m_options.log.maxGap()).toStdString()
                              + " s (--max-gap) since it jumped (a sensor or wiring fault?); tracking ended"
                              + staysAt());
    std::string why;
    if (const auto code = m_interlock.check(m_session, m_context, kit, m_log.progress(), why))
        return m_log.fail(*code, why);
    // A change between following and holding (or clamping) is worth a line.
    const QString action = compensationAction(step);
    const auto kind = [](const QString &a) { return a == u"unchanged" ? QStringLiteral("followed") : a; };
    const QString described = describeCompensation(m_options.params, step);
    if (!m_context.quiet && kind(action) != kind(m_lastAction) && !m_lastAction.isEmpty())
        m_log.progress().note("evalkit: " + utcText(time) + ": " + described.toStdString());
    m_lastAction = action;
    if (const auto note = extrapolationNote(m_options.params, step); note && !m_extrapolationSaid) {
        m_log.progress().note("evalkit: " + utcText(time) + ": warning: " + note->toStdString());
        m_extrapolationSaid = true;
    }
    if (m_log.progress().due())
        m_log.progress().update(std::to_string(m_log.rows()) + " rows, " + described.toStdString());
    return std::nullopt;
}

// One step of the ramp, confirmed by read-back before anything else goes out.
std::optional<int> TrackRun::step(double setPoint)
{
    const auto sentAt = Clock::now();
    const std::optional<double> before = m_ramp.position();
    const RampStepResult result = m_send(setPoint);
    m_ramp.record(setPoint, result, sentAt);
    if (result.sent)
        m_lastSent = setPoint;
    const KitCommand command = KitCommand::setVBias(setPoint);
    const std::string sent = command.bytes().trimmed().toStdString();
    switch (result.outcome) {
    case RampStepResult::Outcome::Confirmed:
        return std::nullopt;
    case RampStepResult::Outcome::NotTaken:
        // The read-back rule (RampStepResult): a reply that could not be used
        // is a step not taken, as far as track can tell.
        if (!result.last)
            return m_log.fail(exitcode::NotTaken, sent + " went out, but its read-back could not be used ("
                                                      + failureText(result.failure).toStdString()
                                                      + "); not taken as far as evalkit can tell; tracking ended"
                                                      + staysAt());
        return m_log.fail(exitcode::NotTaken, "the kit did not take " + sent + ": it still reports "
                                                  + command.reported(*result.last).toStdString()
                                                  + "; tracking ended" + staysAt());
    case RampStepResult::Outcome::Refused:
        return m_log.fail(exitcode::Refused, refusalSentence(m_context.kit, command.asked().toStdString(),
                                                             result.refusal)
                                                 + "; tracking ended" + staysAt());
    case RampStepResult::Outcome::LinkFailed:
    case RampStepResult::Outcome::Aborted:
        break;
    }
    if (interrupted())
        return stopped(exitcode::Interrupted);
    if (result.failure.portFailed || m_session.linkFailed())
        return m_log.fail(exitcode::LinkLost,
                          "link lost on " + m_context.kit.linkName.toStdString() + " while " + sent
                              + " went out; the bias set point stays at " + voltsWords(setPoint)
                              + (before ? " or at the one before it, " + voltsWords(*before) : std::string())
                              + " (evalkit off brings it to 0 V); " + linkAdvice(m_context.kit).toStdString());
    // Neither the port nor a signal: the command itself did not go through
    // (bytes the kit sent unasked); where the kit holds shows in the next reading.
    m_log.progress().note("evalkit: " + utcText(std::chrono::system_clock::now()) + ": " + sent
                          + " may not have gone out; the next reading shows where the kit holds");
    return std::nullopt;
}

std::string TrackRun::staysAt() const
{
    const std::string off = " (evalkit off brings it to 0 V)";
    if (const auto position = m_ramp.position())
        return "; the bias set point stays at " + voltsWords(*position) + off;
    return "; the bias set point stays where the kit last reported it" + off;
}

// The supply is said at the start and on each change: with it off the set
// point still follows, and the overvoltage in the rows is not the SiPM's.
void TrackRun::noteSupply(const KitStatus &kit, std::chrono::system_clock::time_point time)
{
    if (m_supplyOn == kit.biasOn)
        return;
    const std::string when = m_supplyOn ? utcText(time) + ": " : std::string();
    if (!kit.biasOn)
        m_log.progress().note("evalkit: " + when + "bias supply off: the set point follows, nothing reaches the SiPM");
    else if (m_supplyOn)
        m_log.progress().note("evalkit: " + when + "bias supply on: the set point reaches the SiPM");
    m_supplyOn = kit.biasOn;
}

int TrackRun::stopped(int code)
{
    // The row after the last confirmed step carries where the set point ends.
    if (!m_finalReading && !abortRequested() && m_ramp.position() && m_ramp.position() != m_rowConfirmed) {
        m_finalReading = true;
        if (const auto failed = read())
            return *failed;
    }
    return m_log.finish(code, (code == exitcode::Interrupted ? "; stopped" : "") + staysAt());
}

// An ending that has said why: where the set point stays, too.
int TrackRun::ended(int code)
{
    m_log.progress().note("evalkit: tracking ended" + staysAt());
    return code;
}

class TrackCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(
            app, word,
            "hold the overvoltage while the temperature moves: the bias set point follows Vbd(T) + Vov, "
            "Vbd(T) = Vbd + k1 (T - T0) + k2 (T - T0)^2, through the confirmed ramp; a row per reading",
            "  evalkit track --overvoltage 3 --vbd 24.5 --at 25 --coefficient 54 track.csv\n"
            "  evalkit track --overvoltage 3 --vbd 24.5 --at 25 --coefficient 54 --max-bias 30 --format jsonl\n\n"
            "Each reading's temperature gives the target; a target that moved by 0.01 V or more is ramped to\n"
            "at --max-rate, every step confirmed. A temperature that is missing, implausible or jumps faster than\n"
            "a TEC moves holds the set point, and the row says why; after a jump it holds until the readings come\n"
            "back, or --max-gap ends the run (exit 4). Ctrl-C or the end of --duration leaves the\n"
            "set point where it is (evalkit off brings it to 0 V); the bias supply is never switched.");
        m_model = addCompensationOptions(*sub, m_options.params, OvervoltageOption::Included);
        m_model.overvoltage->required(); // the model: its options, or --calibration
        addCalibrationOption(*sub, m_options.calibration);
        addRampOptions(*sub, m_options.ramp, "the set point never moves faster",
                       "how long the kit may take to report each step; then exit 5");
        addRowLogOptions(*sub, m_options.log, false);
        return sub;
    }

    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &) override
    {
        if (const auto refused = applyCalibration(m_options.calibration, m_model, m_options.params))
            return refused;
        if (!m_options.calibration.profile)
            if (const auto missing = missingCompensationOptions(m_model, "track"))
                return missing;
        if (const auto problem = compensationParamsProblem(m_options.params))
            return problem->toStdString();
        return std::nullopt;
    }

    std::string prepare() override { return openRowLog(m_options.log, m_file); }
    void abandon() override { m_file.discard(); }
    int run(const RunContext &context) override
    {
        Kit &session = *context.kitLink;
        if (const auto refused = calibrationKitProblem(m_options.calibration, context.kit)) {
            std::fprintf(stderr, "evalkit: %s; nothing was sent\n", refused->c_str());
            m_file.discard();
            return exitcode::BadArguments;
        }
        for (const auto &winner : m_options.calibration.winners)
            std::fprintf(stderr, "evalkit: %s given beside --calibration wins\n", winner.c_str());
        if (const auto unusual = unusualCoefficient(m_options.params))
            std::fprintf(stderr, "evalkit: warning: %s\n", qPrintable(*unusual));
        HeldRun held(session);
        if (const auto refused = refuseBesideOtherCompensator(session, "track")) {
            m_file.discard();
            return *refused;
        }
        if (const auto refused = held.take(context)) {
            m_file.discard();
            return *refused;
        }
        std::optional<double> celsius;
        const auto setPoint = kitBiasSetPoint(session, context, &celsius);
        if (const int *code = std::get_if<int>(&setPoint)) {
            m_file.discard(); // a run that never began leaves no file
            return *code;
        }
        const CalibratedStart start = calibratedStart(m_options.calibration, m_options.params, celsius);
        if (start.refused) {
            std::fprintf(stderr, "evalkit: %s; nothing was sent\n", start.refused->c_str());
            m_file.discard();
            return exitcode::BadArguments;
        }
        return TrackRun(session, context, m_file, m_options).run(std::get<double>(setPoint));
    }

private:
    TrackOptions m_options;
    CompensationOptions m_model;
    CsvFile m_file;
};

} // namespace

std::unique_ptr<Command> makeTrackCommand() { return std::make_unique<TrackCommand>(); }
