#pragma once
#include <QString>

// One parsed reply to "PSQ?": the thirteen fields of the status line, each
// exactly as received, and the whole TEC line.
struct QuickStatus {
    QString VBias, VBiasExp, VAplus, VAplusExp, VAminus, VAminusExp;
    QString AmpsSupEn, BiasSupEn, LowPowerStat, TempOKStat, DarkModeStat, StartDefStat;
    QString AutoModeStat;
    QString TECStatus;
};
