#pragma once
// One quick status, parsed once: the texts exactly as the kit sent them (the
// panel shows these) beside the numbers and flags every program reads. The
// kit's Yes/No words, AutoMode's line ending, the TEC values and the number
// rules are read here and nowhere else.

#include "protocol.h"
#include "quickstatus.h"

#include <QString>
#include <QStringView>
#include <optional>

// The kit's words for a state. A supply (and LowPower, TempOK) is on only at
// exactly "Yes"; DarkMode and 'Auto'-mode are on at anything but "No". An
// unexpected word falls to the other side and is no failure.
bool yesWord(QStringView word);
bool notNoWord(QStringView word);

// A number as a measurement: empty unless finite. The kit's "nan" and "inf"
// read as numbers (the panel shows them) but measure nothing.
std::optional<double> finiteValue(std::optional<double> value);

// The status line's flags by the kit's words.
struct StatusFlags {
    bool ampsOn = false, biasOn = false, lowPower = false, tempOk = false, darkMode = false, autoMode = false;
};
StatusFlags readStatusFlags(const QuickStatus &status);

// The TEC values in the order the panel draws them, each taken only when the
// one before it was: a display of a failed exchange draws what came before.
struct TecValues {
    std::optional<QString> temperature;
    std::optional<TecTempExp> setTemperature; // its word, and the word read as a number
    std::optional<QString> current;
};
TecValues readTecValues(const QString &tecStatus);

struct KitStatus {
    QuickStatus raw;

    // The TEC's words as the panel shows them.
    QString temperatureText;    // measured temperature
    QString temperatureSetText; // set temperature
    QString tecCurrentText;

    // A value that does not read as a number is empty.
    std::optional<double> vbias, vbiasSet, vampPlus, vampPlusSet, vampMinus, vampMinusSet;
    std::optional<double> temperature, tecCurrent;
    double temperatureSet = 0.0; // always reads: a status whose set temperature does not is refused

    bool ampsOn = false, biasOn = false, lowPower = false, tempOk = false, darkMode = false, autoMode = false;

    // The VBias set point is still on its way to the one asked (a device
    // ramps each set point written at its own rate): it reads, but confirms
    // nothing yet. A kit on its port takes a set point at once.
    bool vbiasSetMoving = false;
    // The TEC set point read may be one from before the last one written (a
    // device reads its kit in turn): it confirms nothing yet, and neither
    // does the TempOK beside it.
    bool temperatureSetStale = false;
};

// Empty when a TEC value cannot be taken (missing piece, or a set
// temperature that does not read as a number): the exchange fails.
std::optional<KitStatus> readKitStatus(const QuickStatus &status);
