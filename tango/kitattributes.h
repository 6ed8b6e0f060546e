#pragma once
// Every attribute of the EvalKit device, one row each: its name (from
// EVALKIT_ATTRIBUTES, kitattr.h), kind, how a write reaches the service
// (none: read-only), whether it is the service's own (written whatever the
// kit's state, and read without the kit), unit, display format, range,
// whether it is memorized, its event criteria, its alarm levels and its
// description. The device's factory, its state machine, its writes and
// readingOf read them from here, so a new attribute is its name in the list,
// one row and its reading (readingOf). Without Tango, so the rows are checked
// by the unit tests.

#include "link/kitalarms.h"
#include "link/kitlimits.h"
#include "kitreadings.h"

#include <QString>
#include <array>
#include <optional>

class KitService;

enum class AttrKind { Number, Flag, Text };

struct AttributeRow {
    using WriteNumber = std::optional<QString> (*)(KitService &, double); // the refusal, as a sentence
    using WriteFlag = std::optional<QString> (*)(KitService &, bool);
    // Kept in the database; written again when the server starts (and after
    // Init) unless Kept, which the device reads back itself.
    enum class Memorized { No, WrittenAgain, Kept };

    KitAttr attr{};
    const char *name = nullptr; // as clients see it: its word in EVALKIT_ATTRIBUTES
    AttrKind kind = AttrKind::Number;
    const char *unit = "";   // "" for none
    const char *format = ""; // "" for none
    const char *description = nullptr;
    WriteNumber writeNumber = nullptr; // a writable Number's
    WriteFlag writeFlag = nullptr;     // a writable Flag's
    // The service's own, reaching no kit directly: written in any state (if
    // writable) and, but for Overvoltage, which is read from the kit's set
    // point, read valid while the kit is not reachable.
    bool serviceOwned = false;
    const Range *range = nullptr; // a Number's limits for a write
    Memorized memorized = Memorized::No;
    // A Number's change worth an event and worth archiving; Tango compares
    // each pushed reading with the last event sent, by these unless a client
    // or an archiver configured its own.
    const char *absChange = nullptr;
    const char *archiveAbsChange = nullptr;
    const KitAlarms::Levels *alarms = nullptr; // the kit's own levels, for Tango's alarm properties

    constexpr bool writable() const { return writeNumber || writeFlag; }

    // The builders the table is written with.
    constexpr AttributeRow writes(WriteNumber write) const { AttributeRow r = *this; r.writeNumber = write; return r; }
    constexpr AttributeRow writes(WriteFlag write) const { AttributeRow r = *this; r.writeFlag = write; return r; }
    constexpr AttributeRow theServicesOwn() const { AttributeRow r = *this; r.serviceOwned = true; return r; }
    constexpr AttributeRow within(const Range &limits) const { AttributeRow r = *this; r.range = &limits; return r; }
    constexpr AttributeRow kept(Memorized how) const { AttributeRow r = *this; r.memorized = how; return r; }
    constexpr AttributeRow events(const char *change, const char *archive) const
    {
        AttributeRow r = *this;
        r.absChange = change;
        r.archiveAbsChange = archive;
        return r;
    }
    constexpr AttributeRow alarmsAt(const KitAlarms::Levels &levels) const
    {
        AttributeRow r = *this;
        r.alarms = &levels;
        return r;
    }
};

// The rows, in EVALKIT_ATTRIBUTES's order (the build checks it).
const std::array<AttributeRow, KIT_ATTR_COUNT> &attributeRows();
const AttributeRow &attributeRow(KitAttr attr);
inline const char *attrName(KitAttr attr) { return attributeRow(attr).name; }
inline AttrKind kindOf(KitAttr attr) { return attributeRow(attr).kind; }
