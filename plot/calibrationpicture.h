#pragma once
// A calibration file (the SiPM profile evalkit vbd and evalkit calibrate
// write) drawn: the breakdown voltage measured at each temperature with the
// σ that weighs it in the fit as its error bar and its spread over windows
// apart (a lighter, wider bar), the fitted model Vbd(T) through them (a
// curve when the quadratic term was kept), and below them the residuals in
// mV. The title gives the model with its σ and the fit's χ²/dof.

#include "link/sipmprofile.h"

#include <QByteArray>
#include <QPainter>
#include <QRectF>
#include <QStringList>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

// Whether a file's text is meant as a calibration rather than a run: one
// JSON object that is not a row of a run (it has no time_utc). Such a text is
// then read by the profile's own reader, which says what is wrong with it.
bool looksLikeCalibration(const QByteArray &text);

// The file's text when path holds a calibration, or why a file named as one
// (*.json) cannot be read; empty for a run's file. Read as the profile's
// reader reads it: never standard input, nor a FIFO or device (a run may
// come through those), nor a file over a profile's size (a run, not read
// twice for this).
std::optional<std::variant<QByteArray, QString>> calibrationFileText(const QString &path);

// The profile in a calibration file's text (or the reason it was not read),
// or why it is refused: the reader's reason after the file's name.
std::variant<SipmProfile, QString> calibrationOf(const QString &path, const std::variant<QByteArray, QString> &text);

// What the profile does not store but its points and model tell: each
// point's σ as the fit weighed it (its vbd_sigma_V, else its spread, as a
// profile without σ was fitted; at least the fit's 1 mV), χ² of the points
// about the stored model, and σ(Vbd0) as the fit makes it.
struct CalibrationStats {
    std::vector<double> weightSigmaV; // per point
    double chi2 = 0;
    int dof = 0;                      // points − the model's parameters
    double vbd0SigmaV = std::numeric_limits<double>::quiet_NaN();
};
CalibrationStats calibrationStats(const SipmProfile &profile);

// "Calibration S13360 #7 of kit NI123456 · created 2026-03-04T12:00:00Z",
// then "Vbd0 = 24.5000 ± 0.0004 V at 20.00 °C · k1 = 54.20 ± 0.30 mV/K ·
// linear · χ²/dof = 0.85 over 3".
QStringList calibrationTitle(const SipmProfile &profile);

// pointer: the window's crosshair, with the nearest point's values.
void paintCalibration(QPainter &painter, const QRectF &area, const SipmProfile &profile,
                      std::optional<QPointF> pointer = std::nullopt);
