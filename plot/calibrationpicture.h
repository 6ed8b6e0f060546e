#pragma once
// A calibration file (the SiPM profile evalkit vbd and evalkit calibrate
// write) drawn: the breakdown voltage measured at each temperature with its
// spread as an error bar, the fitted model Vbd(T) through them (a curve when
// the quadratic term was kept), and below them the residuals in mV.

#include "sipmprofile.h"

#include <QByteArray>
#include <QPainter>
#include <QRectF>
#include <QStringList>
#include <optional>

// Whether a file's text is meant as a calibration rather than a run: one
// JSON object that is not a row of a run (it has no time_utc). Such a text is
// then read by the profile's own reader, which says what is wrong with it.
bool looksLikeCalibration(const QByteArray &text);

// The file's text when path holds a calibration (never standard input; a
// profile is a few kB, and a larger file, a run, is not read twice for this).
std::optional<QByteArray> calibrationFileText(const QString &path);

// "Calibration 'S13360 #7' of kit NI123456 · created 2026-03-04T12:00:00Z", then the model.
QStringList calibrationTitle(const SipmProfile &profile);

void paintCalibration(QPainter &painter, const QRectF &area, const SipmProfile &profile);
