/*
 * Turns a command's standard output into named numbers. The last line that is not blank is cut out
 * and trimmed, then tried as one number and, failing that, as a JSON object. An object that mixes
 * numbers with other things gives both values and a problem, so a caller must not take a problem
 * to mean that there are no values.
 */
#include "capturedoutput.h"

#include "runformat/runcolumns.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cctype>
#include <cmath>

namespace {

std::string lastLine(const std::string &output)
{
    std::size_t end = output.size();
    // end is one past the line being looked at: for "5\n\n" it goes 3, 2, 1 until "5" is found. At
    // 0 the loop must stop, as end - 1 would wrap around.
    while (end > 0) {
        const std::size_t start = output.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = output.substr(from, end - from);
        // The cast is needed because isspace() is undefined for a negative char, which a UTF-8
        // byte can be.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.erase(0, 1);
        if (!line.empty())
            return line;
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}

} // namespace

std::string capturedColumn(const std::string &key) { return key.empty() ? runcolumns::RESULT : runcolumns::RESULT_PREFIX + key; }

CapturedValues readCapturedOutput(const std::string &output)
{
    CapturedValues captured;
    const std::string line = lastLine(output);
    if (line.empty()) {
        captured.problem = "the command printed nothing";
        return captured;
    }
    bool number = false;
    const double value = QString::fromStdString(line).toDouble(&number); // C form, whatever the locale
    if (number && std::isfinite(value)) {
        captured.values.emplace_back("", value);
        return captured;
    }
    if (line.front() == '{') {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (document.isObject()) {
            std::string skipped;
            const QJsonObject object = document.object();
            // QJsonObject goes through its keys sorted, not as printed: {"b": 1, "a": 2} gives a,
            // then b.
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it->isDouble())
                    captured.values.emplace_back(it.key().toStdString(), it->toDouble());
                else
                    skipped += (skipped.empty() ? "" : ", ") + it.key().toStdString();
            }
            if (!skipped.empty())
                captured.problem = "not numbers in the last line's object: " + skipped;
            else if (captured.values.empty())
                captured.problem = "the last line's object is empty";
            return captured;
        }
    }
    captured.problem = "the last line is neither a number nor a JSON object";
    return captured;
}
