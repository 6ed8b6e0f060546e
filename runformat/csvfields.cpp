#include "csvfields.h"

#include <charconv>
#include <system_error>

bool CsvFields::split(std::string_view line)
{
    // One pass over the line's bytes: fields are short, and a call to
    // memchr for each comma costs more than it saves.
    m_fields.clear();
    const char *const begin = line.data(), *const end = begin + line.size();
    const char *start = begin;
    for (const char *at = begin; at != end; ++at) {
        if (*at == ',') {
            m_fields.emplace_back(start, std::size_t(at - start));
            start = at + 1;
        } else if (*at == '"') {
            m_fields.clear();
            return splitQuoted(line);
        }
    }
    m_fields.emplace_back(start, std::size_t(end - start));
    return true;
}

bool CsvFields::splitQuoted(std::string_view line)
{
    // The unquoted texts never outgrow the line: with room for all of it made
    // first, the views into m_unquoted stay valid while it fills.
    m_unquoted.clear();
    m_unquoted.reserve(line.size());
    bool quoted = false, hadQuote = false;
    std::size_t start = 0;  // of the field in line, while it has no quote
    std::size_t copied = 0; // of the field in m_unquoted, once it has one
    const auto close = [&](std::size_t stop) {
        if (hadQuote)
            m_fields.emplace_back(m_unquoted.data() + copied, m_unquoted.size() - copied);
        else
            m_fields.push_back(line.substr(start, stop - start));
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                m_unquoted += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                m_unquoted += c;
            }
        } else if (c == '"') {
            if (!hadQuote) { // the field so far, before its first quote
                copied = m_unquoted.size();
                m_unquoted.append(line.substr(start, i - start));
                hadQuote = true;
            }
            quoted = true;
        } else if (c == ',') {
            close(i);
            start = i + 1;
            hadQuote = false;
        } else if (hadQuote) {
            m_unquoted += c;
        }
    }
    close(line.size());
    return !quoted;
}

std::string_view trimmedField(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

namespace {

bool wholeNumber(std::string_view text, double &value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace

bool parseCsvNumber(std::string_view field, double &value)
{
    // What evalkit writes parses as it stands; only a field that does not is
    // looked at again for the spaces and the '+' a person's editor may add.
    if (!field.empty() && field.front() != '+' && wholeNumber(field, value))
        return true;
    field = trimmedField(field);
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    return !field.empty() && wholeNumber(field, value);
}
