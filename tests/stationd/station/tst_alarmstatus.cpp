// The active alarms of the station and of an outlet: what changes them and what is announced.

#include "alarmstatus.h"

#include <QSignalSpy>
#include <QTest>

using Alarms::AlarmType;
using AlarmList = QList<AlarmType>;

namespace {
// One step: '+' raises, '-' clears, '=' sets the whole list.
struct Step {
    char op;
    // For '+' and '-' the loop takes the first alarm, so the list must not be empty there; for '='
    // an empty list is a valid step.
    AlarmList alarms;
};
} // namespace

// Lets a list of steps travel as a test data column; the macro has to stand at global scope, so it
// comes after the unnamed namespace.
Q_DECLARE_METATYPE(Step)

class TestAlarmStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changes_data();
    void changes();
};

// The results column needs one entry per step, while announced holds one list per expected signal
// and is shorter where a step changes nothing.
void TestAlarmStatus::changes_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<QList<AlarmList>>("announced");
    QTest::addColumn<AlarmList>("active");

    const AlarmType fuse = AlarmType::Fuse;
    const AlarmType contactor = AlarmType::Contactor;
    QTest::newRow("raise, raise, clear")
        << QList<Step>{{'+', {fuse}}, {'+', {contactor}}, {'-', {fuse}}}
        << QList<bool>{true, true, true} << QList<AlarmList>{{fuse}, {fuse, contactor}, {contactor}}
        << AlarmList{contactor};
    QTest::newRow("raising an active alarm changes nothing")
        << QList<Step>{{'+', {fuse}}, {'+', {fuse}}} << QList<bool>{true, false}
        << QList<AlarmList>{{fuse}} << AlarmList{fuse};
    QTest::newRow("clearing an inactive alarm changes nothing")
        << QList<Step>{{'+', {fuse}}, {'-', {contactor}}} << QList<bool>{true, false}
        << QList<AlarmList>{{fuse}} << AlarmList{fuse};
    QTest::newRow("a different full list is announced")
        << QList<Step>{{'+', {fuse}}, {'=', {contactor, AlarmType::NoPp}}}
        << QList<bool>{true, true} << QList<AlarmList>{{fuse}, {contactor, AlarmType::NoPp}}
        << AlarmList{contactor, AlarmType::NoPp};
    // Both results are true although the second step changes nothing: setAlarms gives the loop no
    // result to read, so '=' keeps the preset true.
    QTest::newRow("the same full list is not")
        << QList<Step>{{'=', {fuse, contactor}}, {'=', {fuse, contactor}}}
        << QList<bool>{true, true} << QList<AlarmList>{{fuse, contactor}}
        << AlarmList{fuse, contactor};
    // Duplicates in a full list are kept and announced as given; a single clear then turns fuse,
    // contactor, fuse into contactor alone.
    QTest::newRow("clearing removes every copy of a full list")
        << QList<Step>{{'=', {fuse, contactor, fuse}}, {'-', {fuse}}} << QList<bool>{true, true}
        << QList<AlarmList>{{fuse, contactor, fuse}, {contactor}} << AlarmList{contactor};
    QTest::newRow("an empty list clears all")
        << QList<Step>{{'+', {fuse}}, {'=', {}}} << QList<bool>{true, true}
        << QList<AlarmList>{{fuse}, {}} << AlarmList{};
}

void TestAlarmStatus::changes()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QList<bool>, results);
    QFETCH(QList<AlarmList>, announced);
    QFETCH(AlarmList, active);

    AlarmStatus status;
    // Connected before the first step, or early announcements would go uncounted.
    QSignalSpy updated(&status, &AlarmStatus::alarmsUpdated);
    QVERIFY(!status.hasAlarms());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        bool result = true;
        if (step.op == '+')
            result = status.raise(step.alarms.first());
        else if (step.op == '-')
            result = status.clear(step.alarms.first());
        else
            status.setAlarms(step.alarms);
        QCOMPARE(result, results.at(i));
    }

    // A mismatch in the count ends the test here, which keeps the index in the loop below within
    // the recorded signals.
    QCOMPARE(updated.size(), announced.size());
    for (qsizetype i = 0; i < announced.size(); ++i)
        QCOMPARE(updated.at(i).first().value<AlarmList>(), announced.at(i));
    QCOMPARE(status.alarms(), active);
    QCOMPARE(status.hasAlarms(), !active.isEmpty());
    // NoPp is asked for in each row, so a row that never sets it checks the negative answer too.
    for (AlarmType alarm : {AlarmType::Fuse, AlarmType::Contactor, AlarmType::NoPp})
        QCOMPARE(status.contains(alarm), active.contains(alarm));
}

QTEST_GUILESS_MAIN(TestAlarmStatus)
#include "tst_alarmstatus.moc"
