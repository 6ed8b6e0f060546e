/*
 * Keeps the time of the first bad reading and measures the delay from it.
 */
#include "templosswatch.h"

bool TempLossWatch::due(const KitStatus &status, double now)
{
    if (!status.biasOn || status.tempOk) {
        m_since.reset();
        return false;
    }
    if (!m_since)
        m_since = now;
    return m_delay > 0.0 && now - *m_since >= m_delay;
}
