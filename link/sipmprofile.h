#pragma once
// The SiPM profile: a calibration file that holds a SiPM's breakdown-voltage
// model, Vbd(T) = Vbd + k1·(T − T0) + k2·(T − T0)², with its σ, the points
// it was fitted over, and where and how it was measured. Every program that
// compensates reads it through here, with the same checks: a text that is no
// calibration, or lacks a model key, is refused naming the key; a profile
// from another kit is refused naming both serial numbers unless allowed.
// It is written atomically (a reader never sees half a file).

#include "compensation.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

struct SipmProfilePoint {
    double temperature = 0.0;   // °C
    double temperatureSd = 0.0; // °C
    double vbd = 0.0;           // V
    double vbdSpread = 0.0;     // V
    std::optional<double> vbdIld; // V, the cross-check, when there was one
    QString file;
    std::optional<double> vbdSigma; // V, the random error the fit weighed it by, when recorded
};

struct SipmProfile {
    // The model.
    double vbd = 0.0;                // V at referenceTemperature
    double referenceTemperature = 0.0; // °C
    double coefficient = 0.0;        // mV/K
    double coefficientSigma = 0.0;   // mV/K
    double quadratic = 0.0;          // mV/K², 0 when linear
    double quadraticSigma = 0.0;     // mV/K²
    // The data.
    QList<SipmProfilePoint> points;
    QList<double> residualsMv;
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
// empty on success, else why it failed (the old file, if any, is kept).
QString writeSipmProfile(const QString &path, const SipmProfile &profile);

// Why a profile made on the kit with USB serial number profile.kitSerial
// must not be used on the kit with kitSerial (both named); empty when it may:
// the same kit, one of the two unknown, or allowed.
std::optional<QString> sipmProfileKitMismatch(const SipmProfile &profile, const QString &kitSerial, bool allowOther);

// The profile's model as compensation's parameters (the rest of params kept).
void applySipmProfile(const SipmProfile &profile, CompensationParams &params);
