#pragma once
// The kit's line protocol as pure functions over bytes and texts. A failure
// is an empty optional; the caller fails its whole exchange.

#include "quickstatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace cmd {
inline constexpr char PowerVersion[] = "PV?";
inline constexpr char TecVersion[] = "1:v?";
inline constexpr char QuickStatusQuery[] = "PSQ?";
inline constexpr char SetVBias[] = "PVB ";
inline constexpr char BiasEnable[] = "PBE ";
inline constexpr char AmpsEnable[] = "PAE ";
inline constexpr char DarkMode[] = "PDM ";
inline constexpr char SetTemperature[] = "1:ST ";
} // namespace cmd

inline constexpr char POWER_BOARD_ID[] = "NIVOR-PWR";
inline constexpr char TEC_BOARD_ID[] = "NIVOR-CTL";

// Command text (with its blank where it takes an argument) plus argument plus
// exactly one line feed.
QByteArray buildCommand(const char *command, const QByteArray &argument = {});

// Strict UTF-8: malformed or cut sequences fail; nothing is replaced.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

// Cuts at every separator from the left; empty pieces are kept.
QList<QStringView> splitAt(QStringView text, QStringView separator);

// First run of non-white-space characters (Unicode white space), if any.
std::optional<QStringView> firstWord(QStringView text);

bool hasIdentity(const QString &identityLine, const char *boardId);

// Piece 1 at ": " less its last character.
std::optional<QString> versionValue(const QByteArray &line);

// Thirteen pieces, or twelve with AutoModeStat "No"; TECStatus is left empty.
std::optional<QuickStatus> parseStatusLine(const QByteArray &line);

std::optional<QString> decodeTecLine(const QByteArray &line);

std::optional<QString> takeTecTemp(const QString &tecStatus);
std::optional<QString> takeTecCurrent(const QString &tecStatus);

struct TecTempExp {
    QString word;
    double value;
};
std::optional<TecTempExp> takeTecTempExp(const QString &tecStatus);

// The reply lines an exchange waits for, told apart by their shape alone.
enum class ReplyLine {
    Status,        // thirteen (or twelve) fields at "; "
    Tec,           // pieces at ": "
    PowerIdentity, // names NIVOR-PWR
    TecIdentity,   // names NIVOR-CTL
};

// A whole line (ended by its line feed) that does not have the shape of the
// line awaited: a late answer to an earlier command ("OK"), or the rest of
// an earlier reply. Bytes cut off by the read time-out are never stray.
bool isStrayLine(const QByteArray &line, ReplyLine awaited);
