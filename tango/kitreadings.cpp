/*
 * Turns one snapshot of the service into what clients see: a reading per attribute, the device's
 * state and its status sentence. Everything is computed from the snapshot and the time passed in,
 * and nothing is kept between calls. readingOf sends the kit's values through fromKit, so they
 * come back INVALID while the link or the status is missing, and it grades the temperature and the
 * TEC current against the alarm levels. stateOf takes those same readings into account for ALARM,
 * and statusOf then words the state it is given.
 */
#include "kitreadings.h"

#include "link/kitalarms.h"

#include <QStringList>
#include <cmath>
#include <optional>

namespace {

// Does not look at the value: NaN or an empty text would go out with the quality given. number and
// text below are the ways in that test first.
template <typename T>
Reading shown(T value, ReadingQuality quality = ReadingQuality::Valid)
{
    Reading reading;
    reading.value = std::move(value);
    reading.quality = quality;
    return reading;
}

Reading number(const std::optional<double> &value, ReadingQuality quality = ReadingQuality::Valid)
{
    // A missing value, NaN or infinity gives the default reading, and the quality asked for is
    // dropped: a set point that is unknown during a ramp is INVALID, not CHANGING.
    if (!value || !std::isfinite(*value))
        return {};
    return shown(*value, quality);
}

ReadingQuality qualityAt(KitAlarms::Level level)
{
    switch (level) {
    case KitAlarms::Level::Alarm: return ReadingQuality::Alarm;
    case KitAlarms::Level::Warning: return ReadingQuality::Warning;
    case KitAlarms::Level::Normal: break;
    }
    return ReadingQuality::Valid;
}

// value is what clients read, measure is what the levels judge; without a finite measure the value
// goes out ungraded. For the temperature the two differ: 27.3 °C with a set point of 25 °C is
// shown as 27.3 and graded by 2.3.
Reading leveled(const std::optional<double> &value, const std::optional<double> &measure, const KitAlarms::Levels &levels)
{
    if (!measure || !std::isfinite(*measure))
        return number(value);
    return number(value, qualityAt(KitAlarms::levelOf(*measure, levels)));
}

std::optional<double> deviation(const KitStatus &s)
{
    if (!s.temperature)
        return std::nullopt;
    return *s.temperature - s.temperatureSet;
}

Reading text(const QString &value)
{
    if (value.isEmpty())
        return {};
    return shown(value);
}

// A compensation parameter: the service's own, read and written as it is.
Reading parameter(double value)
{
    Reading reading = shown(value);
    reading.writeValue = value;
    return reading;
}

// The kit's values only while it is connected and has reported: never a
// stale value shown as valid.
bool kitRead(const KitSnapshot &snapshot)
{
    return snapshot.link == KitSnapshot::Link::Connected && snapshot.status;
}

// A reading of what the kit reports, made only while it can be read.
template <typename Read>
Reading fromKit(const KitSnapshot &snapshot, Read read)
{
    // read runs only after kitRead has found a status, so the functions passed in may use it
    // without a test of their own.
    return kitRead(snapshot) ? read(*snapshot.status) : Reading{};
}

Reading kitNumber(const KitSnapshot &snapshot, std::optional<double> KitStatus::*field)
{
    return fromKit(snapshot, [field](const KitStatus &s) { return number(s.*field); });
}

Reading kitFlag(const KitSnapshot &snapshot, bool KitStatus::*field)
{
    return fromKit(snapshot, [field](const KitStatus &s) { return shown(s.*field); });
}

// Firmware and serial number: the service keeps them, but they are the kit's.
Reading kitText(const KitSnapshot &snapshot, QString KitSnapshot::*field)
{
    // The lambda ignores the status: going through fromKit is what hides a text the service still
    // keeps while the kit is away.
    return fromKit(snapshot, [&snapshot, field](const KitStatus &) { return text(snapshot.*field); });
}

// After a stop, a step on its way may still land: changing until the kit
// confirmed it. Written: where the service takes it.
Reading vbiasSetpoint(const KitSnapshot &snapshot)
{
    return fromKit(snapshot, [&snapshot](const KitStatus &s) {
        const bool moves = snapshot.ramping || snapshot.setPointSettling;
        Reading reading = number(s.vbiasSet, moves ? ReadingQuality::Changing : ReadingQuality::Valid);
        if (std::isfinite(snapshot.vbiasTarget))
            reading.writeValue = snapshot.vbiasTarget;
        return reading;
    });
}

// The overvoltage the kit's set point gives now; written: the one
// compensation holds, which is the service's own.
Reading overvoltage(const KitSnapshot &snapshot)
{
    Reading reading = fromKit(snapshot, [&snapshot](const KitStatus &s) {
        // With the set point at 45 V and a breakdown voltage of 42.5 V this gives 2.5 V; if either
        // is unknown the reading is INVALID.
        const bool known = s.vbiasSet && std::isfinite(snapshot.breakdownVoltage);
        return number(known ? std::optional<double>(*s.vbiasSet - snapshot.breakdownVoltage) : std::nullopt,
                      snapshot.ramping ? ReadingQuality::Changing : ReadingQuality::Valid);
    });
    // Set outside fromKit, so the overvoltage that compensation holds can still be seen as the
    // write value while the kit is away and the reading itself is INVALID.
    reading.writeValue = snapshot.compensation.params.overvoltage;
    return reading;
}

QString calibrationLine(const KitSnapshot &snapshot)
{
    return snapshot.compensation.profile ? profileSummary(*snapshot.compensation.profile)
                                         : QStringLiteral("None loaded: the model is as its attributes were written.");
}

} // namespace

// Every attribute has its case and no default, so that an attribute added to
// EVALKIT_ATTRIBUTES without a reading is a -Wswitch warning (an error where
// warnings are) rather than one that reads INVALID. The service's own values
// (the rows' theServicesOwn) read valid whatever the link does; the kit's
// only through fromKit.
Reading readingOf(KitAttr attr, const KitSnapshot &snapshot)
{
    const CompensationParams &params = snapshot.compensation.params;
    switch (attr) {
    case KitAttr::VBias: return kitNumber(snapshot, &KitStatus::vbias);
    case KitAttr::VBiasSetpoint: return vbiasSetpoint(snapshot);
    case KitAttr::VAmpPlus: return kitNumber(snapshot, &KitStatus::vampPlus);
    case KitAttr::VAmpPlusSetpoint: return kitNumber(snapshot, &KitStatus::vampPlusSet);
    case KitAttr::VAmpMinus: return kitNumber(snapshot, &KitStatus::vampMinus);
    case KitAttr::VAmpMinusSetpoint: return kitNumber(snapshot, &KitStatus::vampMinusSet);
    case KitAttr::Temperature:
        return fromKit(snapshot, [](const KitStatus &s) {
            return leveled(s.temperature, deviation(s), KitAlarms::TEMPERATURE_DEVIATION);
        });
    case KitAttr::TemperatureSetpoint:
        return fromKit(snapshot, [](const KitStatus &s) { return number(s.temperatureSet); });
    case KitAttr::TecCurrent:
        return fromKit(snapshot, [](const KitStatus &s) {
            return leveled(s.tecCurrent, s.tecCurrent, KitAlarms::TEC_CURRENT);
        });
    case KitAttr::BiasOn: return kitFlag(snapshot, &KitStatus::biasOn);
    case KitAttr::AmpsOn: return kitFlag(snapshot, &KitStatus::ampsOn);
    case KitAttr::DarkMode: return kitFlag(snapshot, &KitStatus::darkMode);
    case KitAttr::TempOK: return kitFlag(snapshot, &KitStatus::tempOk);
    case KitAttr::LowPower: return kitFlag(snapshot, &KitStatus::lowPower);
    case KitAttr::AutoMode: return kitFlag(snapshot, &KitStatus::autoMode);
    case KitAttr::RampRate: return shown(snapshot.rampRate);
    case KitAttr::PowerFirmware: return kitText(snapshot, &KitSnapshot::powerFirmware);
    case KitAttr::TecFirmware: return kitText(snapshot, &KitSnapshot::tecFirmware);
    case KitAttr::KitSerialNumber: return kitText(snapshot, &KitSnapshot::kitSerialNumber);
    case KitAttr::Overvoltage: return overvoltage(snapshot);
    case KitAttr::Compensation: return shown(snapshot.compensation.on);
    case KitAttr::BreakdownVoltage:
        // The service's figure, but it follows the kit's temperature, so it is shown only while
        // the kit can be read; NaN reads INVALID.
        return fromKit(snapshot, [&snapshot](const KitStatus &) { return number(snapshot.breakdownVoltage); });
    case KitAttr::BreakdownVoltageRef: return parameter(params.breakdownRef);
    case KitAttr::ReferenceTemperature: return parameter(params.referenceTemp);
    case KitAttr::TempCoefficient: return parameter(iv::toMilli(params.k1VPerK));   // mV/K
    case KitAttr::TempCoefficient2: return parameter(iv::toMilli(params.k2VPerK2)); // mV/K²
    case KitAttr::MaxBias: return parameter(params.maxBias);
    case KitAttr::MaxExtrapolation: return parameter(params.maxExtrapolation);
    case KitAttr::TempLossOffDelay: return shown(snapshot.tempLossOffDelay);
    case KitAttr::Calibration: return shown(calibrationLine(snapshot));
    }
    return {}; // not an attribute of the list
}

namespace {

// Strictly longer than TEMP_NOT_OK_ALARM, and only with the bias supply on: switching it off ends
// this alarm even though TempOK is still false.
bool tempNotOkTooLong(const KitSnapshot &snapshot, std::chrono::steady_clock::time_point now)
{
    return snapshot.status && snapshot.status->biasOn && snapshot.tempNotOkSince &&
           now - *snapshot.tempNotOkSince > TEMP_NOT_OK_ALARM;
}

// Asks readingOf rather than the levels, so the state and the attribute's quality cannot disagree;
// an INVALID reading is no alarm.
bool inAlarm(const KitSnapshot &snapshot, KitAttr attr)
{
    return readingOf(attr, snapshot).quality == ReadingQuality::Alarm;
}

// The text alone is not enough: with the bias supply off, an interlock text that remains is still
// shown in Status but raises no alarm.
bool interlockUnderWay(const KitSnapshot &snapshot)
{
    return !snapshot.interlock.isEmpty() && snapshot.status && snapshot.status->biasOn;
}

// A jump of the temperature reading holds compensation until an operator
// or the readings end it: not a state to leave unseen.
bool heldAfterJump(const KitSnapshot &snapshot)
{
    return snapshot.compensation.on && snapshot.compensation.jumpHeldFrom.has_value();
}

// Each condition here has its sentence in alarmReasons; one added to this list alone would give
// ALARM without a reason.
bool alarmed(const KitSnapshot &snapshot, std::chrono::steady_clock::time_point now)
{
    return tempNotOkTooLong(snapshot, now) || interlockUnderWay(snapshot) || heldAfterJump(snapshot) ||
           inAlarm(snapshot, KitAttr::TecCurrent) || inAlarm(snapshot, KitAttr::Temperature);
}

// Why the state is ALARM, in one sentence.
QString alarmReasons(const KitSnapshot &snapshot, std::chrono::steady_clock::time_point now, const QString &where)
{
    QStringList reasons;
    // The status is used without a test, since stateOf gives ALARM only when there is one.
    const KitStatus &s = *snapshot.status;
    if (tempNotOkTooLong(snapshot, now)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *snapshot.tempNotOkSince).count();
        reasons << QStringLiteral("the bias supply is on and the temperature has not been OK for %1 s").arg(seconds);
    }
    if (interlockUnderWay(snapshot))
        reasons << QStringLiteral("the TempOK interlock is ramping the bias down to switch it off");
    if (heldAfterJump(snapshot))
        reasons << QStringLiteral("temperature compensation holds the bias set point after a jump of the "
                                  "temperature reading, until the readings are back near %1 \u00B0C (the last one "
                                  "it trusted) or Compensation is written again")
                       .arg(*snapshot.compensation.jumpHeldFrom, 0, 'f', 2);
    // ALARM quality comes only from a finite temperature with a finite deviation, so both
    // optionals hold a value here. 27.3 °C at a set point of 25 °C reads "the temperature 27.30 °C
    // is 2.3 K from its set point 25.00 °C".
    if (inAlarm(snapshot, KitAttr::Temperature))
        reasons << QStringLiteral("the temperature %1 \u00B0C is %2 K from its set point %3 \u00B0C")
                       .arg(*s.temperature, 0, 'f', 2)
                       .arg(std::abs(*deviation(s)), 0, 'f', 1)
                       .arg(s.temperatureSet, 0, 'f', 2);
    if (inAlarm(snapshot, KitAttr::TecCurrent))
        reasons << QStringLiteral("the TEC current %1 mA is at the controller's limit, so the temperature may not "
                                  "hold").arg(*s.tecCurrent, 0, 'f', 0);
    // The reasons start in lower case, as any of them may come first or follow a "; ", and where
    // brings its own "; ". Only the joined sentence gets a capital and a full stop.
    QString sentence = reasons.join(QStringLiteral("; ")) + where + QLatin1Char('.');
    sentence[0] = sentence[0].toUpper();
    return sentence;
}

} // namespace

// Ends without a full stop, because statusOf sets it inside a sentence of its own. The four texts
// go into a single arg() call, which fills the places in one pass, so a "%2" inside a profile's
// name stays as it is.
QString profileSummary(const SipmProfile &p)
{
    const auto orUnknown = [](const QString &text) { return text.isEmpty() ? QStringLiteral("unknown") : text; };
    // In ASCII: PyTango decodes a string attribute as Latin-1 and Status as
    // UTF-8, and both must read alike.
    QString line = QStringLiteral("%1 (made %2 on kit %3): %4")
                       .arg(p.name.isEmpty() ? QStringLiteral("unnamed") : p.name, orUnknown(p.createdUtc),
                            orUnknown(p.kitSerial), sipmProfileModelText(p, iv::TextStyle::Ascii));
    if (p.temperatureRange)
        line += QStringLiteral(", measured from %1 to %2 degC")
                    .arg(p.temperatureRange->min, 0, 'f', 2)
                    .arg(p.temperatureRange->max, 0, 'f', 2);
    // Taken, but said: a k1 outside the usual range is more often a slip than a SiPM's.
    if (!CompensationLimits::USUAL_COEFFICIENT.contains(iv::toMilli(p.model.k1VPerK)))
        line += QStringLiteral("; warning: k1 is far from any SiPM's (%1 to %2 mV/K)")
                    .arg(CompensationLimits::USUAL_COEFFICIENT.min)
                    .arg(CompensationLimits::USUAL_COEFFICIENT.max);
    return line;
}

// The order of the tests is the precedence: link, status, ALARM, MOVING, and only then the supply.
// The interlock's ramp down is therefore ALARM, not MOVING, and a ramp with the bias supply off is
// MOVING, not OFF.
KitState stateOf(const KitSnapshot &snapshot, std::chrono::steady_clock::time_point now)
{
    switch (snapshot.link) {
    case KitSnapshot::Link::Lost: return KitState::Fault;
    case KitSnapshot::Link::Connecting: return KitState::Init;
    case KitSnapshot::Link::Connected: break;
    }
    // Connected, but nothing reported yet. This has to come before the last line, which uses the
    // status without a test.
    if (!snapshot.status)
        return KitState::Init;
    if (alarmed(snapshot, now))
        return KitState::Alarm;
    if (snapshot.ramping || snapshot.setPointSettling)
        return KitState::Moving;
    return snapshot.status->biasOn ? KitState::On : KitState::Off;
}

// state has to be stateOf's for this snapshot and this now: the ALARM branch uses the status
// without a test, and an earlier now could drop the very reason that raised the alarm.
QString statusOf(const KitSnapshot &snapshot, KitState state, std::chrono::steady_clock::time_point now)
{
    const QString where =
        snapshot.portName.isEmpty() ? QString() : QStringLiteral("; the kit is on %1").arg(snapshot.portName);
    QString sentence;
    switch (state) {
    case KitState::Init:
        sentence = snapshot.reason.isEmpty() ? QStringLiteral("Connecting to the kit.")
                                             : QStringLiteral("Connecting to the kit: %1").arg(snapshot.reason);
        break;
    case KitState::Fault:
        sentence = snapshot.reason.isEmpty() ? QStringLiteral("The kit is not reachable; retrying.")
                                             : QStringLiteral("The kit is not reachable: %1").arg(snapshot.reason);
        break;
    case KitState::Alarm: sentence = alarmReasons(snapshot, now, where); break;
    case KitState::Moving:
        // A ramp is told before a set point still settling. A target of 30 V at 2 V/s reads "The
        // bias set point is ramping to 30 V at 2 V/s; the kit is on /dev/ttyUSB0."
        sentence = snapshot.ramping
                       ? QStringLiteral("The bias set point is ramping to %1 V at %2 V/s%3.")
                             .arg(snapshot.vbiasTarget).arg(snapshot.rampRate).arg(where)
                       : QStringLiteral("The ramp was stopped; the kit has yet to confirm where the bias set "
                                        "point holds%1.").arg(where);
        break;
    case KitState::On: sentence = QStringLiteral("The bias supply is on%1.").arg(where); break;
    case KitState::Off: sentence = QStringLiteral("The bias supply is off%1.").arg(where); break;
    }
    // writeProblem, like reason and interlock, is put in as it stands and has to bring its own
    // full stop; compensation's doing and the profile's summary get theirs here.
    if (!snapshot.writeProblem.isEmpty() && state != KitState::Fault && state != KitState::Init)
        sentence += QStringLiteral(" Last write: %1").arg(snapshot.writeProblem);
    if (!snapshot.interlock.isEmpty())
        sentence += QLatin1Char(' ') + snapshot.interlock;
    if (snapshot.compensation.on)
        sentence += QStringLiteral(" Temperature compensation %1.").arg(snapshot.compensation.doing);
    if (snapshot.compensation.profile)
        sentence += QStringLiteral(" Calibration in force: %1.").arg(profileSummary(*snapshot.compensation.profile));
    return sentence;
}
