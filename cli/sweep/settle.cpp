#include "settle.h"

#include <cmath>

namespace sweep {

namespace {

// The kit reports volts with two decimals: 28.01 - 28.00 is 0.0100000000000016
// in doubles, and one count of its last digit must still be within 0.01.
constexpr double ROUNDING_SLACK = 1e-9;

} // namespace

SettleDetector::SettleDetector(double tolerance, double hold, bool requireTempOk)
    : m_tolerance(tolerance), m_hold(hold), m_requireTempOk(requireTempOk)
{
}

void SettleDetector::reset()
{
    m_insideSince.reset();
    m_settled = false;
}

bool SettleDetector::add(double time, std::optional<double> measured, double setPoint, bool tempOk)
{
    const bool inside = measured && std::abs(*measured - setPoint) <= m_tolerance + ROUNDING_SLACK
                        && (tempOk || !m_requireTempOk);
    if (!inside) {
        reset();
        return false;
    }
    if (!m_insideSince)
        m_insideSince = time;
    m_latest = time;
    m_settled = time - *m_insideSince >= m_hold;
    return m_settled;
}

} // namespace sweep
