#pragma once
// One line of a CSV file as evalkit writes it, split into its fields in
// place: a field without quotes is a view into the line, never a copy, and
// the vector of views keeps its room from line to line. A quoted field may
// hold commas and doubled quotes; its text without the quotes is kept in the
// splitter until the next line. Shared by evalkit-plot's reader and
// evalkit vbd's, so that both read the same fields out of the same line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CsvFields {
public:
    // Splits line (which must outlive the fields) at the commas outside
    // quotes. False on a quote left open: the fields are then split as far
    // as the line goes, the last one running to its end.
    bool split(std::string_view line);

    std::size_t size() const { return m_fields.size(); }
    std::string_view operator[](std::size_t i) const { return m_fields[i]; }
    std::vector<std::string_view>::const_iterator begin() const { return m_fields.begin(); }
    std::vector<std::string_view>::const_iterator end() const { return m_fields.end(); }

private:
    bool splitQuoted(std::string_view line);

    std::vector<std::string_view> m_fields;
    std::string m_unquoted; // the quoted fields' texts, one after the other
};

// The field without the spaces and tabs around it (and a line's last '\r').
std::string_view trimmedField(std::string_view field);

// A number in the C form whatever the locale ("28.5", "-20", "+1e-3"); false
// for anything else. Spaces and tabs around it are allowed; a field without
// them (what evalkit writes) is read without any copy or trimming.
bool parseCsvNumber(std::string_view field, double &value);
