#pragma once
// Calibration files that every reader of the SiPM profile must refuse (or,
// for a k1 outside the usual range, warn of), each with the words its
// refusal or warning holds; the same table runs through the link's reader,
// evalkit track and sweep, and evalkit-plot. Qt Core only.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <sys/stat.h>

namespace badprofiles {

// A profile whose points lie on its own line, Vbd(T) = 24.5 V + k1 (T − 20 °C),
// from lowC to highC in steps of 5 K.
inline QJsonObject goodProfile(double k1MvPerK = 54.0, double lowC = 10.0, double highC = 30.0)
{
    QJsonArray points;
    for (double t = lowC; t <= highC + 1e-9; t += 5.0)
        points.append(QJsonObject{{"temperature_C", t},
                                  {"temperature_sd_C", 0.02},
                                  {"vbd_V", 24.5 + k1MvPerK * (t - 20.0) / 1000.0},
                                  {"vbd_spread_V", 0.004},
                                  {"vbd_sigma_V", 0.0004},
                                  {"file", QStringLiteral("iv%1.csv").arg(t)}});
    return QJsonObject{{"vbd_V", 24.5},
                       {"reference_temperature_C", 20.0},
                       {"coefficient_mV_per_K", k1MvPerK},
                       {"coefficient_sigma_mV_per_K", 0.2},
                       {"quadratic_mV_per_K2", 0.0},
                       {"quadratic_sigma_mV_per_K2", 0.0},
                       {"points", points},
                       {"name", "sipm-a"},
                       {"kit_serial", ""}};
}

inline QByteArray text(const QJsonObject &o) { return QJsonDocument(o).toJson(); }

struct Case {
    QString name;
    bool refused; // false: read, with a warning where the k1 is used
    QString words;
    // The file's name, of the bad file made in dir.
    QString (*make)(const QDir &dir);
};

inline QString written(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

inline QVector<Case> cases()
{
    return {
        {"k1 in V/K", true, "0.054 V/K would be 54 mV/K",
         [](const QDir &d) {
             QJsonObject o = goodProfile();
             o["coefficient_mV_per_K"] = 0.054;
             return written(d, "vperk.json", text(o));
         }},
        {"k1 200 mV/K", true, "The temperature coefficient 200 mV/K is outside what any SiPM has (5 to 150 mV/K)",
         [](const QDir &d) { return written(d, "k200.json", text(goodProfile(200.0))); }},
        {"k1 12 mV/K, warned", false, "the temperature coefficient 12 mV/K is far from any SiPM's (15 to 100 mV/K)",
         [](const QDir &d) { return written(d, "k12.json", text(goodProfile(12.0))); }},
        // A point with σ may miss by 5 σ (0.4 mV here), and at least 5 mV.
        {"points off the model", true,
         "The model misses its own point at 10.00 °C by 560.0 mV (the point's Vbd 24.5200 V, the model's 23.9600 V), "
         "more than the 5.0 mV allowed (5 σ, at least 5 mV): the model is not the points'",
         [](const QDir &d) {
             QJsonObject o = goodProfile();
             QJsonArray points = o["points"].toArray();
             QJsonObject first = points[0].toObject();
             first["vbd_V"] = first["vbd_V"].toDouble() + 0.56;
             points[0] = first;
             o["points"] = points;
             return written(d, "off.json", text(o));
         }},
        // A point without σ may miss by 5 of its spread, what the fit weighed it by.
        {"a point without σ off by more than 5 spreads", true,
         "by 30.0 mV (the point's Vbd 23.9900 V, the model's 23.9600 V), more than the 20.0 mV allowed (5 × its "
         "spread, at least 5 mV)",
         [](const QDir &d) {
             QJsonObject o = goodProfile();
             QJsonArray points = o["points"].toArray();
             QJsonObject first = points[0].toObject();
             first["vbd_V"] = first["vbd_V"].toDouble() + 0.03;
             first["vbd_sigma_V"] = QJsonValue();
             points[0] = first;
             o["points"] = points;
             return written(d, "nosigma.json", text(o));
         }},
        {"a point with neither σ nor spread off by more than 5 mV", true,
         "by 6.0 mV (the point's Vbd 23.9660 V, the model's 23.9600 V), more than the 5.0 mV allowed (at least 5 mV)",
         [](const QDir &d) {
             QJsonObject o = goodProfile();
             QJsonArray points = o["points"].toArray();
             QJsonObject first = points[0].toObject();
             first["vbd_V"] = first["vbd_V"].toDouble() + 0.006;
             first["vbd_sigma_V"] = QJsonValue();
             first["vbd_spread_V"] = QJsonValue();
             points[0] = first;
             o["points"] = points;
             return written(d, "bare.json", text(o));
         }},
        {"kit_serial not a string", true, "its kit_serial is not a string",
         [](const QDir &d) {
             QJsonObject o = goodProfile();
             o["kit_serial"] = 4711;
             return written(d, "serial.json", text(o));
         }},
        {"a symlink to /dev/zero", true, "it is a character device, not a file",
         [](const QDir &d) {
             const QString path = d.filePath("zero.json");
             return QFile::link("/dev/zero", path) ? path : QString();
         }},
        {"a FIFO", true, "it is a FIFO (named pipe), not a file",
         [](const QDir &d) {
             const QString path = d.filePath("fifo.json");
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
         }},
        {"a 5 MB file", true, "5242880 bytes is far more than one holds",
         [](const QDir &d) {
             QByteArray bytes = text(goodProfile());
             bytes += QByteArray(5 * 1024 * 1024 - bytes.size(), ' ');
             return written(d, "large.json", bytes);
         }},
        {"a 300-character name", true, "its name is 300 characters long, more than the 200 a name may have",
         [](const QDir &d) {
             QJsonObject o = goodProfile();
             o["name"] = QString(300, QLatin1Char('n'));
             return written(d, "name.json", text(o));
         }},
        {"not UTF-8", true, "is not a calibration: not UTF-8 text",
         [](const QDir &d) {
             QByteArray bytes = text(goodProfile());
             bytes.replace("sipm-a", "sipm-\xff\xfe");
             return written(d, "latin.json", bytes);
         }},
    };
}

} // namespace badprofiles
