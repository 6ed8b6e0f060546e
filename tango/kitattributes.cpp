/*
 * Holds the constant table that ties each attribute to its shape for clients and to the service
 * call that carries out its write. A row starts from number, flag or text and is refined by
 * AttributeRow's builders, each of which returns a changed copy, so the compiler makes the whole
 * table. Writes go through small function templates whose instances are plain function pointers;
 * the refusal they return, or nothing, is the service's own. Static checks hold the table to the
 * order of KitAttr, on which attributeRow's indexing rests, and its rows to their kinds.
 */
#include "kitattributes.h"

#include "service/kitservice.h"

namespace {

using Memorized = AttributeRow::Memorized;

// A write the service takes as it is.
template <auto set>
std::optional<QString> call(KitService &service, double value)
{
    // set is a template argument, not a parameter, so each service method gets a function of its
    // own with the signature WriteNumber asks for, and the row has no object to keep.
    return (service.*set)(value);
}

// The bool parameter makes the row's writes() choose the WriteFlag overload, so a flag's write
// cannot land in writeNumber.
template <auto set>
std::optional<QString> callFlag(KitService &service, bool value)
{
    return (service.*set)(value);
}

// A compensation parameter changed alone; the others as the service has them.
template <double CompensationParams::*field>
std::optional<QString> parameter(KitService &service, double value)
{
    // Copies the whole set from the latest snapshot, changes one field and hands the set back, so
    // the other fields go out with the values that snapshot had.
    CompensationParams params = service.latest()->compensation.params;
    params.*field = value;
    return service.setCompensationParams(params);
}

// The same for a coefficient, written in mV/K (mV/K²) and kept in V/K.
template <double CompensationParams::*field>
std::optional<QString> milliParameter(KitService &service, double milli)
{
    // A client's 21.5 mV/K reaches the service as 0.0215 V/K, and readingOf turns it back with
    // toMilli. The two conversions have to stay a pair, or a value written would read back
    // changed.
    return parameter<field>(service, iv::fromMilli(milli));
}

// Its name is the one in EVALKIT_ATTRIBUTES.
constexpr AttributeRow row(KitAttr attr, AttrKind kind, const char *description)
{
    AttributeRow row;
    row.attr = attr;
    // The enum and the names are expanded from the same list, so the enumerator's number is the
    // name's index: VBiasSetpoint is 1 and takes KIT_ATTR_NAMES[1].
    row.name = KIT_ATTR_NAMES[static_cast<int>(attr)];
    row.kind = kind;
    row.description = description;
    return row;
}

// A number changes by 0.01 unless its row says otherwise.
constexpr AttributeRow number(KitAttr attr, const char *unit, const char *format, const char *description)
{
    // Both criteria are set first, so an events() further along the chain replaces them: VBias
    // ends with "0.01" for events and "0.05" for the archive, VBiasSetpoint keeps "0.01" for both.
    AttributeRow number = row(attr, AttrKind::Number, description).events("0.01", "0.01");
    number.unit = unit;
    number.format = format;
    return number;
}

// Flags and texts get no change criteria: absChange and archiveAbsChange stay null, which whoever
// uses a row has to allow for.
constexpr AttributeRow flag(KitAttr attr, const char *description)
{
    return row(attr, AttrKind::Flag, description);
}

constexpr AttributeRow text(KitAttr attr, const char *description)
{
    AttributeRow text = row(attr, AttrKind::Text, description);
    text.format = "%s";
    return text;
}

using A = KitAttr;

// within and alarmsAt store the address of the limits, not a copy, which a constexpr table accepts
// only for objects with static storage. The array's size alone would not catch a missing row: the
// end would be filled with default rows, whose attr is VBias, and it is rowsInOrder that stops the
// build on those.
constexpr std::array<AttributeRow, KIT_ATTR_COUNT> ROWS = {{
    number(A::VBias, "V", "%.3f", "Bias voltage, measured by the power board.").events("0.01", "0.05"),
    number(A::VBiasSetpoint, "V", "%.3f",
           "Bias set point as the kit reports it. A write ramps it to the new value at RampRate; "
           "quality CHANGING while it ramps.")
        .writes(call<&KitService::setVBias>).within(KitLimits::VBIAS),
    number(A::VAmpPlus, "V", "%.3f", "Positive amplifier supply, measured.").events("0.01", "0.05"),
    number(A::VAmpPlusSetpoint, "V", "%.3f", "Positive amplifier supply the kit expects."),
    number(A::VAmpMinus, "V", "%.3f", "Negative amplifier supply, measured.").events("0.01", "0.05"),
    number(A::VAmpMinusSetpoint, "V", "%.3f", "Negative amplifier supply the kit expects."),
    // Its levels follow the set point, so its quality is the device's to give, not Tango's.
    number(A::Temperature, "°C", "%.2f", "SiPM temperature, measured by the TEC controller.")
        .events("0.01", "0.1"),
    number(A::TemperatureSetpoint, "°C", "%.2f",
           "Temperature the TEC controller regulates to.")
        .writes(call<&KitService::setTemperature>).within(KitLimits::TEMPERATURE),
    number(A::TecCurrent, "mA", "%.1f", "Current through the thermoelectric cooler.")
        .events("1", "10").alarmsAt(KitAlarms::TEC_CURRENT),
    flag(A::BiasOn, "Bias supply on. Writing true is the On command.")
        .writes(callFlag<&KitService::setBiasOn>),
    flag(A::AmpsOn, "Amplifier supplies on.").writes(callFlag<&KitService::setAmpsOn>),
    flag(A::DarkMode, "DarkMode: the kit's LEDs off.").writes(callFlag<&KitService::setDarkMode>),
    flag(A::TempOK, "The temperature is within the TEC controller's band around its set point."),
    flag(A::LowPower, "The power board runs in its low-power mode."),
    flag(A::AutoMode, "The power board's 'Auto' mode."),
    number(A::RampRate, "V/s", "%.2f", "Rate at which the bias set point moves to a new value.")
        .writes(call<&KitService::setRampRate>).theServicesOwn().within(KitLimits::RAMP_RATE)
        .kept(Memorized::WrittenAgain),
    text(A::PowerFirmware, "The power board's firmware, as it reports it."),
    text(A::TecFirmware, "The TEC controller's firmware, as it reports it."),
    text(A::KitSerialNumber, "USB serial number of the kit's bridge."),
    // Memorized, but not written back at the start, where a write would
    // switch compensation on: the device reads the value kept itself.
    number(A::Overvoltage, "V", "%.3f",
           "Overvoltage: the bias set point minus BreakdownVoltage. A write is the overvoltage temperature "
           "compensation holds, and switches it on.")
        .writes(call<&KitService::setOvervoltage>).theServicesOwn().within(CompensationLimits::OVERVOLTAGE)
        .kept(Memorized::Kept),
    flag(A::Compensation,
         "Temperature compensation: the bias set point follows BreakdownVoltage + Overvoltage through the "
         "ramp as the temperature moves. Off leaves the set point where it is; a VBiasSetpoint write, Stop "
         "and Off switch it off. It never switches the bias supply on.")
        .writes(callFlag<&KitService::setCompensation>).theServicesOwn(),
    number(A::BreakdownVoltage, "V", "%.3f",
           "Breakdown voltage at the temperature now: BreakdownVoltageRef + TempCoefficient (T - "
           "ReferenceTemperature) + TempCoefficient2 (T - ReferenceTemperature)^2."),
    number(A::BreakdownVoltageRef, "V", "%.3f", "Breakdown voltage at ReferenceTemperature.")
        .writes(parameter<&CompensationParams::breakdownRef>).theServicesOwn()
        .within(CompensationLimits::BREAKDOWN_REF).kept(Memorized::WrittenAgain),
    number(A::ReferenceTemperature, "°C", "%.2f",
           "Temperature at which BreakdownVoltageRef was measured.")
        .writes(parameter<&CompensationParams::referenceTemp>).theServicesOwn()
        .within(CompensationLimits::REFERENCE_TEMP).kept(Memorized::WrittenAgain),
    number(A::TempCoefficient, "mV/K", "%.2f",
           "Rise of the breakdown voltage per kelvin (from two breakdown measurements: dVbd / dT).")
        .writes(milliParameter<&CompensationParams::k1VPerK>).theServicesOwn()
        .within(CompensationLimits::COEFFICIENT).kept(Memorized::WrittenAgain),
    number(A::TempCoefficient2, "mV/K²", "%.3f",
           "Quadratic term of the breakdown voltage's rise; 0 for most SiPMs.")
        .writes(milliParameter<&CompensationParams::k2VPerK2>).theServicesOwn()
        .within(CompensationLimits::COEFFICIENT2).kept(Memorized::WrittenAgain),
    number(A::MaxBias, "V", "%.2f", "Ceiling of the bias set point compensation asks for (at most 50 V).")
        .writes(parameter<&CompensationParams::maxBias>).theServicesOwn()
        .within(CompensationLimits::MAX_BIAS).kept(Memorized::WrittenAgain),
    number(A::MaxExtrapolation, "K", "%.1f",
           "How far beyond the temperatures the loaded calibration was measured over compensation follows its "
           "model; further, the bias set point holds and Status says so. Without a calibration: unused.")
        .writes(parameter<&CompensationParams::maxExtrapolation>).theServicesOwn()
        .within(CompensationLimits::MAX_EXTRAPOLATION).kept(Memorized::WrittenAgain),
    number(A::TempLossOffDelay, "s", "%.0f",
           "The TempOK interlock: when TempOK has been false this long with the bias supply on, the device "
           "carries out Off (ramp to 0 V, bias supply off) and Status says why and when. 0: never. Nothing "
           "switches the bias back on.")
        .writes(call<&KitService::setTempLossOffDelay>).theServicesOwn()
        .within(KitServiceLimits::TEMP_LOSS_OFF_DELAY).kept(Memorized::WrittenAgain),
    text(A::Calibration,
         "The SiPM profile whose model BreakdownVoltageRef, ReferenceTemperature, TempCoefficient and "
         "TempCoefficient2 hold: its name, when and on which kit it was made, and k1 with its sigma. Set by "
         "LoadCalibration; a model attribute written since ends it.")
        .theServicesOwn(),
}};

// Every attribute in EVALKIT_ATTRIBUTES has its row, at its place.
constexpr bool rowsInOrder()
{
    // With BiasOn (9) and AmpsOn (10) swapped, ROWS[9].attr would be 10 and the build would stop;
    // otherwise attributeRow(BiasOn) would hand out the amplifiers' write.
    for (int i = 0; i < KIT_ATTR_COUNT; ++i)
        if (static_cast<int>(ROWS[i].attr) != i)
            return false;
    return true;
}
static_assert(rowsInOrder(), "one row per attribute of EVALKIT_ATTRIBUTES, in its order");

// Each row has its description; a write and the alarm levels fit the kind;
// only what is written is memorized.
constexpr bool rowsFitTheirKinds()
{
    for (const AttributeRow &row : ROWS) {
        // row() fills the name itself but takes the description as given, so the description is
        // the one to test.
        if (!row.description)
            return false;
        // All three deal in doubles: on a flag or a text, a range or a level would have nothing to
        // be compared with.
        if ((row.writeNumber || row.alarms || row.range) && row.kind != AttrKind::Number)
            return false;
        if (row.writeFlag && row.kind != AttrKind::Flag)
            return false;
        // Without a write there is no client's value to keep, so a read-only row such as
        // BreakdownVoltage has to stay Memorized::No.
        if (row.memorized != Memorized::No && !row.writable())
            return false;
    }
    return true;
}
// Under AddressSanitizer with UBSan, comparing a function's address with null
// is no constant expression; the ordinary build makes this check.
#ifndef __SANITIZE_ADDRESS__
static_assert(rowsFitTheirKinds(), "each row described, each write and level fitting its kind");
#endif

} // namespace

const std::array<AttributeRow, KIT_ATTR_COUNT> &attributeRows() { return ROWS; }

// The enumerator is the index, with no range test, so a number cast to KitAttr must lie from 0 to
// KIT_ATTR_COUNT - 1.
const AttributeRow &attributeRow(KitAttr attr) { return ROWS[static_cast<std::size_t>(attr)]; }
