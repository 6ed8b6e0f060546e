#pragma once
// The SiPM profile of a Vbd(T) fit over scans, as vbd --output and
// calibrate both write it: the one way from their analysis to the file, so
// the two give the same file from the same scans (but for when and by which
// command line it was made).

#include "vbdreport.h"

#include <string>
#include <vector>

struct SipmProfile;

// Where a profile came from.
struct ProfileOrigin {
    std::string name;       // the SiPM's
    std::string command;    // the whole command line, as a shell reads it
    std::string createdUtc; // "2026-12-16T20:00:00Z"
    std::string version;    // evalkit's
};

// The model, its σ and residuals, the points (the scans fitted, in order:
// GatedFit::fitted), the method's settings, whether flagged scans were
// accepted and the fit's kind, and the kit the scans name in their "#" lines
// when they all name the same one.
SipmProfile breakdownProfile(const iv::VbdFit &fit, const std::vector<ScanAnalysis> &scans, VbdBias bias,
                             bool acceptFlagged, const ProfileOrigin &origin);

// The profile written to path, or beside it when a file took that name
// meanwhile (writtenTo says where; each point's file relative to its
// folder): empty on success, else why not.
std::string writeBreakdownProfile(const std::string &path, const iv::VbdFit &fit,
                                  const std::vector<ScanAnalysis> &scans, VbdBias bias, bool acceptFlagged,
                                  const ProfileOrigin &origin, std::string &writtenTo);

// The name a profile written to path takes when none is given: the file's
// name without its last suffix ("cal" for runs/cal.json).
std::string profileNameOf(const std::string &path);
