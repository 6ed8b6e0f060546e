#include "sweeplink.h"

#include "numbers.h"

#include <cmath>

namespace sweep {

namespace {

std::optional<double> numberIn(const QString &text)
{
    const auto value = readNumber(QStringView(text).trimmed(), NanWords::Refuse);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

} // namespace

Reading readingFrom(const KitStatus &kit)
{
    Reading reading;
    reading.vbias = numberIn(kit.raw.VBias);
    reading.vbiasSet = numberIn(kit.raw.VBiasExp);
    reading.biasOn = kit.biasOn;
    reading.tempOk = kit.tempOk;
    if (kit.temperature && std::isfinite(*kit.temperature))
        reading.temperature = kit.temperature;
    reading.status = kit.raw;
    return reading;
}

} // namespace sweep
