/*
 * Runs scripted raises and clears against an AlarmStatus and compares return values, remaining
 * alarms, change signals and log lines with a table. Each row of operations_data() feeds one run
 * of operations() on a fresh alarm set, while printActiveAlarms() looks at the listing on request.
 * In both, the LoggedLines object has to exist before the first call whose output is checked.
 */
#include "alarmstatus.h"
#include "loggedlines.h"
#include "outletlogging.h"

#include <QSignalSpy>
#include <QTest>

// The outlet's alarm set, as the charge controllers keep it: order, duplicates, announcements
// and log lines.
class TestOutletAlarmStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void operations_data();
    void operations();
    void printActiveAlarms();
};

void TestOutletAlarmStatus::operations_data()
{
    // "+4" raises alarm 4, "-4" clears it.
    QTest::addColumn<QStringList>("operations");
    // One result per operation: true where the set changed, false for a repeated raise or for
    // clearing an alarm that is not active.
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<QList<int>>("active");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("raised twice counts once")
        << QStringList{"+4", "+2", "+4"} << QList<bool>{true, true, false} << QList<int>{4, 2}
        << QStringList{"<3>[outlet] raise Alarm raised: 4", "<3>[outlet] raise Alarm raised: 2"};
    QTest::newRow("clearing keeps the others' order")
        << QStringList{"+4", "+2", "+7", "-2"} << QList<bool>{true, true, true, true}
        << QList<int>{4, 7}
        << QStringList{"<3>[outlet] raise Alarm raised: 4", "<3>[outlet] raise Alarm raised: 2",
                       "<3>[outlet] raise Alarm raised: 7", "<6>[outlet] clear Alarm cleared: 2"};
    QTest::newRow("clearing an empty set")
        << QStringList{"-4"} << QList<bool>{false} << QList<int>{} << QStringList{};
    QTest::newRow("last alarm cleared")
        << QStringList{"+43", "-43", "-43"} << QList<bool>{true, true, false} << QList<int>{}
        << QStringList{"<3>[outlet] raise Alarm raised: 43", "<6>[outlet] clear Alarm cleared: 43"};
}

void TestOutletAlarmStatus::operations()
{
    QFETCH(QStringList, operations);
    QFETCH(QList<bool>, results);
    QFETCH(QList<int>, active);
    QFETCH(QStringList, logged);

    AlarmStatus alarms(lcOutlet);
    QSignalSpy updates(&alarms, &AlarmStatus::alarmsUpdated);
    LoggedLines log;
    QList<bool> seen;
    for (const QString& operation : operations) {
        // The sign is cut off before the conversion, so "+43" and "-43" both give 43.
        const auto alarm = Alarms::AlarmType(operation.mid(1).toInt());
        seen << (operation.startsWith(u'+') ? alarms.raise(alarm) : alarms.clear(alarm));
    }
    QCOMPARE(seen, results);
    QList<int> list;
    for (Alarms::AlarmType alarm : alarms.alarms())
        list << int(alarm);
    // Compares order as well: after +4, +2, +7, -2 the list has to be 4, 7.
    QCOMPARE(list, active);
    QCOMPARE(alarms.hasAlarms(), !active.isEmpty());
    for (int alarm : active)
        QVERIFY(alarms.contains(Alarms::AlarmType(alarm)));
    // One announcement per change.
    QCOMPARE(updates.size(), int(results.count(true)));
    // An exact match, so an operation that returned false must not have logged anything.
    QCOMPARE(log.lines(), logged);
}

void TestOutletAlarmStatus::printActiveAlarms()
{
    AlarmStatus alarms(lcOutlet);
    LoggedLines log;
    alarms.printActiveAlarms();
    QVERIFY(log.lines().isEmpty());
    alarms.raise(Alarms::AlarmType::OcuErrorModbusCommunication);
    alarms.raise(Alarms::AlarmType::Fuse);
    // Drops the lines logged by the two raises, leaving only those of the listing.
    log.clear();
    alarms.printActiveAlarms();
    // The listing follows the order of raising, not the numbers: 30 comes before 2.
    QCOMPARE(log.lines(),
             (QStringList{"<3>[outlet] printActiveAlarms 30", "<3>[outlet] printActiveAlarms 2"}));
}

QTEST_GUILESS_MAIN(TestOutletAlarmStatus)
#include "tst_outletalarmstatus.moc"
