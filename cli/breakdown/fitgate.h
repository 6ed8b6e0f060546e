#pragma once
// Vbd(T) fitted over scans, and the gate a model passes before it is written
// to a profile or offered to track: vbd --output and calibrate both fit and
// refuse through here, so a model the profile's readers would refuse, or one
// its own points disown, is never written and never offered.

#include "vbdreport.h"

#include "link/compensation.h"

#include <string>
#include <vector>

namespace fitgate {
// A model whose points scatter about it by more than this (χ²/dof) has a
// bad point among them or is the wrong shape.
inline constexpr double MAX_REDUCED_CHI2 = 5.0;
// σ(k1) above this share of k1: the slope is not measured.
inline constexpr double MAX_K1_SIGMA_SHARE = 0.2;
// mV/K: the k1 the profile's readers take (their sense rule); outside it a
// unit mix-up, not a SiPM.
inline constexpr Range K1_MV_PER_K = CompensationLimits::SENSIBLE_COEFFICIENT;
} // namespace fitgate

struct GatedFit {
    std::vector<ScanAnalysis> fitted; // the scans fitted, in the order given
    std::vector<std::string> leftOut; // "FILE: why", each scan with a value left out of the fit
    std::vector<std::string> accepted; // "FILE: flagged ...", flagged scans fitted as --accept-flagged asks
    iv::VbdFit fit;
    std::string refused; // why the model is not to be written or used; empty when it may

    bool usable() const { return fit.ok() && refused.empty(); }
};

// The scans that gave a value and a temperature, flagged ones only when
// acceptFlagged, fitted and gated.
GatedFit gatedFit(const std::vector<ScanAnalysis> &scans, const iv::VbdFitSettings &settings, bool acceptFlagged);

// Why a fit is not a model to use, with its numbers; empty when it is.
std::string fitGateProblem(const iv::VbdFit &fit);

// The lines that say which scans were left out of the fit or accepted, and
// why.
std::string fitChoiceText(const GatedFit &gated);
