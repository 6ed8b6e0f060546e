// The SiPM profile as tables: what a calibration file must hold (a text that
// is no calibration, a missing or unusable model key, each refused naming
// the key), which kit may use it, and a write that replaces a file whole.
#include "link/sipmprofile.h"

#include <QDir>
#include "badprofiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

SipmProfile example()
{
    SipmProfile p;
    p.model = {24.6018, 20.0, 0.05398, 0.0};
    p.sigma = {0.00021, 0.00002, 0.0};
    p.points = {{10.0, 0.02, 24.0621, 0.0141, 24.0167, "iv-10.csv", 0.00042},
                {20.0, 0.02, 24.6017, std::nullopt, std::nullopt, "iv-20.csv", std::nullopt},
                {30.0, 0.02, 25.1418, 0.0143, 25.086, "iv-30.csv", 0.00039}};
    p.residualsV = {0.0001, -0.0002, 0.0001};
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
        QCOMPARE(p.model.vbd0V, 24.6018);
        QCOMPARE(p.model.k1VPerK, 0.05398);
        QCOMPARE(p.model.k2VPerK2, 0.0);
        QCOMPARE(p.sigma.vbd0V, 0.00021);
        QCOMPARE(p.sigma.k1VPerK, 0.00002);
        QCOMPARE(p.points.size(), 3);
        QCOMPARE(p.points[0].vbdIld, std::optional<double>(24.0167));
        QVERIFY(!p.points[1].vbdIld.has_value()); // not QCOMPARE with an empty optional: GCC 12 takes its value for uninitialised under ASan
        QCOMPARE(p.points[2].file, QStringLiteral("iv-30.csv"));
        QCOMPARE(p.points[0].vbdSigma, std::optional<double>(0.00042));
        QVERIFY(!p.points[1].vbdSigma.has_value());
        // A point without σ says so: null, its spread under its own key.
        QVERIFY(QJsonDocument::fromJson(sipmProfileJson(example()))["points"][1]["vbd_sigma_V"].isNull());
        QVERIFY(QJsonDocument::fromJson(sipmProfileJson(example()))["points"][1].toObject().contains("vbd_sigma_V"));
        // A spread the analysis had none of is null in the file, and read back as none.
        QCOMPARE(p.points[0].vbdSpread, std::optional<double>(0.0141));
        QVERIFY(!p.points[1].vbdSpread.has_value());
        QVERIFY(QJsonDocument::fromJson(sipmProfileJson(example()))["points"][1]["vbd_spread_V"].isNull());
        QCOMPARE(p.residualsV.size(), 3);
        QCOMPARE(p.residualsV[1], -0.0002);
        QCOMPARE(p.kitSerial, QStringLiteral("NI000123"));
        QCOMPARE(p.method.value("window_V").toDouble(), 0.05);
        CompensationParams params;
        params.overvoltage = 3.0;
        applySipmProfile(p, params);
        QCOMPARE(params.breakdownRef, 24.6018);
        QCOMPARE(params.referenceTemp, 20.0);
        QCOMPARE(params.k1VPerK, 0.05398);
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

    // A write never replaces a file: one that took the name meanwhile is
    // kept and the profile goes beside it, under the name the writer gives
    // back; one that cannot be made leaves no file.
    void write()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cal.json");
        QString writtenTo;
        QCOMPARE(writeSipmProfile(path, example(), &writtenTo), QString());
        QCOMPARE(writtenTo, path);
        SipmProfile second = example();
        second.name = QStringLiteral("second");
        for (const QString &beside : {QStringLiteral("cal-1.json"), QStringLiteral("cal-2.json")}) {
            QCOMPARE(writeSipmProfile(path, second, &writtenTo), QString());
            QCOMPARE(writtenTo, dir.filePath(beside));
            const auto read = readSipmProfile(writtenTo);
            QVERIFY(std::holds_alternative<SipmProfile>(read));
            QCOMPARE(std::get<SipmProfile>(read).name, QStringLiteral("second"));
        }
        const auto first = readSipmProfile(path);
        QCOMPARE(std::get<SipmProfile>(first).name, example().name);
        // A file of another kind at the name is kept as well.
        const QString noted = dir.filePath("notes.txt");
        QFile notes(noted);
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("mine\n") == 5);
        notes.close();
        QCOMPARE(writeSipmProfile(noted, example(), &writtenTo), QString());
        QCOMPARE(writtenTo, dir.filePath("notes-1.txt"));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("mine\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"cal-1.json", "cal-2.json", "cal.json", "notes-1.txt", "notes.txt"}));
        QVERIFY(!writeSipmProfile(dir.filePath("no/such/folder/cal.json"), example()).isEmpty());
        // What a reader refuses is never written.
        SipmProfile senseless = example();
        senseless.model.k1VPerK = 0.05398e-3; // 0.054 mV/K: a V/K value typed as mV/K
        QVERIFY(writeSipmProfile(dir.filePath("senseless.json"), senseless)
                    .startsWith("the profile is not written: The temperature coefficient 0.054 mV/K"));
        senseless = example();
        senseless.name = QString(201, QLatin1Char('n'));
        QCOMPARE(writeSipmProfile(dir.filePath("senseless.json"), senseless),
                 QStringLiteral("the profile is not written: its name is 201 characters long, more than the 200 a "
                                "name may have"));
        QVERIFY(!QFile::exists(dir.filePath("senseless.json")));
        const auto missing = readSipmProfile(dir.filePath("absent.json"));
        QVERIFY(std::get<QString>(missing).startsWith(QStringLiteral("cannot be read: ")));
    }

    // Each point's file is written relative to the profile's folder, so the
    // scan is found from the profile wherever the scans and the working
    // folder were.
    void scanFilesFromTheProfilesFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("profiles") && QDir(dir.path()).mkpath("scans"));
        SipmProfile p = example();
        p.points[0].file = dir.filePath("scans/iv-10.csv");          // absolute
        p.points[1].file = dir.filePath("profiles/iv-20.csv");       // beside the profile
        p.points[2].file = QDir::current().relativeFilePath(dir.filePath("scans/iv-30.csv")); // from the working folder
        const QString path = dir.filePath("profiles/cal.json");
        QCOMPARE(writeSipmProfile(path, p), QString());
        const auto read = readSipmProfile(path);
        QVERIFY(std::holds_alternative<SipmProfile>(read));
        const SipmProfile &back = std::get<SipmProfile>(read);
        QCOMPARE(back.points[0].file, QStringLiteral("../scans/iv-10.csv"));
        QCOMPARE(back.points[1].file, QStringLiteral("iv-20.csv"));
        QCOMPARE(back.points[2].file, QStringLiteral("../scans/iv-30.csv"));
        QCOMPARE(sipmProfileScanPath(path, back.points[0]), QDir::cleanPath(dir.filePath("scans/iv-10.csv")));
        QCOMPARE(sipmProfileScanPath(path, back.points[1]), QDir::cleanPath(dir.filePath("profiles/iv-20.csv")));
    }

    // The model's one line, as vbd, calibrate, the plot and the device say it.
    void modelText()
    {
        SipmProfile p = example();
        QCOMPARE(sipmProfileModelText(p), QString::fromUtf8("Vbd0 24.6018 ± 0.0002 V at 20.00 °C, k1 53.98 ± 0.02 mV/K"));
        p.model.k2VPerK2 = 0.0004;
        p.sigma.k2VPerK2 = 0.00005;
        p.sigma.vbd0V = iv::NOT_KNOWN;
        QCOMPARE(sipmProfileModelText(p, iv::TextStyle::Ascii),
                 QStringLiteral("Vbd0 24.6018 V at 20.00 degC, k1 53.98 +/- 0.02 mV/K, k2 0.400 +/- 0.050 mV/K^2"));
    }

    // The calibrated range: written from the points, read back, taken from
    // the points when a file has none, and handed to compensation.
    void calibratedRange()
    {
        const auto parsed = parseSipmProfile(sipmProfileJson(example()));
        const SipmProfile &p = std::get<SipmProfile>(parsed);
        QVERIFY(p.temperatureRange.has_value());
        QCOMPARE(p.temperatureRange->min, 10.0);
        QCOMPARE(p.temperatureRange->max, 30.0);
        QCOMPARE(QJsonDocument::fromJson(sipmProfileJson(example())).object()["temperature_range_C"].toArray(),
                 (QJsonArray{10.0, 30.0}));
        const auto stated = parseSipmProfile(changed("temperature_range_C", QJsonArray{5.0, 35.0}));
        QCOMPARE(std::get<SipmProfile>(stated).temperatureRange->min, 5.0);
        const auto fromPoints = parseSipmProfile(changed("temperature_range_C", QJsonValue::Undefined));
        QCOMPARE(std::get<SipmProfile>(fromPoints).temperatureRange->max, 30.0);
        for (const QJsonValue &bad : {QJsonValue(QJsonArray{30.0, 10.0}), QJsonValue(QJsonArray{10.0}),
                                     QJsonValue("10 to 30")}) {
            const auto refused = parseSipmProfile(changed("temperature_range_C", bad));
            QCOMPARE(std::get<QString>(refused), QStringLiteral("its temperature_range_C is not [lowest, highest] in °C"));
        }
        CompensationParams params;
        applySipmProfile(p, params);
        QCOMPARE(params.calibratedRange->min, 10.0);
    }

    // Each bad file as the link's reader takes it: refused with its words
    // (a k1 outside the usual range is read; its users warn of it).
    void badProfiles_data()
    {
        QTest::addColumn<int>("index");
        const auto cases = badprofiles::cases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(qPrintable(cases[i].name)) << i;
    }

    void badProfiles()
    {
        QFETCH(int, index);
        const badprofiles::Case bad = badprofiles::cases()[index];
        QTemporaryDir dir;
        const QString path = bad.make(QDir(dir.path()));
        QVERIFY(!path.isEmpty());
        const auto read = readSipmProfile(path); // a FIFO would block here
        const QString why = std::holds_alternative<QString>(read) ? std::get<QString>(read) : QString();
        if (!bad.refused) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
            return;
        }
        QVERIFY2(why.contains(bad.words), qPrintable(why));
    }

    // The sense rule's sentences stand on their own, for every reader to say alike.
    void senseSentences()
    {
        SipmProfile p = example();
        p.model.k1VPerK = 0.0567e-3; // mV/K in the file
        QCOMPARE(sipmProfileSenseProblem(p).value_or(QString()),
                 QStringLiteral("The temperature coefficient 0.0567 mV/K is outside what any SiPM has (5 to 150 "
                                "mV/K); 0.0567 V/K would be 56.7 mV/K: coefficient_mV_per_K is in mV/K."));
        QVERIFY(isSipmProfileSentence(*sipmProfileSenseProblem(p)));
        // A point's own σ widens what it may miss by: 5 σ of 2 mV is 10 mV.
        p = example();
        p.points[0].vbd += 0.008;
        p.points[0].vbdSigma = 0.002;
        QVERIFY(!sipmProfileSenseProblem(p));
        // A point without σ was weighed by its spread: 5 spreads of 2 mV is 10 mV.
        p.points[0].vbdSigma = std::nullopt;
        p.points[0].vbdSpread = 0.002;
        QVERIFY(!sipmProfileSenseProblem(p));
        // Neither: 5 mV.
        p.points[0].vbdSpread = std::nullopt;
        QVERIFY(sipmProfileSenseProblem(p).value_or(QString()).startsWith("The model misses its own point at 10.00"));
        QVERIFY(!isSipmProfileSentence(QStringLiteral("has no vbd_V")));
    }
};

QTEST_APPLESS_MAIN(TestSipmProfile)
#include "tst_sipmprofile.moc"
