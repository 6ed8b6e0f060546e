/*
 * Turns one parsed kit reply into a Reading: numbers go through finiteValue, flags and the reply
 * are copied.
 */
#include "sweeplink.h"

namespace sweep {

Reading readingFrom(const KitStatus &kit)
{
    Reading reading;
    reading.vbias = finiteValue(kit.vbias);
    reading.vbiasSet = finiteValue(kit.vbiasSet);
    reading.biasOn = kit.biasOn;
    reading.tempOk = kit.tempOk;
    reading.temperature = finiteValue(kit.temperature);
    reading.status = kit;
    return reading;
}

} // namespace sweep
