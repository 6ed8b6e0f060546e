/*
 * Checks which serial ports candidatePorts() picks out as possible kits. A port counts when its
 * serial number begins with NI, in capitals or small letters, and the picked names come back in
 * the order they were given. One test puts a single port per table row through the function, the
 * other a mixed list.
 */
#include "link/discovery.h"

#include <QtTest>

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void candidates_data();
    void candidates();
    void keepsEnumerationOrder();
};

void TestDiscovery::candidates_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("candidate");
    QTest::newRow("NI") << "NI1A2B3C" << true;
    QTest::newRow("ni") << "ni000001" << true;
    QTest::newRow("Ni") << "Ni" << true;
    QTest::newRow("nI") << "nIxyz" << true;
    QTest::newRow("XNI") << "XNI12345" << false;
    QTest::newRow("one character") << "n" << false;
    QTest::newRow("no serial number") << "" << false;
    QTest::newRow("other bridge") << "A10KXYZ" << false;
}

void TestDiscovery::candidates()
{
    QFETCH(QString, serial);
    QFETCH(bool, candidate);
    // The description begins with NI in each row, so the rows expecting false also show that only
    // the serial number decides.
    const QStringList names = candidatePorts({{"/dev/ttyUSB0", "NIVOR kit", serial}});
    QCOMPARE(!names.isEmpty(), candidate);
}

void TestDiscovery::keepsEnumerationOrder()
{
    const QList<PortEntry> ports = {
        {"/dev/ttyUSB3", "", "NI3"}, {"/dev/ttyS0", "NI in the description", ""},
        {"/dev/ttyUSB1", "", "ni1"}, {"/dev/ttyACM0", "", "XNI"}, {"/dev/ttyUSB2", "", "Ni2"}};
    // Sorted names would put ttyUSB1 first; the list has to keep ttyUSB3 there.
    QCOMPARE(candidatePorts(ports), QStringList({"/dev/ttyUSB3", "/dev/ttyUSB1", "/dev/ttyUSB2"}));
}

QTEST_APPLESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
