/*
 * Turns one reading of a temperature-compensation run into a CSV row or a JSON line. The ordered
 * list that values() builds is walked for the column names, the CSV fields and the JSON object, so
 * the three stay in step, with the time put before it and the action after it. A number that is
 * missing or not finite travels as an empty optional, which becomes an empty CSV field or a JSON
 * null.
 */
#include "trackrow.h"

#include "logrow.h"
#include "link/numbers.h"
#include "runformat/runcolumns.h"
#include "output/statusformat.h"
#include "output/utctime.h"

#include <cmath>
#include <limits>

namespace {

// Vbd(T) and the overvoltage to the tenth of a millivolt: a coefficient of
// tens of mV/K moves them in steps far below the kit's 10 mV grid.
constexpr int MODEL_DECIMALS = 4;

// A number is turned into text once, here, so the CSV and the JSON show the same digits.
struct Value {
    const char *key;
    std::optional<std::string> number; // as written; empty: none
};

std::optional<std::string> plain(std::optional<double> value)
{
    const auto finite = finiteValue(value);
    return finite ? std::optional(numberText(*finite).toStdString()) : std::nullopt;
}

// Fixed notation keeps the trailing zeros: 24.5 is written as 24.5000. NaN and infinity give none,
// since JSON has no number for them.
std::optional<std::string> model(double value)
{
    return std::isfinite(value) ? std::optional(QString::number(value, 'f', MODEL_DECIMALS).toStdString())
                                : std::nullopt;
}

// Brings a bare double into the form plain() takes, with NaN or infinity as empty.
std::optional<double> known(double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; }

std::vector<Value> values(const TrackRow &row)
{
    const KitStatus &k = row.status;
    // NaN stands for "no confirmed set point" and model() turns it into none. A confirmed 28.5 V
    // over a breakdown of 24.5 V gives 4.0000.
    const double overvoltage =
        row.confirmed ? *row.confirmed - row.step.breakdown : std::numeric_limits<double>::quiet_NaN();
    return {
        {runcolumns::TEMP, plain(k.temperature)},
        {runcolumns::VBD, model(row.step.breakdown)},
        {runcolumns::TARGET, plain(known(row.step.target))},
        {runcolumns::SENT, plain(row.sent)},
        {runcolumns::CONFIRMED, plain(row.confirmed)},
        {runcolumns::OVERVOLTAGE, model(overvoltage)},
        {runcolumns::VBIAS, plain(k.vbias)},
    };
}

// "unchanged" would hide a long ramp still on its way to the target.
std::string action(const TrackRow &row)
{
    const QString action = compensationAction(row.step);
    // Only "unchanged" gives way to "ramping"; a clamp or a hold is still shown by its own word
    // while the ramp runs.
    if (row.ramping && action == u"unchanged")
        return "ramping";
    return action.toStdString();
}

} // namespace

std::vector<std::string> trackColumns()
{
    std::vector<std::string> columns = {"time_utc"};
    // An empty row will do, because values() returns the same keys in the same order whatever the
    // numbers are.
    for (const auto &value : values({{}, KitStatus{}, CompensationStep{}, std::nullopt, std::nullopt}))
        columns.emplace_back(value.key);
    columns.emplace_back(runcolumns::ACTION);
    return columns;
}

// The order here must match trackColumns(): the time, the list from values(), then the action.
std::vector<std::string> trackFields(const TrackRow &row)
{
    std::vector<std::string> fields = {utcText(row.time)};
    for (const auto &value : values(row))
        fields.push_back(value.number.value_or(std::string()));
    fields.push_back(action(row));
    return fields;
}

std::string trackJson(const TrackRow &row, const CompensationParams &params)
{
    std::string out = "{\"time_utc\":\"" + utcText(row.time) + "\"";
    for (const auto &value : values(row))
        out += ",\"" + std::string(value.key) + "\":" + value.number.value_or("null");
    // The coefficients are held in volts and written in millivolts, to fit their keys: 0.02 V/K
    // comes out as 20.
    const std::vector<Value> model = {
        {runcolumns::VBD_REF, plain(params.breakdownRef)},
        {runcolumns::REFERENCE_TEMPERATURE, plain(params.referenceTemp)},
        {runcolumns::COEFFICIENT, plain(iv::toMilli(params.k1VPerK))},
        {runcolumns::QUADRATIC, plain(iv::toMilli(params.k2VPerK2))},
        {runcolumns::OVERVOLTAGE_ASKED, plain(params.overvoltage)},
    };
    for (const auto &value : model)
        out += ",\"" + std::string(value.key) + "\":" + value.number.value_or("null");
    return out + ",\"" + std::string(runcolumns::ACTION) + "\":" + jsonString(QString::fromStdString(action(row))) + "}\n";
}

std::vector<std::string> trackPreamble(const KitInfo &kit, std::chrono::system_clock::time_point start,
                                       const CompensationParams &params, double maxRate)
{
    auto text = [](double value) { return numberText(value).toStdString(); };
    std::vector<std::string> lines = logPreamble(kit, start);
    lines.push_back(std::string(runcolumns::OVERVOLTAGE_ASKED_COMMENT) + ": " + text(params.overvoltage));
    lines.push_back("vbd_V: " + text(params.breakdownRef) + " at " + text(params.referenceTemp) + " C");
    lines.push_back("coefficient_mV_per_K: " + text(iv::toMilli(params.k1VPerK)));
    lines.push_back("quadratic_mV_per_K2: " + text(iv::toMilli(params.k2VPerK2)));
    lines.push_back("max_bias_V: " + text(params.maxBias));
    // The rate is a separate argument because it belongs to the ramp and is not among the model's
    // parameters.
    lines.push_back("max_rate_V_per_s: " + text(maxRate));
    return lines;
}
