/*
 * Makes the parts of a log file as text and leaves the writing to the caller. A row fits its
 * header only while statusFields() gives its fields in the order and number of statusKeys(), since
 * cells and columns are matched by position alone.
 */
#include "logrow.h"

#include "run/programversion.h"
#include "output/statusfields.h"
#include "output/utctime.h"

std::vector<std::string> logColumns()
{
    std::vector<std::string> columns = {"time_utc"};
    for (const char *key : statusKeys())
        columns.emplace_back(key);
    return columns;
}

std::vector<std::string> logRow(std::chrono::system_clock::time_point time, const KitStatus &status)
{
    std::vector<std::string> row = {utcText(time)};
    for (const auto &field : statusFields(status)) {
        // A field without a number still gets an empty cell, so the cells after it stay under
        // their own columns.
        if (field.kind == StatusField::Kind::Flag)
            row.emplace_back(field.on ? "1" : "0");
        else
            row.push_back(field.number ? field.text.toStdString() : std::string());
    }
    return row;
}

std::vector<std::string> logPreamble(const KitInfo &kit, std::chrono::system_clock::time_point start)
{
    return {
        programVersion(),
        (kit.viaDevice ? "device: " : "port: ") + kit.linkName.toStdString(),
        "usb_serial: " + (kit.usbSerial.isEmpty() ? std::string("unknown") : kit.usbSerial.toStdString()),
        "power_firmware: " + kit.powerVersion.toStdString(),
        "tec_firmware: " + (kit.tecVersion ? kit.tecVersion->toStdString() : std::string("none (no answer)")),
        "started_utc: " + utcText(start),
    };
}
