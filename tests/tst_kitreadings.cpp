// What the Tango device shows of a kit snapshot: the state rules (INIT,
// FAULT, ALARM after 10 s of TempOK No with the bias on or from an
// attribute's ALARM quality, MOVING, ON/OFF) and the qualities (never a stale
// value shown as valid; the kit's alarm levels).
#include "tango/deviceproperties.h"
#include "tango/kitattributes.h"
#include "tango/kitreadings.h"

#include <QtTest>
#include <limits>
#include <set>

using namespace std::chrono_literals;
using Link = KitSnapshot::Link;

// Snapshots are built by hand and passed to stateOf, statusOf and readingOf, so the rules are
// checked without a kit, a port or a running clock. Each table row starts from a healthy snapshot
// and changes the few fields its rule depends on; the slots after the tables check compensation,
// the set point's target, the attribute rows and the property defaults. The metatype declarations
// let snapshots, states and qualities travel through Qt Test's data columns.
Q_DECLARE_METATYPE(KitSnapshot)
Q_DECLARE_METATYPE(KitState)
Q_DECLARE_METATYPE(ReadingQuality)

namespace {

// A fixed time makes ages exact: NOW - 11s is 11 s old on any machine, however slowly the test
// runs.
const auto NOW = std::chrono::steady_clock::time_point(1000s);

// The healthy base: bias at its set point and nothing in alarm. VAmpPlus is left unset on purpose,
// as the quality table expects it to read Invalid from this snapshot.
KitSnapshot connected(bool biasOn)
{
    KitSnapshot s;
    s.link = Link::Connected;
    KitStatus status;
    status.biasOn = biasOn;
    status.vbias = 28.0;
    status.vbiasSet = 28.0;
    status.temperature = -19.5;
    status.temperatureSet = -20.0;
    status.tecCurrent = 300.0;
    s.status = status;
    s.portName = QStringLiteral("/dev/ttyUSB0");
    return s;
}

// The snapshot must hold a status, since the optional is dereferenced unchecked. The set point
// stays at -20, so a temperature of -14 means 6 K of error.
KitSnapshot withTec(KitSnapshot s, double temperature, double current)
{
    s.status->temperature = temperature;
    s.status->tecCurrent = current;
    return s;
}

} // namespace

// Qt Test pairs the slots by name: state_data() fills the table, then state() runs once for each
// row, and quality_data() feeds quality() likewise.
class TestKitReadings : public QObject {
    Q_OBJECT
private slots:
    void state_data()
    {
        QTest::addColumn<KitSnapshot>("snapshot");
        QTest::addColumn<KitState>("state");
        QTest::addColumn<QString>("says");

        KitSnapshot connecting;
        connecting.reason = QStringLiteral("opening /dev/ttyUSB0");
        QTest::newRow("connecting") << connecting << KitState::Init << "opening /dev/ttyUSB0";
        // The kept status still says bias on at 28 V, so this row shows that the link is judged
        // before the reading; otherwise the state would be On.
        KitSnapshot lost = connected(true);
        lost.link = Link::Lost;
        lost.reason = QStringLiteral("the port was closed");
        QTest::newRow("lost, last reading kept") << lost << KitState::Fault << "not reachable: the port was closed";
        KitSnapshot noReading = connected(true);
        noReading.status.reset();
        QTest::newRow("connected, no reading yet") << noReading << KitState::Init << "Connecting";
        QTest::newRow("bias on") << connected(true) << KitState::On << "on; the kit is on /dev/ttyUSB0";
        QTest::newRow("bias off") << connected(false) << KitState::Off << "off";
        KitSnapshot ramping = connected(true);
        ramping.ramping = true;
        ramping.vbiasTarget = 30.0;
        QTest::newRow("ramping") << ramping << KitState::Moving << "ramping to 30 V";
        KitSnapshot settling = connected(true);
        settling.setPointSettling = true;
        QTest::newRow("stopped, a step on its way") << settling << KitState::Moving << "yet to confirm";
        // The limit itself is not yet an alarm: exactly 10 s stays On, and the next row's 11 s
        // raises it.
        KitSnapshot notOkShort = connected(true);
        notOkShort.tempNotOkSince = NOW - 10s;
        QTest::newRow("TempOK No for 10 s") << notOkShort << KitState::On << "on";
        KitSnapshot notOkLong = connected(true);
        notOkLong.tempNotOkSince = NOW - 11s;
        // Ramping alone would give Moving, so this row fixes the precedence of Alarm over Moving.
        notOkLong.ramping = true;
        QTest::newRow("TempOK No for 11 s, ramping") << notOkLong << KitState::Alarm << "not been OK for 11 s";
        KitSnapshot notOkBiasOff = connected(false);
        notOkBiasOff.tempNotOkSince = NOW - 60s;
        QTest::newRow("TempOK No, bias off") << notOkBiasOff << KitState::Off << "off";
        // The bias is off here, unlike in the TempOK alarm: an attribute's alarm counts whether or
        // not the bias is on. -14 against -20 gives the 6.0 K in the text.
        QTest::newRow("temperature 6 K from its set point") << withTec(connected(false), -14.0, 300.0)
                                                            << KitState::Alarm << "is 6.0 K from its set point";
        QTest::newRow("temperature 1 K off: a warning only") << withTec(connected(true), -19.0, 300.0)
                                                             << KitState::On << "on";
        // The temperature stays 0.5 K from its set point, within the band, so the current alone
        // must cause the alarm.
        QTest::newRow("TEC current at the full-power limit") << withTec(connected(true), -19.5, 900.0)
                                                             << KitState::Alarm << "TEC current 900 mA";
        KitSnapshot jumpHeld = connected(true);
        jumpHeld.compensation.on = true;
        jumpHeld.compensation.jumpHeldFrom = -19.5;
        QTest::newRow("compensation held after a jump")
            << jumpHeld << KitState::Alarm
            << "until the readings are back near -19.50 °C (the last one it trusted) or Compensation is written again";
        // The earlier row keeps its own copy, so changing jumpHeld here does not touch it.
        // jumpHeldFrom stays set, which shows that a held jump counts only while compensation is
        // on.
        jumpHeld.compensation.on = false; // switched off: the set point is the operator's
        QTest::newRow("compensation off after a jump") << jumpHeld << KitState::On << "on";
    }
    void state()
    {
        QFETCH(KitSnapshot, snapshot);
        QFETCH(KitState, state);
        QFETCH(QString, says);
        // A mismatch leaves the slot here, so statusOf below is only tried with a state that
        // stateOf has confirmed.
        QCOMPARE(stateOf(snapshot, NOW), state);
        QVERIFY2(statusOf(snapshot, state, NOW).contains(says), qPrintable(statusOf(snapshot, state, NOW)));
    }

    void quality_data()
    {
        QTest::addColumn<KitSnapshot>("snapshot");
        QTest::addColumn<int>("attr");
        QTest::addColumn<ReadingQuality>("quality");

        // Attributes go through the table as int and are cast back in quality(), because KitAttr
        // is not declared as a metatype here.
        const int vbias = int(KitAttr::VBias), vbiasSet = int(KitAttr::VBiasSetpoint);
        const int rate = int(KitAttr::RampRate), ampPlus = int(KitAttr::VAmpPlus);
        KitSnapshot lost = connected(true);
        lost.link = Link::Lost;
        KitSnapshot ramping = connected(true);
        ramping.ramping = true;
        QTest::newRow("valid") << connected(true) << vbias << ReadingQuality::Valid;
        QTest::newRow("lost: the kept reading is not shown as valid") << lost << vbias << ReadingQuality::Invalid;
        QTest::newRow("lost: the ramp rate is the server's own") << lost << rate << ReadingQuality::Valid;
        QTest::newRow("ramping: the set point changes") << ramping << vbiasSet << ReadingQuality::Changing;
        QTest::newRow("ramping: the measured bias stays valid") << ramping << vbias << ReadingQuality::Valid;
        KitSnapshot settling = connected(true);
        settling.setPointSettling = true;
        QTest::newRow("stopped, a step on its way: the set point changes") << settling << vbiasSet
                                                                           << ReadingQuality::Changing;
        QTest::newRow("a value the kit did not send as a number") << connected(true) << ampPlus
                                                                   << ReadingQuality::Invalid;
        // The set point is -20 in all these rows: -19.5 is 0.5 K off and valid, -20.6 is 0.6 K off
        // and a warning, -25.1 is 5.1 K off and an alarm. Zero current keeps the TEC out of it.
        const int temperature = int(KitAttr::Temperature), current = int(KitAttr::TecCurrent);
        QTest::newRow("temperature on the TempOK band's edge") << withTec(connected(true), -19.5, 0) << temperature
                                                                << ReadingQuality::Valid;
        QTest::newRow("temperature outside the band") << withTec(connected(true), -20.6, 0) << temperature
                                                       << ReadingQuality::Warning;
        QTest::newRow("temperature far from its set point") << withTec(connected(true), -25.1, 0) << temperature
                                                             << ReadingQuality::Alarm;
        QTest::newRow("TEC current cooling hard") << withTec(connected(true), -20, 600) << current
                                                  << ReadingQuality::Valid;
        QTest::newRow("TEC current at the USB-power limit") << withTec(connected(true), -20, 675) << current
                                                            << ReadingQuality::Warning;
        QTest::newRow("TEC current near the full-power limit") << withTec(connected(true), -20, 860) << current
                                                               << ReadingQuality::Alarm;
        // Heating current is negative and has a much smaller limit than cooling. Judging by
        // magnitude alone would pass -90 as valid, since even 600 is valid when cooling.
        QTest::newRow("TEC current at the heating limit") << withTec(connected(true), -20, -90) << current
                                                          << ReadingQuality::Alarm;
    }
    void quality()
    {
        QFETCH(KitSnapshot, snapshot);
        QFETCH(int, attr);
        QFETCH(ReadingQuality, quality);
        const Reading reading = readingOf(KitAttr(attr), snapshot);
        QCOMPARE(reading.quality, quality);
        // Checked both ways: an Invalid reading carries no value, and any other quality must carry
        // one.
        QCOMPARE(std::holds_alternative<std::monostate>(reading.value), quality == ReadingQuality::Invalid);
    }

    // Compensation's parameters are the service's own, valid whatever the
    // link does; the overvoltage read is the kit's set point minus Vbd(T),
    // written the one compensation holds; Status says what it does.
    void compensationReadings()
    {
        KitSnapshot s = connected(true); // set point 28 V
        s.compensation.params.k1VPerK = 0.054;
        s.compensation.params.overvoltage = 3.0;
        s.breakdownVoltage = 25.25;
        const Reading overvoltage = readingOf(KitAttr::Overvoltage, s);
        // The casts build the reading's own variant type, as QCOMPARE needs both sides alike.
        // Variants are compared exactly, without the tolerance given to plain doubles; 28.0 -
        // 25.25 is exactly 2.75.
        QCOMPARE(overvoltage.value, (decltype(overvoltage.value))(28.0 - 25.25));
        QCOMPARE(overvoltage.writeValue, std::optional<double>(3.0));
        QCOMPARE(readingOf(KitAttr::BreakdownVoltage, s).value, (decltype(overvoltage.value))(25.25));
        QCOMPARE(statusOf(s, KitState::On, NOW), QStringLiteral("The bias supply is on; the kit is on /dev/ttyUSB0."));
        // With compensation off, the text above ends after the port name. Once on, the doing text
        // is added as a sentence of its own, with the full stop supplied by statusOf.
        s.compensation.on = true;
        s.compensation.doing = QStringLiteral("holding 28.00 V: the kit reports no temperature");
        QVERIFY(statusOf(s, KitState::On, NOW).endsWith(
            QStringLiteral("Temperature compensation holding 28.00 V: the kit reports no temperature.")));

        s.link = Link::Lost;
        const Reading coefficient = readingOf(KitAttr::TempCoefficient, s);
        QCOMPARE(coefficient.quality, ReadingQuality::Valid);
        // The parameter 0.054 V per K is shown as 54.0, a thousand times larger.
        QCOMPARE(coefficient.value, (decltype(coefficient.value))(54.0));
        QCOMPARE(readingOf(KitAttr::Compensation, s).value, (decltype(coefficient.value))(true));
        QCOMPARE(readingOf(KitAttr::BreakdownVoltage, s).quality, ReadingQuality::Invalid);
        QCOMPARE(readingOf(KitAttr::Overvoltage, s).quality, ReadingQuality::Invalid);
        // The read side is lost with the kit's set point, but the written 3.0 must survive beside
        // an Invalid quality.
        QCOMPARE(readingOf(KitAttr::Overvoltage, s).writeValue, std::optional<double>(3.0));
    }

    // The set point's reading carries the service's target, so a target the
    // service drops (a refused step, a stop) is a change to push.
    void setPointCarriesTheTarget()
    {
        KitSnapshot s = connected(true);
        s.vbiasTarget = 30.11;
        const Reading towards = readingOf(KitAttr::VBiasSetpoint, s);
        QCOMPARE(towards.writeValue, std::optional<double>(30.11));
        s.vbiasTarget = 28.0;
        const Reading dropped = readingOf(KitAttr::VBiasSetpoint, s);
        QCOMPARE(dropped.writeValue, std::optional<double>(28.0));
        // The kit's set point stays at 28 V in both readings, so they differ only in writeValue;
        // comparing readings has to include it, or the dropped target would go unnoticed.
        QVERIFY(dropped != towards);
        // NaN stands for no target, and must come out as an empty writeValue rather than as a
        // number.
        s.vbiasTarget = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(!readingOf(KitAttr::VBiasSetpoint, s).writeValue);
        QVERIFY(!readingOf(KitAttr::VBias, s).writeValue);
    }

    // The rows: names clients tell apart, and what a row calls the service's
    // own is read valid while the kit is lost (Overvoltage, read from the
    // kit's set point, aside) and written in any state.
    void attributeRows()
    {
        std::set<QString> names;
        KitSnapshot lost = connected(true);
        lost.link = Link::Lost;
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        for (const AttributeRow &row : ::attributeRows()) {
            // Tango attribute names ignore case, so names differing only in case count as
            // duplicates; insert() then reports false.
            QVERIFY2(names.insert(QString::fromLatin1(row.name).toLower()).second, row.name);
            const bool validWhileLost = readingOf(row.attr, lost).quality == ReadingQuality::Valid;
            QVERIFY2(validWhileLost == (row.serviceOwned && row.attr != KitAttr::Overvoltage), row.name);
        }
        // Every insert succeeded, so the set's size is the number of rows, and an attribute
        // without a row shows up here.
        QCOMPARE(int(names.size()), KIT_ATTR_COUNT);
    }

    // The wizard's defaults are the service's: a device given every default
    // runs as one given none.
    void propertyDefaults()
    {
        // Each field is set away from its default, so a property that configFromProperties failed
        // to apply would leave, say, 1234 ms behind and fail the comparison.
        KitServiceConfig other;
        other.pollPeriod = std::chrono::milliseconds(1234);
        other.rampRate = 7.5;
        other.biasRequiresTempOk = !other.biasRequiresTempOk;
        other.tempLossOffDelay = 99.0;
        Tango::DbData values;
        for (const EvalKit_ns::DeviceProperty &property : EvalKit_ns::deviceProperties()) {
            // A property without a default is still passed by name, with no value, and must not be
            // reported as a problem.
            values.push_back(Tango::DbDatum(property.name));
            if (!property.defaultValue.empty())
                values.back() << property.defaultValue.c_str();
        }
        QString problem;
        const KitServiceConfig read = EvalKit_ns::configFromProperties(values, other, problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const KitServiceConfig defaults{};
        QCOMPARE(read.pollPeriod.count(), defaults.pollPeriod.count());
        QCOMPARE(read.rampRate, defaults.rampRate);
        QCOMPARE(read.biasRequiresTempOk, defaults.biasRequiresTempOk);
        QCOMPARE(read.tempLossOffDelay, defaults.tempLossOffDelay);

        Tango::DbData bad{Tango::DbDatum("PollPeriod")};
        bad.back() << "fast";
        // Only the message matters here, so the returned configuration is dropped. problem was
        // empty after the first call, so the text must come from this one.
        EvalKit_ns::configFromProperties(bad, defaults, problem);
        QCOMPARE(problem, QStringLiteral("PollPeriod is not a whole number of milliseconds."));
    }
};

QTEST_GUILESS_MAIN(TestKitReadings)
#include "tst_kitreadings.moc"
