// The link's phase: which moves are legal, that DeviceLink refuses the others
// without a trace, and the control states each phase shows.
#include "panel/controlstates.h"
#include "panel/engine/devicelink.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Checks the table of phase moves, the object that enforces it, and the control states derived
// from each phase, without a kit or a window. The transition test pairs each phase listed here
// with every other and itself, and compares legalTransition() with a table written out separately
// below. A phase missing from this array is not tested.
const LinkPhase allPhases[] = {LinkPhase::Unconnected, LinkPhase::Attempting, LinkPhase::Connected, LinkPhase::Lost,
                               LinkPhase::Ending};

// The legal moves; every other pair is refused.
bool expectedLegal(LinkPhase from, LinkPhase to)
{
    using P = LinkPhase;
    // Nine of the 25 pairs are legal. The 16 refused ones include the five moves from a phase to
    // itself.
    const std::pair<P, P> legal[] = {
        {P::Unconnected, P::Attempting}, {P::Attempting, P::Connected}, {P::Attempting, P::Unconnected},
        {P::Connected, P::Lost},         {P::Lost, P::Unconnected},     {P::Unconnected, P::Ending},
        {P::Attempting, P::Ending},      {P::Connected, P::Ending},     {P::Lost, P::Ending}};
    return std::find(std::begin(legal), std::end(legal), std::make_pair(from, to)) != std::end(legal);
}

} // namespace

class TestLinkPhase : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void deviceLinkRefusesWithoutSignal();
    void controlStates_data();
    void controlStates();
};

void TestLinkPhase::transitions_data()
{
    QTest::addColumn<LinkPhase>("from");
    QTest::addColumn<LinkPhase>("to");
    QTest::addColumn<bool>("legal");
    // Makes 25 rows, named after their move; Attempting to Lost, for instance, expects false.
    for (LinkPhase from : allPhases)
        for (LinkPhase to : allPhases)
            QTest::addRow("%s -> %s", phaseName(from), phaseName(to)) << from << to << expectedLegal(from, to);
}

void TestLinkPhase::transitions()
{
    QFETCH(LinkPhase, from);
    QFETCH(LinkPhase, to);
    QFETCH(bool, legal);
    QCOMPARE(legalTransition(from, to), legal);
}

void TestLinkPhase::deviceLinkRefusesWithoutSignal()
{
    // The port lister returns an empty list, so no real port is touched.
    DeviceLink link([] { return QList<PortEntry>{}; });
    QSignalSpy spy(&link, &DeviceLink::phaseChanged);
    using P = LinkPhase;
    // Not the phase the link is in, and moves that skip a step.
    QVERIFY(!link.transition(P::Attempting, P::Connected));
    // The move above is legal in the table but refused because the link is not in Attempting.
    // These two name the right phase but are not in the table.
    QVERIFY(!link.transition(P::Unconnected, P::Connected));
    QVERIFY(!link.transition(P::Unconnected, P::Lost));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(link.phase(), P::Unconnected);

    QVERIFY(link.transition(P::Unconnected, P::Ending));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy[0][0].value<P>(), P::Unconnected);
    QCOMPARE(spy[0][1].value<P>(), P::Ending);
    // Ending is the last phase: nothing leads out of it, Autoconnect neither.
    QVERIFY(!link.transition(P::Ending, P::Unconnected));
    QVERIFY(!link.transition(P::Ending, P::Ending));
    // Has no result to check, so the unchanged phase and signal count show that it did nothing.
    link.funAutoConnect();
    QCOMPARE(link.phase(), P::Ending);
    QCOMPARE(spy.count(), 1);
}

void TestLinkPhase::controlStates_data()
{
    QTest::addColumn<LinkPhase>("phase");
    // When true, controlStatesFor() returns no states and the test stops there, so the two columns
    // after it are not read in that row.
    QTest::addColumn<bool>("keeps");          // the controls keep their states
    QTest::addColumn<bool>("autoConnect");
    QTest::addColumn<bool>("operatorButtons");
    QTest::newRow("unconnected") << LinkPhase::Unconnected << false << true << false;
    QTest::newRow("attempting: all greyed") << LinkPhase::Attempting << false << false << false;
    QTest::newRow("connected") << LinkPhase::Connected << false << false << true;
    // The operator buttons stay enabled while the box is open; they are greyed with the move to
    // Unconnected.
    QTest::newRow("lost, box open") << LinkPhase::Lost << false << false << true;
    QTest::newRow("ending") << LinkPhase::Ending << true << false << false;
}

void TestLinkPhase::controlStates()
{
    QFETCH(LinkPhase, phase);
    QFETCH(bool, keeps);
    QFETCH(bool, autoConnect);
    QFETCH(bool, operatorButtons);
    const auto states = controlStatesFor(phase);
    QCOMPARE(!states, keeps);
    if (!states)
        return;
    QVERIFY(states->exit); // Exit works in every phase
    QCOMPARE(states->autoConnect, autoConnect);
    QCOMPARE(states->operatorButtons, operatorButtons);
}

// No widget is created here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestLinkPhase)
#include "tst_linkphase.moc"
