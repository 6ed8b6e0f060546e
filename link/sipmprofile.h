#pragma once
// The SiPM profile: a calibration file that holds a SiPM's breakdown-voltage
// model, Vbd(T) = Vbd + k1·(T − T0) + k2·(T − T0)², with its σ, the points
// it was fitted over, and where and how it was measured. Every program that
// compensates reads it through here, with the same checks: a text that is no
// calibration, or lacks a model key, is refused naming the key; a profile
// from another kit is refused naming both serial numbers unless allowed.
// A model that makes no sense for a SiPM (a k1 in V/K, a line that misses
// its own points) is refused by the same sentence in every program. Only a
// regular file of a calibration's size is read. It is written whole under a
// name nobody holds (a reader never sees half a file, and a file that
// appeared meanwhile is kept).

#include "compensation.h"
#include "ivcurve/vbdmodel.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

struct SipmProfilePoint {
    double temperature = 0.0;   // °C
    double temperatureSd = 0.0; // °C
    double vbd = 0.0;           // V
    std::optional<double> vbdSpread; // V, when the scan's analysis had one (null in the file when not)
    std::optional<double> vbdIld; // V, the cross-check, when there was one
    // The scan's CSV. Written relative to the profile's folder (absolute
    // when it cannot be); sipmProfileScanPath() finds it again.
    QString file;
    // V, the random error of the scan's V_LD; null when its analysis had none
    // (too few points in the window), and then the fit weighed the point by
    // its spread: fitSigma() is what the fit weighed it by.
    std::optional<double> vbdSigma;
    std::optional<double> fitSigma() const { return vbdSigma ? vbdSigma : vbdSpread; }
};

struct SipmProfile {
    // The model, in V and V/K (the file holds mV/K and mV/K²), and its σ
    // (σ(Vbd0) NaN when the file has none; σ(k1) and σ(k2) are model keys).
    iv::VbdModel model;
    iv::VbdModelSigma sigma{iv::NOT_KNOWN, 0.0, 0.0};
    // The data.
    QList<SipmProfilePoint> points;
    QList<double> residualsV; // measured − fitted, in the points' order (mV in the file)
    // °C, [lowest, highest] temperature the model was measured over; empty
    // without points (a file without it takes its points').
    std::optional<Range> temperatureRange;
    // Provenance.
    QJsonObject method;
    QString name;
    QString kitSerial;
    QString powerFirmware;
    QString tecFirmware;
    QString createdUtc;
    QString evalkitVersion;
    QString command;
};

namespace SipmProfileLimits {
// A calibration is a few kB: a file far larger is something else.
inline constexpr qint64 MAX_FILE_BYTES = 4 * 1024 * 1024;
// A client's text (the device's LoadCalibration) is kept smaller.
inline constexpr qint64 MAX_TEXT_BYTES = 64 * 1024;
inline constexpr int MAX_NAME_CHARACTERS = 200;
// A point may lie this far from the model: 5 of its σ, and at least 5 mV.
inline constexpr double POINT_MISS_SIGMAS = 5.0;
inline constexpr double MIN_POINT_MISS = 0.005; // V
} // namespace SipmProfileLimits

// The model's keys, in the file's order.
QStringList sipmProfileModelKeys();

// The profile in text, or why the text is not a usable calibration. A
// reason is either what follows the file's name ("has no vbd_V", "its vbd_V
// is not a number", "is not a calibration: …"), or, for a model no SiPM has,
// a sentence of its own (sipmProfileSenseProblem's), said as it is.
std::variant<SipmProfile, QString> parseSipmProfile(const QByteArray &json);

// Why the profile's model makes no sense for a SiPM, as a sentence every
// reader says alike: a k1 outside SENSIBLE_COEFFICIENT (with its reading in
// V/K when that is one), or a model that misses one of its own points by
// more than max(5 σ, 5 mV). Empty when it makes sense.
std::optional<QString> sipmProfileSenseProblem(const SipmProfile &profile);

// Whether a reason of parseSipmProfile is a sentence of its own (it begins
// with a capital) rather than what follows the file's name.
bool isSipmProfileSentence(const QString &why);

// The file read and parsed, or why not: the system's reason for a file that
// cannot be read; a FIFO, device or folder is named and never opened for
// reading, and a file over MAX_FILE_BYTES is not read.
std::variant<SipmProfile, QString> readSipmProfile(const QString &path);
// The same file's bytes, unparsed, or why they are not read.
std::variant<QByteArray, QString> readSipmProfileText(const QString &path);

// The profile as JSON, each number to the digits a measurement carries (Vbd
// to 0.1 mV, temperatures to 0.01 °C or 1 mK, k1 to 0.001 mV/K, ...).
QByteArray sipmProfileJson(const SipmProfile &profile);

// Writes the profile whole to path, which it never replaces: when a file has
// taken that name (one that appeared during the run), it goes to a free name
// beside it ("cal-1.json") instead. Empty on success, with writtenTo set to
// the path written; else why it failed (no file is left). A profile its
// reader would refuse (a k1 no SiPM has, a name too long, ...) is not written.
// The points' files, given as the writer finds them (absolute or relative to
// the working folder), are written relative to the folder written to.
QString writeSipmProfile(const QString &path, const SipmProfile &profile, QString *writtenTo = nullptr);

// Where a point's scan is, for the profile read from profilePath: its file
// taken relative to the profile's folder (as written), or as it is when
// absolute.
QString sipmProfileScanPath(const QString &profilePath, const SipmProfilePoint &point);

// The model in one line, as vbd, calibrate, the plot and the device say it
// (iv::vbdModelText).
QString sipmProfileModelText(const SipmProfile &profile, iv::TextStyle style = iv::TextStyle::Unicode);

// Why a profile made on the kit with USB serial number profile.kitSerial
// must not be used on the kit with kitSerial (both named); empty when it may:
// the same kit, one of the two unknown, or allowed.
std::optional<QString> sipmProfileKitMismatch(const SipmProfile &profile, const QString &kitSerial, bool allowOther);

// The profile's model and calibrated range as compensation's parameters
// (the rest of params kept).
void applySipmProfile(const SipmProfile &profile, CompensationParams &params);
