#pragma once
// One read of several attributes in one call, as the device gives them: one
// reading of the kit, one time stamp. Each value is taken only with a
// quality other than INVALID and from an attribute that did not fail.

#include <QString>
#include <optional>
#include <string>
#include <tango.h>
#include <vector>

class AttributeReads {
public:
    // Throws Tango::DevFailed as the call does.
    AttributeReads(Tango::DeviceProxy &device, const std::vector<std::string> &names);

    std::optional<double> number(const std::string &name);
    std::optional<bool> flag(const std::string &name);
    std::optional<QString> text(const std::string &name);
    std::optional<Tango::DevState> state(const std::string &name = "State");
    // INVALID as well for an attribute that failed to read.
    Tango::AttrQuality quality(const std::string &name);
    // When the device read what the attribute gives (its clock, µs since
    // the epoch); empty for an attribute that failed to read.
    std::optional<long long> readAtMicroseconds(const std::string &name);

private:
    Tango::DeviceAttribute *find(const std::string &name);
    template <typename T>
    std::optional<T> value(const std::string &name);

    std::vector<std::string> m_names;
    std::unique_ptr<std::vector<Tango::DeviceAttribute>> m_values;
};
