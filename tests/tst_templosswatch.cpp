// The TempOK interlock's rule, as a table of readings: when Off is due, and
// what starts the count again.
#include "link/templosswatch.h"

#include <QtTest>

namespace {

// One reading given to the watch; at counts in the same unit as the row's delay.
struct Step {
    double at;
    bool biasOn;
    bool tempOk;
};

} // namespace

// Lets QtTest carry the steps in a data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<Step>)

class TestTempLossWatch : public QObject {
    Q_OBJECT
private slots:
    void due_data()
    {
        QTest::addColumn<double>("delay");
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::addColumn<int>("dueAt"); // the first step at which Off is due; -1: never
        // The limit is inclusive: 59.9 is too early, 60 − 0 = 60 is due, at index 2.
        QTest::newRow("No with the bias on for the delay") << 60.0
            << std::vector<Step>{{0, true, false}, {59.9, true, false}, {60, true, false}} << 2;
        // The Yes at 30 ends the first count; the next starts at 61, and 90 − 61 = 29 is short of
        // 60.
        QTest::newRow("TempOK back in time") << 60.0
            << std::vector<Step>{{0, true, false}, {30, true, true}, {61, true, false}, {90, true, false}} << -1;
        QTest::newRow("the count starts again after a Yes") << 60.0
            << std::vector<Step>{{0, true, false}, {30, true, true}, {40, true, false}, {100, true, false}} << 3;
        QTest::newRow("bias off: nothing to protect") << 60.0
            << std::vector<Step>{{0, false, false}, {100, false, false}} << -1;
        // The count starts at 5, not 0: 14 − 5 = 9 is too early, 15 − 5 = 10 is due.
        QTest::newRow("bias switched on later counts from then") << 10.0
            << std::vector<Step>{{0, false, false}, {5, true, false}, {14, true, false}, {15, true, false}} << 3;
        QTest::newRow("delay 0: never") << 0.0 << std::vector<Step>{{0, true, false}, {1e6, true, false}} << -1;
    }
    void due()
    {
        QFETCH(double, delay);
        QFETCH(std::vector<Step>, steps);
        QFETCH(int, dueAt);
        TempLossWatch watch(delay);
        int first = -1;
        for (int i = 0; i < int(steps.size()); ++i) {
            KitStatus status;
            status.biasOn = steps[i].biasOn;
            status.tempOk = steps[i].tempOk;
            // due() stands first in the condition so that the watch sees each step, even after the
            // first hit.
            if (watch.due(status, steps[i].at) && first < 0)
                first = i;
        }
        QCOMPARE(first, dueAt);
    }

    void resetStartsAgain()
    {
        TempLossWatch watch(10.0);
        KitStatus status;
        // tempOk keeps its default, which has to count as lost for the last check to pass.
        status.biasOn = true;
        QVERIFY(!watch.due(status, 0));
        watch.reset(); // the link was lost for a while
        // Without the reset, 20 − 0 would be past the delay of 10; now the count starts at 20 and
        // Off is due at 30.
        QVERIFY(!watch.due(status, 20));
        QCOMPARE(watch.since(), std::optional<double>(20));
        QVERIFY(watch.due(status, 30));
    }
};

QTEST_GUILESS_MAIN(TestTempLossWatch)
#include "tst_templosswatch.moc"
