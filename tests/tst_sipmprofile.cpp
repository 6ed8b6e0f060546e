// The SiPM profile as tables: what a calibration file must hold (a text that
// is no calibration, a missing or unusable model key, each refused naming
// the key), which kit may use it, and a write that replaces a file whole.
#include "sipmprofile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

SipmProfile example()
{
    SipmProfile p;
    p.vbd = 24.6018;
    p.referenceTemperature = 20.0;
    p.coefficient = 53.98;
    p.coefficientSigma = 0.02;
    p.points = {{10.0, 0.02, 24.0621, 0.0141, 24.0167, "iv-10.csv", 0.00042},
                {20.0, 0.02, 24.6017, 0.0146, std::nullopt, "iv-20.csv", std::nullopt},
                {30.0, 0.02, 25.1418, 0.0143, 25.086, "iv-30.csv", 0.00039}};
    p.residualsMv = {0.1, -0.2, 0.1};
    p.method = QJsonObject{{"window_V", 0.05}};
    p.name = "S13360 #7";
    p.kitSerial = "NI000123";
    p.createdUtc = "2026-12-16T21:00:00Z";
    p.command = "evalkit vbd iv-10.csv iv-20.csv iv-30.csv --output cal.json";
    return p;
}

// The example's JSON with one change: a key removed (value undefined) or set.
QByteArray changed(const QString &key, const QJsonValue &value)
{
    QJsonObject o = QJsonDocument::fromJson(sipmProfileJson(example())).object();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return QJsonDocument(o).toJson();
}

} // namespace

class TestSipmProfile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip()
    {
        const auto parsed = parseSipmProfile(sipmProfileJson(example()));
        if (const auto *why = std::get_if<QString>(&parsed))
            QFAIL(qPrintable(*why));
        const SipmProfile &p = std::get<SipmProfile>(parsed);
        QCOMPARE(p.vbd, 24.6018);
        QCOMPARE(p.coefficient, 53.98);
        QCOMPARE(p.quadratic, 0.0);
        QCOMPARE(p.points.size(), 3);
        QCOMPARE(p.points[0].vbdIld, std::optional<double>(24.0167));
        QVERIFY(!p.points[1].vbdIld.has_value()); // not QCOMPARE with an empty optional: GCC 12 takes its value for uninitialised under ASan
        QCOMPARE(p.points[2].file, QStringLiteral("iv-30.csv"));
        QCOMPARE(p.points[0].vbdSigma, std::optional<double>(0.00042));
        QVERIFY(!p.points[1].vbdSigma.has_value()); // a profile written before σ was recorded
        QCOMPARE(p.residualsMv, QList<double>({0.1, -0.2, 0.1}));
        QCOMPARE(p.kitSerial, QStringLiteral("NI000123"));
        QCOMPARE(p.method.value("window_V").toDouble(), 0.05);
        CompensationParams params;
        params.overvoltage = 3.0;
        applySipmProfile(p, params);
        QCOMPARE(params.breakdownRef, 24.6018);
        QCOMPARE(params.referenceTemp, 20.0);
        QCOMPARE(params.coefficient, 53.98);
        QCOMPARE(params.overvoltage, 3.0);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << "is not a calibration: not JSON";
        QTest::newRow("a sweep CSV") << QByteArray("time_utc,vbias_V\n") << "is not a calibration: not JSON";
        QTest::newRow("a JSON array") << QByteArray("[1, 2]") << "is not a calibration: not a JSON object";
        QTest::newRow("another JSON object") << QByteArray(R"({"file": "x", "vbd": 24})")
                                             << "is not a calibration: it has none of the model's keys (vbd_V, ";
        for (const QString &key : sipmProfileModelKeys())
            QTest::newRow(qPrintable("without " + key)) << changed(key, QJsonValue::Undefined) << "has no " + key;
        QTest::newRow("vbd_V as text") << changed("vbd_V", "24.6") << "its vbd_V is not a number";
        QTest::newRow("coefficient null") << changed("coefficient_mV_per_K", QJsonValue()) << "its coefficient_mV_per_K is not a number";
        QTest::newRow("vbd_V above the kit's range") << changed("vbd_V", 80.0) << "its vbd_V, 80 V, is outside 0 to 50 V";
        QTest::newRow("negative coefficient") << changed("coefficient_mV_per_K", -54.0) << "its coefficient_mV_per_K, -54 mV/K";
        QTest::newRow("negative sigma") << changed("coefficient_sigma_mV_per_K", -1.0) << "coefficient_sigma_mV_per_K, -1";
        QTest::newRow("reference temperature 300 °C") << changed("reference_temperature_C", 300.0)
                                                      << "its reference_temperature_C, 300 °C";
    }
    void refused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const auto parsed = parseSipmProfile(text);
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY2(std::get<QString>(parsed).contains(reason), qPrintable(std::get<QString>(parsed)));
    }

    void kit_data()
    {
        QTest::addColumn<QString>("profileKit");
        QTest::addColumn<QString>("kit");
        QTest::addColumn<bool>("allowOther");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the same kit") << "NI000123" << "NI000123" << false << false;
        QTest::newRow("another kit") << "NI000123" << "NI000999" << false << true;
        QTest::newRow("another kit, allowed") << "NI000123" << "NI000999" << true << false;
        QTest::newRow("this kit's serial unknown") << "NI000123" << "" << false << false;
        QTest::newRow("the profile's kit unknown") << "" << "NI000999" << false << false;
    }
    void kit()
    {
        QFETCH(QString, profileKit);
        QFETCH(QString, kit);
        QFETCH(bool, allowOther);
        QFETCH(bool, refused);
        SipmProfile p = example();
        p.kitSerial = profileKit;
        const auto why = sipmProfileKitMismatch(p, kit, allowOther);
        QCOMPARE(why.has_value(), refused);
        if (why) {
            QVERIFY(why->contains(profileKit));
            QVERIFY(why->contains(kit));
        }
    }

    // A write replaces the file whole, and one that cannot be made leaves
    // the old file as it was.
    void write()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cal.json");
        QCOMPARE(writeSipmProfile(path, example()), QString());
        SipmProfile second = example();
        second.coefficient = 57.0;
        QCOMPARE(writeSipmProfile(path, second), QString());
        const auto read = readSipmProfile(path);
        QVERIFY(std::holds_alternative<SipmProfile>(read));
        QCOMPARE(std::get<SipmProfile>(read).coefficient, 57.0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"cal.json"});
        QVERIFY(!writeSipmProfile(dir.filePath("no/such/folder/cal.json"), example()).isEmpty());
        const auto missing = readSipmProfile(dir.filePath("absent.json"));
        QVERIFY(std::get<QString>(missing).startsWith(QStringLiteral("cannot be read: ")));
    }
};

QTEST_APPLESS_MAIN(TestSipmProfile)
#include "tst_sipmprofile.moc"
