#pragma once
// The SiPM profile: a calibration file that holds a SiPM's breakdown-voltage
// model, Vbd(T) = Vbd + k1·(T − T0) + k2·(T − T0)², with its σ, the points
// it was fitted over, and where and how it was measured. Every program that
// compensates reads it through here, with the same checks: a text that is no
// calibration, or lacks a model key, is refused naming the key; a profile
// from another kit is refused naming both serial numbers unless allowed.
// It is written atomically (a reader never sees half a file).

#include "compensation.h"
#include "vbdmodel.h"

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
    std::optional<double> vbdSigma; // V, the random error the fit weighed it by, when recorded
};

struct SipmProfile {
    // The model, in V and V/K (the file holds mV/K and mV/K²), and its σ
    // (σ(Vbd0) NaN when the file has none; σ(k1) and σ(k2) are model keys).
    iv::VbdModel model;
    iv::VbdModelSigma sigma{iv::NOT_KNOWN, 0.0, 0.0};
    // The data.
    QList<SipmProfilePoint> points;
    QList<double> residualsV; // measured − fitted, in the points' order (mV in the file)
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

// The model's keys, in the file's order.
QStringList sipmProfileModelKeys();

// The profile in text, or why the text is not a usable calibration (a
// sentence naming the key).
std::variant<SipmProfile, QString> parseSipmProfile(const QByteArray &json);

// The file read and parsed, or why not (the system's reason for a file that
// cannot be read).
std::variant<SipmProfile, QString> readSipmProfile(const QString &path);

// The profile as JSON, each number to the digits a measurement carries (Vbd
// to 0.1 mV, temperatures to 0.01 °C or 1 mK, k1 to 0.001 mV/K, ...).
QByteArray sipmProfileJson(const SipmProfile &profile);

// Writes the profile to path through a temporary file renamed into place;
// empty on success, else why it failed (the old file, if any, is kept). The
// points' files, given as the writer finds them (absolute or relative to the
// working folder), are written relative to path's folder.
QString writeSipmProfile(const QString &path, const SipmProfile &profile);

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

// The profile's model as compensation's parameters (the rest of params kept).
void applySipmProfile(const SipmProfile &profile, CompensationParams &params);
