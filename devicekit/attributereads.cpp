/*
 * Reads a list of attributes with a single call in the constructor and answers later questions
 * from that stored reply. find() pairs a name with its entry by position, and the typed getters
 * share value(), which yields nothing for a missing, failed or INVALID reading.
 */
#include "attributereads.h"

#include <algorithm>

AttributeReads::AttributeReads(Tango::DeviceProxy &device, const std::vector<std::string> &names) : m_names(names)
{
    std::vector<std::string> asked = names;
    // The call returns a vector its caller must delete, so the unique_ptr takes it over.
    m_values.reset(device.read_attributes(asked));
}

Tango::DeviceAttribute *AttributeReads::find(const std::string &name)
{
    const auto at = std::find(m_names.begin(), m_names.end(), name);
    if (at == m_names.end() || !m_values)
        return nullptr;
    // Replies come in the order of the names asked for, so the position in m_names is also the
    // position in the reply.
    const auto index = static_cast<std::size_t>(at - m_names.begin());
    return index < m_values->size() ? &(*m_values)[index] : nullptr;
}

Tango::AttrQuality AttributeReads::quality(const std::string &name)
{
    Tango::DeviceAttribute *read = find(name);
    if (!read || read->has_failed())
        return Tango::ATTR_INVALID;
    return read->get_quality();
}

std::optional<long long> AttributeReads::readAtMicroseconds(const std::string &name)
{
    Tango::DeviceAttribute *read = find(name);
    if (!read || read->has_failed())
        return std::nullopt;
    const Tango::TimeVal &at = read->get_date();
    return static_cast<long long>(at.tv_sec) * 1000000LL + at.tv_usec;
}

template <typename T>
std::optional<T> AttributeReads::value(const std::string &name)
{
    // quality() gives INVALID for an unknown name too, so find() below cannot return null.
    if (quality(name) == Tango::ATTR_INVALID)
        return std::nullopt;
    Tango::DeviceAttribute *read = find(name);
    T value{};
    // A reading of another type (not the EvalKit class's) reads as none.
    read->reset_exceptions(Tango::DeviceAttribute::wrongtype_flag);
    // With both flags cleared, a wrong type or an empty reading makes the extraction return false
    // instead of throwing.
    read->reset_exceptions(Tango::DeviceAttribute::isempty_flag);
    if (!(*read >> value))
        return std::nullopt;
    return value;
}

std::optional<double> AttributeReads::number(const std::string &name) { return value<double>(name); }

std::optional<bool> AttributeReads::flag(const std::string &name) { return value<bool>(name); }

std::optional<QString> AttributeReads::text(const std::string &name)
{
    const auto read = value<std::string>(name);
    return read ? std::optional(QString::fromStdString(*read)) : std::nullopt;
}

std::optional<Tango::DevState> AttributeReads::state(const std::string &name) { return value<Tango::DevState>(name); }
