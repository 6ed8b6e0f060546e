/*
 * Prints one status as an aligned table or as a JSON line, both from the list statusFields builds.
 * The table shows the kit's own texts and finds its rows by key; the JSON walks the list in order
 * and writes the values read from those texts. Both add the kit's port and firmware, and
 * jsonString escapes the free texts.
 */
#include "statusformat.h"

#include "link/numbers.h"
#include "runformat/runcolumns.h"
#include "statusfields.h"
#include "utctime.h"

#include <QStringList>
#include <cmath>
#include <cstdio>

namespace {

QString withUnit(const StatusField *field, const char *unit)
{
    // A text the kit left empty shows as "-?-", so this never returns an empty string. The table
    // relies on that to tell a missing set value from a row that has none.
    if (!field || field->text.isEmpty())
        return QStringLiteral("-?-");
    return field->text + u' ' + QString::fromUtf8(unit);
}

QString onOff(const StatusField *field) { return field && field->on ? QStringLiteral("ON") : QStringLiteral("OFF"); }

QString padded(const QString &text, int width) { return text.leftJustified(width); }

} // namespace

std::string statusTable(const KitStatus &status, const KitInfo &kit)
{
    // Has to outlive every use of f, whose pointers lead into it. The TempOK and Power rows use
    // them without a null check, so their keys must stay in statusFields.
    const auto fields = statusFields(status);
    auto f = [&fields](const char *key) { return findField(fields, key); };

    // An empty set marks a row with a single value.
    struct Row {
        QString name, measured, set;
    };
    const QList<Row> rows = {
        {"VBias", withUnit(f(runcolumns::VBIAS), "V"), withUnit(f(runcolumns::VBIAS_SET), "V")},
        {"VAmp+", withUnit(f(runcolumns::VAMP_PLUS), "V"), withUnit(f(runcolumns::VAMP_PLUS_SET), "V")},
        {"VAmp-", withUnit(f(runcolumns::VAMP_MINUS), "V"), withUnit(f(runcolumns::VAMP_MINUS_SET), "V")},
        {"Temperature", withUnit(f(runcolumns::TEMP), "°C"), withUnit(f(runcolumns::TEMP_SET), "°C")},
        {"TEC current", withUnit(f(runcolumns::TEC_CURRENT), "mA"), {}},
        {"TempOK", f(runcolumns::TEMP_OK)->text, {}},
        {"Bias supply", onOff(f(runcolumns::BIAS_ON)), {}},
        {"Amp supply", onOff(f(runcolumns::AMPS_ON)), {}},
        {"DarkMode", onOff(f(runcolumns::DARK_MODE)), {}},
        {"Auto-mode", onOff(f(runcolumns::AUTO_MODE)), {}},
        {"Power", f(runcolumns::LOW_POWER)->on ? QStringLiteral("USB only (limited TEC power)")
                                     : QStringLiteral("full (terminal block)"), {}},
        {"Power board", QStringLiteral("firmware ") + kit.powerVersion, {}},
        {"TEC controller", kit.tecVersion ? QStringLiteral("firmware ") + *kit.tecVersion
                                          : QStringLiteral("did not identify itself"), {}},
        {"Port", kit.linkName + (kit.usbSerial.isEmpty() ? QString() : "  (USB serial " + kit.usbSerial + ")"), {}},
    };
    int nameWidth = 0, measuredWidth = int(QStringLiteral("measured").size());
    for (const Row &row : rows) {
        nameWidth = std::max(nameWidth, int(row.name.size()));
        // Only rows with a set value widen the column, so long texts such as the firmware or port
        // do not push "set" to the right.
        if (!row.set.isEmpty())
            measuredWidth = std::max(measuredWidth, int(row.measured.size()));
    }
    // Two spaces part the columns: the longest name, "TEC controller", has 14 characters, so the
    // values start after 16.
    nameWidth += 2;
    measuredWidth += 2;

    QString out = padded({}, nameWidth) + padded(QStringLiteral("measured"), measuredWidth) + "set\n";
    for (const Row &row : rows) {
        // A row without a set value is left unpadded, which avoids trailing blanks.
        QString line = padded(row.name, nameWidth) + (row.set.isEmpty() ? row.measured : padded(row.measured, measuredWidth) + row.set);
        out += line + u'\n';
    }
    return out.toStdString();
}

std::string jsonString(const QString &text)
{
    std::string out = "\"";
    // Unsigned matters: as a signed char, a UTF-8 byte from 0x80 up would be negative, pass the
    // test for control characters and be escaped. The two bytes of "°" go out as they are.
    for (const unsigned char c : text.toStdString()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string statusJson(const KitStatus &status, const KitInfo &kit, std::chrono::system_clock::time_point time)
{
    // The flag decides, not the text: a TEC version that is known but empty prints as "", an
    // absent one as null.
    auto optionalString = [](const QString &text, bool known) { return known ? jsonString(text) : "null"; };
    std::string out = "{\"time_utc\":\"" + utcText(time) + "\"";
    out += ",\"port\":" + jsonString(kit.linkName);
    out += ",\"usb_serial\":" + optionalString(kit.usbSerial, !kit.usbSerial.isEmpty());
    out += ",\"power_firmware\":" + jsonString(kit.powerVersion);
    out += ",\"tec_firmware\":" + optionalString(kit.tecVersion.value_or(QString()), kit.tecVersion.has_value());
    for (const auto &field : statusFields(status)) {
        out += ",\"" + std::string(field.key) + "\":";
        // JSON has no NaN or infinity, so a number that is missing or not finite becomes null and
        // its key stays in the object.
        if (field.kind == StatusField::Kind::Flag)
            out += field.on ? "true" : "false";
        else if (const auto value = finiteValue(field.number))
            out += numberText(*value).toStdString();
        else
            out += "null";
    }
    return out + "}\n";
}
