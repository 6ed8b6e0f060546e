/*
 * Builds the command bytes for the kit and takes its reply lines apart. Reply bytes pass through
 * decodeUtf8 first, and the text is then cut at "; " for the status line or at ": " for version
 * and TEC lines. The pieces are views into the decoded text and become strings of their own only
 * when a result is returned. isStrayLine runs the same parsers to tell whether a line can be the
 * awaited answer, so a change to what they accept also changes which lines count as stray.
 */
#include "protocol.h"

#include "numbers.h"

#include <QStringDecoder>

QByteArray buildCommand(const char *command, const QByteArray &argument)
{
    // "PVB " with "1.5" gives "PVB 1.5\n"; the blank comes from the command text, none is added
    // here.
    return QByteArray(command) + argument + '\n';
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut at the end an error; the initial BOM is
    // kept so the text is exactly what was sent.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The views point into text, which must outlive them. The separator must not be empty, or start
// would never advance.
QList<QStringView> splitAt(QStringView text, QStringView separator)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0)
            break;
        pieces.append(text.mid(start, at - start));
        start = at + separator.size();
    }
    // The rest after the last separator is always added, so the list is never empty; "a; ; b" cut
    // at "; " gives "a", "" and "b".
    pieces.append(text.mid(start));
    return pieces;
}

std::optional<QStringView> firstWord(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && text[begin].isSpace())
        ++begin;
    qsizetype end = begin;
    while (end < text.size() && !text[end].isSpace())
        ++end;
    if (end == begin)
        return std::nullopt;
    return text.mid(begin, end - begin);
}

bool hasIdentity(const QString &identityLine, const char *boardId)
{
    // The id may stand anywhere in the line, but its case must match.
    return identityLine.contains(QLatin1String(boardId), Qt::CaseSensitive);
}

std::optional<QString> versionValue(const QByteArray &line)
{
    const auto text = decodeUtf8(line);
    if (!text)
        return std::nullopt;
    const auto pieces = splitAt(*text, u": ");
    if (pieces.size() < 2)
        return std::nullopt;
    // The last character, not the last UTF-16 unit: a character outside the
    // Basic Multilingual Plane is a surrogate pair.
    QStringView value = pieces[1];
    // "X: 1.2\n" has the piece "1.2\n", which loses its line feed and leaves "1.2".
    if (value.size() >= 2 && value.back().isLowSurrogate() && value[value.size() - 2].isHighSurrogate())
        value.chop(2);
    else if (!value.isEmpty())
        value.chop(1);
    return value.toString();
}

std::optional<QuickStatus> parseStatusLine(const QByteArray &line)
{
    const auto text = decodeUtf8(line);
    if (!text)
        return std::nullopt;
    const auto p = splitAt(*text, u"; ");
    // The count is checked before any piece is indexed; only p[12] may be absent after this.
    if (p.size() != 12 && p.size() != 13)
        return std::nullopt;
    QuickStatus s;
    s.VBias = p[0].toString();
    s.VBiasExp = p[1].toString();
    s.VAplus = p[2].toString();
    s.VAplusExp = p[3].toString();
    s.VAminus = p[4].toString();
    s.VAminusExp = p[5].toString();
    s.AmpsSupEn = p[6].toString();
    s.BiasSupEn = p[7].toString();
    s.LowPowerStat = p[8].toString();
    s.TempOKStat = p[9].toString();
    s.DarkModeStat = p[10].toString();
    s.StartDefStat = p[11].toString();
    s.AutoModeStat = p.size() == 13 ? p[12].toString() : QStringLiteral("No");
    return s;
}

std::optional<QString> decodeTecLine(const QByteArray &line)
{
    return decodeUtf8(line);
}

namespace {

// The word is a view into the caller's tecStatus, so it stays valid after the local list of pieces
// is gone. Pieces count from 0: in "a: b: 23.5 C: 0.12 A: c: 25.0", piece 2 gives "23.5", piece 3
// "0.12" and piece 5 "25.0".
std::optional<QStringView> tecWord(const QString &tecStatus, int piece)
{
    const auto pieces = splitAt(tecStatus, u": ");
    if (pieces.size() <= piece)
        return std::nullopt;
    return firstWord(pieces[piece]);
}

} // namespace

std::optional<QString> takeTecTemp(const QString &tecStatus)
{
    const auto word = tecWord(tecStatus, 2);
    return word ? std::optional(word->toString()) : std::nullopt;
}

std::optional<QString> takeTecCurrent(const QString &tecStatus)
{
    const auto word = tecWord(tecStatus, 3);
    return word ? std::optional(word->toString()) : std::nullopt;
}

std::optional<TecTempExp> takeTecTempExp(const QString &tecStatus)
{
    const auto word = tecWord(tecStatus, 5);
    if (!word)
        return std::nullopt;
    // The word has to read as a number, yet it is returned beside the value so the received
    // spelling is not lost.
    const auto value = readNumber(*word, NanWords::Accept);
    if (!value)
        return std::nullopt;
    return TecTempExp{word->toString(), *value};
}

namespace {

bool hasShape(const QByteArray &line, ReplyLine awaited)
{
    switch (awaited) {
    case ReplyLine::Status: return parseStatusLine(line).has_value();
    case ReplyLine::Tec: {
        const auto text = decodeTecLine(line);
        // One separator is enough here; the pieces that the take functions need may still be
        // missing.
        return text && text->contains(QLatin1String(": "));
    }
    case ReplyLine::PowerIdentity:
    case ReplyLine::TecIdentity: {
        const auto text = decodeUtf8(line);
        return text && hasIdentity(*text, awaited == ReplyLine::PowerIdentity ? POWER_BOARD_ID : TEC_BOARD_ID);
    }
    }
    return false;
}

} // namespace

bool isStrayLine(const QByteArray &line, ReplyLine awaited)
{
    // A complete line that is not valid UTF-8 has no shape at all and so counts as stray.
    return line.endsWith('\n') && !hasShape(line, awaited);
}
