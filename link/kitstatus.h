#pragma once
// One quick status, parsed once: the texts exactly as the kit sent them (the
// panel shows these) beside the numbers and flags every program reads.

#include "quickstatus.h"

#include <QString>
#include <QStringView>
#include <optional>

// The kit's words for a state. A supply (and LowPower, TempOK) is on only at
// exactly "Yes"; DarkMode and 'Auto'-mode are on at anything but "No". An
// unexpected word falls to the other side and is no failure.
bool yesWord(QStringView word);
bool notNoWord(QStringView word);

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
};

// Empty when a TEC value cannot be taken (missing piece, or a set
// temperature that does not read as a number): the exchange fails.
std::optional<KitStatus> readKitStatus(const QuickStatus &status);
