#pragma once
// Readings that stand out from their neighbours, and whether the currents
// rise with the bias at all.
//
// An outlier is a reading whose ln I lies far from a robust quadratic
// through its nearest neighbours without it (bisquare-weighted, so a second
// glitch beside it weighs nothing): farther than outlierSigmas times the
// scan's own scatter (the median leave-one-out residual of the window's
// fits, as a standard deviation) and than ln(outlierRatio). Only the largest
// such residual within a window counts in a round, and the rounds go on
// without the ones found until none is left.

#include "ivpoints.h"
#include "ivsettings.h"

#include <vector>

namespace iv {

struct OutlierScreen {
    std::vector<int> outliers;   // indices into the curve screened, increasing
    std::vector<double> factors; // each reading over what its neighbours' fit says
    double scatter = 0.0;        // the robust standard deviation of ln I about the fits (last round)
    bool capped = false;         // more stood out than maxOutliers; the rest were kept
};

OutlierScreen screenOutliers(const UsableCurve &c, double window, const IvSettings &s);

// The curve without the points at those indices (increasing).
UsableCurve withoutPoints(const UsableCurve &c, const std::vector<int> &drop);

// Spearman's rank correlation of the current with the bias over the curve
// (its biases sorted): near 1 for any dark I–V curve, near 0 for readings
// shuffled or at random.
double rankCorrelation(const UsableCurve &c);

// ln I's robust scatter (its median absolute leave-one-out residual, as a
// standard deviation) about the window's fits; NaN where none can be made.
double robustScatter(const std::vector<double> &residuals);

} // namespace iv
