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
#include <variant>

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

// "Calibration 'S13360 #7' of kit NI123456 · created 2026-03-04T12:00:00Z", then the model.
QStringList calibrationTitle(const SipmProfile &profile);

void paintCalibration(QPainter &painter, const QRectF &area, const SipmProfile &profile);
