#pragma once
// The vertex of LD's peak, between the points: a parabola through LD taken
// at centres refineStep apart over ±refineHalfWidth of its own vertex (the
// local fit can be centred anywhere), its random error σ from the scatter of
// ln I about the local fits, and how far leaving out any one reading moves it.

#include "ivpoints.h"
#include "ivsettings.h"
#include "logderivative.h"

#include <optional>
#include <string>
#include <vector>

namespace iv {

struct Vertex {
    double at = 0.0;     // V
    double height = 0.0; // 1/V
};

// Found by iteration from start: each parabola is fitted about the vertex
// of the one before. A parabola through LD at the scan's points instead
// moves with where the points fall beside the peak: by 5 mV at 20 mV steps
// on a peak 0.1 V wide, and since a temperature moves the peak across the
// points, that error changes steadily with the temperature and tilts k1.
// Empty when the first parabola does not open downwards or its vertex lies
// outside.
std::optional<Vertex> refinedVertex(const UsableCurve &c, double start, double window, const IvSettings &s);

// Whether every centre of the parabola about vertex has its local fit: the
// scan reaches refineHalfWidth + window beyond the vertex on both sides.
bool refinementComplete(const UsableCurve &c, double vertex, double window, const IvSettings &s);

// How far the scatter of ln I about the local quadratics moves the vertex,
// carried through both linear fits to −b/2a. The part of V_LD's error that
// differs from scan to scan; NaN when the windows have no degree of freedom
// left (three points each).
double vertexSigma(const UsableCurve &c, double vertex, double window, const IvSettings &s);

// How far the vertex moves when one reading is left out, for every reading
// that any local fit of the parabola holds. Exact for the parabola about
// vertex: a least-squares fit without a point is the fit with that point's
// value replaced by what the others predict there, so each LD moves by its
// weight on the point times the point's leave-one-out residual, and the
// parabola by the same linear map. (The parabola is not re-centred on the
// moved vertex: a second-order change beside a move of a few mV.)
struct LeaveOneOut {
    std::vector<int> points;    // indices into the curve
    std::vector<double> shifts; // V, the vertex without that point − the vertex; NaN: the peak is gone without it
    int unchecked = 0;          // points whose windows would be left with three or fewer points
    bool done = false;          // false when the parabola itself could not be made
};
LeaveOneOut leaveOneOutShifts(const UsableCurve &c, double vertex, double window, const IvSettings &s);

} // namespace iv
