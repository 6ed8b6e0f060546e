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

Reading readingFrom(const QuickStatus &status, const TecValues &tec)
{
    Reading reading;
    reading.vbias = numberIn(status.VBias);
    reading.vbiasSet = numberIn(status.VBiasExp);
    reading.biasOn = status.BiasSupEn == QLatin1String("Yes");
    reading.tempOk = status.TempOKStat == QLatin1String("Yes");
    if (tec.temperature && std::isfinite(*tec.temperature))
        reading.temperature = tec.temperature;
    reading.status = status;
    reading.tec = tec;
    return reading;
}

} // namespace sweep
