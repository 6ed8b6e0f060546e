#pragma once
#include "numbers.h"

#include <QString>

namespace sweep {

// A voltage in messages and progress lines: its number text form and the
// unit, "28.5 V". The one form for the sweep and for evalkit.
inline QString volts(double value) { return QString::fromLatin1(numberText(value)) + QStringLiteral(" V"); }

} // namespace sweep
