// evalkit track: holds the SiPM's overvoltage while its temperature moves.
// Each reading's temperature gives Vbd(T) by the compensation model; a
// target that moved by the dead-band goes to the one confirmed ramp, which
// steps the bias set point there between readings. The set point is never
// switched on and stays where it is at the end.
#include "biasrampcommand.h"
#include "commandlist.h"
#include "compensation.h"
#include "calibrationoption.h"
#include "compensationoptions.h"
#include "exitcode.h"
#include "interrupt.h"
#include "kitcommand.h"
#include "numberarguments.h"
#include "options.h"
#include "rampdriver.h"
#include "templossoff.h"
#include "rowlog.h"
#include "trackrow.h"
#include "utctime.h"
#include "volts.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A reading this much older than two intervals counts as stale (an exchange
// takes some time itself).
constexpr double MIN_STALE_SECONDS = 1.0;
// When rounding leaves no grid step due yet, look again this much later.
constexpr auto RAMP_RECHECK = std::chrono::milliseconds(10);

// The steady clock as a plain number of seconds, the form the ramp and the compensation input
// take; fromSeconds() turns it back.
double seconds(Clock::time_point at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

Clock::time_point fromSeconds(double s)
{
    // The cast cuts off fractions of a clock tick, so the result can lie slightly before the time
    // asked for.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
}

std::string volts(double value) { return sweep::volts(value).toStdString(); }

// Parsing fills this through the references TrackCommand::add() hands out, and TrackRun keeps a
// reference to it, so it must outlive both.
struct TrackOptions {
    RowLogOptions log;
    CompensationParams params;
    double maxRate = 1.0;
    double confirmSeconds = confirmBoundSeconds();
    CalibrationOption calibration;
};

// One tracking run, a single loop that takes turns between readings and ramp steps. read() turns a
// temperature into the ramp's target and step() sends one set point on the way there; they share
// m_ramp, which knows the position as long as read-backs succeed. The session, context and options
// are held by reference and must outlive the run.
class TrackRun {
public:
    TrackRun(KitSession &session, const RunContext &context, CsvFile &file, const TrackOptions &options)
        : m_session(session), m_context(context), m_options(options), m_log(file, options.log, context),
          m_ramp(options.maxRate),
          m_send(sessionRampSender(session, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::duration<double>(options.confirmSeconds)))),
          m_interlock(options.log.offAfterTempLossSeconds, options.maxRate, options.confirmSeconds)
    {
    }

    // From the set point the kit reports at the start.
    int run(double setPoint);

private:
    // read() and step() return an exit code when the run must end, and nothing when it goes on.
    std::optional<int> read();
    std::optional<int> step(double setPoint);
    int stopped(int code);
    std::string staysAt() const;

    KitSession &m_session;
    const RunContext &m_context;
    const TrackOptions &m_options;
    RowLog m_log;
    BiasRamp m_ramp;
    RampSender m_send;
    TempLossOff m_interlock;
    // Until then read() passes compensationStep no set point, as the ramp has only the kit's
    // starting position and no compensated target.
    bool m_targetKnown = false;          // a reading has set the ramp's target
    // The last set point that went out, confirmed or not; each row carries it, and it is empty
    // before the first step.
    std::optional<double> m_lastSent;
    std::optional<TemperatureSample> m_previous; // the last reading compensation accepted
    // Empty before the first reading, which therefore never prints a note about a change.
    QString m_lastAction;
};

int TrackRun::run(double setPoint)
{
    const auto start = std::chrono::system_clock::now();
    // The ramp starts from what the kit reports and holds there, so nothing is sent until a
    // reading has given a target.
    m_ramp.setPosition(setPoint);
    m_ramp.hold();
    auto preamble = trackPreamble(m_context.kit, start, m_options.params, m_options.maxRate);
    for (const auto &line : calibrationComments(m_options.calibration))
        preamble.push_back(line);
    // Written before the loop, so a file that cannot take its header ends the run before any
    // reading or step.
    if (!m_log.writeStart(preamble, trackColumns()))
        return m_log.writeFailed();

    // The first Ctrl-C lets the exchange under way finish (a reading and its
    // row, or a step and its read-back); a second one cuts it short. The
    // pauses of a step's read-back are the kit's, not cut by the first.
    m_session.port().setStopFlag(&abortRequested());
    m_session.setPause([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    ReadingGrid grid(m_options.log);
    auto nextReading = grid.start();
    for (;;) {
        // Checked on each pass, so no new reading or step starts once Ctrl-C has been seen.
        if (interrupted())
            return stopped(exitcode::Interrupted);
        auto now = Clock::now();
        if (grid.ended(now))
            return stopped(exitcode::Done);
        // A reading goes before a step when both are due, so the step follows the newest target.
        if (now >= nextReading) {
            if (const auto code = read())
                return *code;
            now = Clock::now();
            // The clock is read again because the exchange took time, and the next reading is
            // planned from its end.
            nextReading = grid.advance(now);
            continue;
        }
        if (const auto due = m_ramp.stepDue(seconds(now))) {
            if (const auto code = step(*due))
                return *code;
            // Back to the top after a single step, so that a long ramp holds up neither the
            // readings nor Ctrl-C.
            continue;
        }
        auto wakeAt = nextReading;
        // The lower bound keeps the loop from spinning when the step time has come but stepDue()
        // still gives nothing. A step 3 ms away is looked at after 10 ms, while a reading 5 ms
        // away still wakes the loop at 5 ms.
        if (m_ramp.moving())
            wakeAt = std::min(wakeAt, std::max(fromSeconds(m_ramp.nextStepAt()), now + RAMP_RECHECK));
        if (waitUnlessInterrupted(wakeAt - now))
            return stopped(exitcode::Interrupted);
    }
}

// One reading: its row, and the target compensation makes of it.
std::optional<int> TrackRun::read()
{
    // The row needs wall-clock time; ages are taken from the steady clock, which does not jump
    // when the system time is set.
    const auto time = std::chrono::system_clock::now();
    const double readAt = seconds(Clock::now());
    const KitSession::Status result = m_session.quickStatus();
    if (!result.ok() || !result.kit) {
        // The log decides whether a failed exchange ends the run. An interrupt goes through
        // stopped() so that the message says where the set point stays; without a code the next
        // reading tries again.
        if (const auto code = m_log.exchangeFailed(m_session, result, time))
            return *code == exitcode::Interrupted ? stopped(*code) : *code;
        return std::nullopt;
    }
    const KitStatus &kit = *result.kit;
    if (!m_ramp.position()) // after a step whose read-back failed
        m_ramp.setPosition(kit.vbiasSet);

    CompensationInput input;
    input.temperature = kit.temperature;
    input.readAt = readAt;
    input.now = seconds(Clock::now());
    // An interval of 5 s gives 10 s; one of 0.2 s would give 0.4 s, so the minimum of 1 s applies.
    input.staleAfter = std::max(2.0 * m_options.log.intervalSeconds, MIN_STALE_SECONDS);
    input.previous = m_previous;
    // The target and not the position, which lags behind it during a ramp.
    if (m_targetKnown)
        input.setPoint = m_ramp.target();
    const CompensationStep step = compensationStep(m_options.params, input);
    // A refused temperature does not replace the last accepted one, so the next reading is still
    // given that one as its previous sample.
    if (step.accepted())
        m_previous = TemperatureSample{step.temperature, readAt};
    // Any other outcome leaves the ramp's target as it was.
    if (step.outcome == CompensationStep::Outcome::Follow) {
        m_ramp.setTarget(step.target);
        m_targetKnown = true;
    }

    const TrackRow row{time, kit, step, m_lastSent, m_ramp.position()};
    // Written before the interlock check, so the reading that ends a run is in the log too.
    if (!m_log.writeRow(trackFields(row), m_log.jsonLines() ? withCalibration(m_options.calibration, trackJson(row)) : std::string()))
        return m_log.writeFailed();
    std::string why;
    if (const auto code = m_interlock.check(m_session, m_context, kit, m_log.progress(), why))
        return m_log.fail(*code, why);
    // A change between following and holding (or clamping) is worth a line.
    const QString action = compensationAction(step);
    // "unchanged" counts as following; otherwise a target moving in and out of the dead-band would
    // print a note each time.
    const auto kind = [](const QString &a) { return a == u"unchanged" ? QStringLiteral("followed") : a; };
    const QString described = describeCompensation(m_options.params, step);
    if (!m_context.quiet && kind(action) != kind(m_lastAction) && !m_lastAction.isEmpty())
        m_log.progress().note("evalkit: " + utcText(time) + ": " + described.toStdString());
    m_lastAction = action;
    if (m_log.progress().due())
        m_log.progress().update(std::to_string(m_log.rows()) + " rows, " + described.toStdString());
    return std::nullopt;
}

// One step of the ramp, confirmed by read-back before anything else goes out.
std::optional<int> TrackRun::step(double setPoint)
{
    // Taken before the send, because waiting for the read-back can last up to the confirm
    // time-out.
    const double sentAt = seconds(Clock::now());
    const RampStepResult result = m_send(setPoint);
    // Recorded before the outcome is looked at, since the ramp must know of failed steps too:
    // read() takes the kit's reported set point when no position is left.
    m_ramp.record(setPoint, result, sentAt);
    if (result.sent)
        m_lastSent = setPoint;
    const KitCommand command = KitCommand::setVBias(setPoint);
    const std::string sent = command.bytes().trimmed().toStdString();
    switch (result.outcome) {
    case RampStepResult::Outcome::Confirmed:
        return std::nullopt;
    case RampStepResult::Outcome::NotTaken:
        // The kit answered but still reports another set point, so the run ends here instead of
        // sending further steps.
        return m_log.fail(exitcode::NotTaken, "the kit did not take " + sent + ": it still reports "
                                                  + command.reported(*result.last).toStdString()
                                                  + "; tracking ended" + staysAt());
    case RampStepResult::Outcome::LinkFailed:
    case RampStepResult::Outcome::Aborted:
        break;
    }
    // Asked before the link is blamed, because a second Ctrl-C cuts the exchange short and that
    // also shows up as a failed step.
    if (interrupted())
        return stopped(exitcode::Interrupted);
    if (result.failure.portFailed || m_session.portFailed())
        return m_log.fail(exitcode::LinkLost, "link lost on " + m_context.kit.portName.toStdString() + " while "
                                                  + sent + " went out; the bias set point is that or the one "
                                                           "before it; check the kit's USB cable");
    // The port works: where the kit holds shows in the next reading.
    m_log.progress().note("evalkit: " + utcText(std::chrono::system_clock::now()) + ": " + sent
                          + " went out, but its read-back could not be used; the next reading shows where the kit "
                            "holds");
    // The run goes on, and the next usable reading gives the ramp its position again.
    return std::nullopt;
}

// The ending shared by the messages of stopped() and of a step the kit did not take. It names a
// voltage only while the ramp knows its position, which a failed read-back takes away.
std::string TrackRun::staysAt() const
{
    const std::string off = " (evalkit off brings it to 0 V)";
    if (const auto position = m_ramp.position())
        return "; the bias set point stays at " + volts(*position) + off;
    return "; the bias set point stays where the kit last reported it" + off;
}

// The way out for a run that reached its end or was interrupted; only the latter adds "; stopped".
int TrackRun::stopped(int code)
{
    return m_log.finish(code, (code == exitcode::Interrupted ? "; stopped" : "") + staysAt());
}

// The track command from its options to its run. add() ties the options to m_options, finish()
// checks them together, and prepare() opens the output file, which must be done before run()
// because TrackRun writes to it. Where run() ends before tracking begins, it discards that file.
class TrackCommand : public Command {
public:
    const char *name() const override { return "track"; }

    CLI::App *add(CLI::App &app) override
    {
        CLI::App *sub = addSubcommand(
            app, name(),
            "hold the overvoltage while the temperature moves: the bias set point follows Vbd(T) + Vov, "
            "Vbd(T) = Vbd + k1 (T - T0) + k2 (T - T0)^2, through the confirmed ramp; a row per reading",
            "  evalkit track --overvoltage 3 --vbd 24.5 --at 25 --coefficient 54 track.csv\n"
            "  evalkit track --overvoltage 3 --vbd 24.5 --at 25 --coefficient 54 --max-bias 30 --format jsonl\n\n"
            "Each reading's temperature gives the target; a target that moved by 0.01 V or more is ramped to\n"
            "at --max-rate, every step confirmed. A temperature that is missing, implausible or jumps faster than\n"
            "a TEC moves holds the set point, and the row says why. Ctrl-C or the end of --duration leaves the\n"
            "set point where it is (evalkit off brings it to 0 V); the bias supply is never switched.");
        // The option handles are kept because finish() needs them to apply a calibration and to
        // name missing options.
        m_model = addCompensationOptions(*sub, m_options.params, OvervoltageOption::Included);
        m_model.overvoltage->required(); // the model: its options, or --calibration
        addCalibrationOption(*sub, m_options.calibration);
        addNumber(
            *sub, "--max-rate", m_options.maxRate,
            [](const std::string &t) { return numberInRange(t, RAMP_RATE_RANGE); },
            "the set point never moves faster (default 1 V/s; 0.01 to 10)")
            ->type_name("V/s");
        // Zero is refused here, as it would leave the kit no time to report a step.
        addNumber(
            *sub, "--confirm-timeout", m_options.confirmSeconds,
            [](const std::string &t) { return secondsNumber(t, "--confirm-timeout", Zero::Refused); },
            "how long the kit may take to report each step (default " + confirmBoundText() + "); then exit 5")
            ->type_name("S");
        addRowLogOptions(*sub, m_options.log, false);
        return sub;
    }

    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &) override
    {
        // The calibration comes first because it can fill in the model. Missing options matter
        // only without a profile, and the last check then sees the values that will really be
        // used.
        if (const auto refused = applyCalibration(m_options.calibration, m_model, m_options.params))
            return refused;
        if (!m_options.calibration.profile)
            if (const auto missing = missingCompensationOptions(m_model, "track"))
                return missing;
        if (const auto problem = compensationParamsProblem(m_options.params))
            return problem->toStdString();
        return std::nullopt;
    }

    bool wantsUsbSerial() const override { return true; }
    std::string prepare() override { return openRowLog(m_options.log, m_file); }
    void abandon() override { m_file.discard(); }
    int run(KitSession &session, const RunContext &context) override
    {
        // Compared before the set point is read, so a calibration that does not fit this kit ends
        // the run with nothing sent.
        if (const auto refused = calibrationKitProblem(m_options.calibration, context.kit)) {
            std::fprintf(stderr, "evalkit: %s; nothing was sent\n", refused->c_str());
            m_file.discard();
            return exitcode::BadArguments;
        }
        for (const auto &winner : m_options.calibration.winners)
            std::fprintf(stderr, "evalkit: %s given beside --calibration wins\n", winner.c_str());
        const auto setPoint = kitBiasSetPoint(session, context);
        // The result holds either an exit code or the set point in volts; only the latter starts a
        // run.
        if (const int *code = std::get_if<int>(&setPoint)) {
            m_file.discard(); // a run that never began leaves no file
            return *code;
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
