// An outlet's availability on its own: the temporary reasons and what the outlet daemon is
// told of them, the switch to inoperative that waits for the session, and the stored entries.

#include "availabilitycontrol.h"
#include "fakeoutletcontext.h"
#include "manualclock.h"
#include "temporarydisablereason.h"

#include <QTest>

using EvseManagerTypes::ChargeState;
namespace Reason = TemporaryDisableReason;

namespace {
// 'd' temporaryDisable(InvalidTime, reason, stopNow), 'e' temporaryEnable(reason), 's' the
// charge state, 'x' disable().
struct Step {
    char op;
    // A reason flag for 'd' and 'e', a ChargeState for 's'; 'x' does not read it.
    int value = 0;
    bool stopNow = false;
};

} // namespace

Q_DECLARE_METATYPE(Step)

class TestAvailabilityControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void temporaryReasons_data();
    void temporaryReasons();
    void pendingSwitchWaitsForTheSession();
    void storedEntries_data();
    void storedEntries();

private:
    // Reads the setting back from the outlet's config with blanks around each entry removed, so
    // the comparisons look at the text and order of the entries alone.
    QStringList _storedAvailability() const
    {
        QStringList entries = m_outlet.config.value(Setting::Availability).toStringList();
        for (QString& entry : entries)
            entry = entry.trimmed();
        return entries;
    }

    FakeOutletContext m_outlet;
};

// Runs before each test function and each data row. The outlet is a member shared by them all, so
// stored entries, port, state and recorded calls of the previous row must be reset here.
void TestAvailabilityControl::init()
{
    m_outlet.config = FakeOutletSettings();
    m_outlet.portNumber = 1;
    m_outlet.state = ChargeState::Available;
    m_outlet.calls.clear();
}

void TestAvailabilityControl::temporaryReasons_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("operative");

    const Step charging{'s', int(ChargeState::ActiveCharging)};
    // The second reason adds no call because the outlet is already disabled. Clearing InvalidTime
    // leaves SoftReset set, so there is no enable and the outlet stays inoperative.
    QTest::newRow("stop now during a session")
        << QList<Step>{charging,
                       {'d', Reason::InvalidTime, true},
                       {'d', Reason::SoftReset},
                       {'e', Reason::InvalidTime}}
        << QStringList{"disable", "stop InvalidTime"} << false;
    QTest::newRow("the last reason cleared enables")
        << QList<Step>{charging,
                       {'d', Reason::InvalidTime, true},
                       {'d', Reason::SoftReset},
                       {'e', Reason::InvalidTime},
                       {'e', Reason::SoftReset}}
        << QStringList{"disable", "stop InvalidTime", "enable"} << true;
    // Without stopNow the running session is left alone and nothing is sent, yet isOperative is
    // already false.
    QTest::newRow("a session ends on its own first")
        << QList<Step>{charging, {'d', Reason::RebootPending}} << QStringList{} << false;
    QTest::newRow("a free outlet at once")
        << QList<Step>{{'d', Reason::SessionAuthenticationNotPossible}} << QStringList{"disable"}
        << false;
    // The switch by 'x' gives the first two calls and the reason the third. Clearing the reason
    // sends no enable, since the stored availability still keeps the outlet inoperative.
    QTest::newRow("inoperative stays disabled")
        << QList<Step>{{'x'}, {'d', Reason::HardReset}, {'e', Reason::HardReset}}
        << QStringList{"disable", "stop -", "disable"} << false;
    QTest::newRow("a reason never set")
        << QList<Step>{{'e', Reason::SoftReset}} << QStringList{} << true;
    // Flags above the low byte are kept but never disable.
    QTest::newRow("a high flag") << QList<Step>{{'d', 0x100}} << QStringList{} << true;
}

void TestAvailabilityControl::temporaryReasons()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, calls);
    QFETCH(bool, operative);
    AvailabilityControl control(m_outlet);
    for (const Step& step : steps) {
        switch (step.op) {
        case 'd':
            // The stop reason is fixed, so the calls show "stop InvalidTime" whatever reason flag
            // the step sets.
            control.temporaryDisable(StopReason::InvalidTime, step.value, step.stopNow);
            break;
        case 'e':
            control.temporaryEnable(step.value);
            break;
        case 's':
            // Changes the outlet's state without telling the control, which finds it in the
            // context at a later step.
            m_outlet.state = ChargeState(step.value);
            break;
        case 'x':
            control.disable();
            break;
        }
    }
    QCOMPARE(m_outlet.calls, calls);
    QCOMPARE(control.isOperative(), operative);
}

// Stored at once, applied once no session runs; enable would have stopped it.
void TestAvailabilityControl::pendingSwitchWaitsForTheSession()
{
    // Advancing this clock drives the one-second recheck, so the test needs no real waiting.
    ManualClock clock;
    AvailabilityControl control(m_outlet);
    m_outlet.state = ChargeState::ActiveCharging;
    control.setInoperative();
    QCOMPARE(_storedAvailability(), (QStringList{"0.Operative", "1.Inoperative", "2.Operative"}));
    // The setting already reads Inoperative, but the outlet keeps working until the session ends;
    // isInoperativeOrPending covers this gap.
    QVERIFY(control.isOperative());
    QVERIFY(control.isInoperativeOrPending());
    // It looks again every second while the session runs.
    clock.advance(std::chrono::milliseconds(1500));
    QVERIFY(control.isChangePending());
    QVERIFY(m_outlet.calls.isEmpty());

    // The check at 1000 ms still saw the session. 1500 + 499 = 1999 ms is just short of the next
    // one, and the last millisecond brings it.
    m_outlet.state = ChargeState::Available;
    clock.advance(std::chrono::milliseconds(499));
    QVERIFY(control.isChangePending());
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(!control.isChangePending());
    QCOMPARE(m_outlet.calls, (QStringList{"disable", "stop -"}));
    QVERIFY(!control.isOperative());
    // The shared reader follows the outlets' availability once the switch is made.
    QCOMPARE(m_outlet.config.rfidApplied, 1);

    control.setInoperative();
    // Enabling takes back a stored switch to inoperative and leaves nothing pending.
    control.enable();
    QVERIFY(!control.isChangePending());
    QVERIFY(control.isOperative());
    QCOMPARE(_storedAvailability(), (QStringList{"0.Operative", "1.Operative", "2.Operative"}));
}

void TestAvailabilityControl::storedEntries_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QStringList>("after");
    // Entries are found by their index, not their place. Port 1 has none, so it counts as
    // operative, and disabling appends its entry without sorting the others.
    QTest::newRow("out of order") << QStringList{"2.Inoperative", "0.Inoperative"} << 1 << true
                                  << QStringList{"2.Inoperative", "0.Inoperative", "1.Inoperative"};
    QTest::newRow("a longer index is another entry")
        << QStringList{"0.Operative", "10.Inoperative"} << 1 << true
        << QStringList{"0.Operative", "10.Inoperative", "1.Inoperative"};
    // The word must match exactly: in lower case the entry does not count as operative, and
    // disabling replaces it where it stands.
    QTest::newRow("misspelt entry") << QStringList{"0.Operative", "1.operative"} << 1 << false
                                    << QStringList{"0.Operative", "1.Inoperative"};
    QTest::newRow("one text") << QStringList{"0.Operative, 1.Operative,2.Operative"} << 2 << true
                              << QStringList{"0.Operative", "1.Operative", "2.Inoperative"};
    // Ports 1 and 2 are filled in as operative so that the entry for port 3 follows them.
    QTest::newRow("beyond the list")
        << QStringList{"0.Operative"} << 3 << true
        << QStringList{"0.Operative", "1.Operative", "2.Operative", "3.Inoperative"};
}

void TestAvailabilityControl::storedEntries()
{
    QFETCH(QStringList, stored);
    QFETCH(int, port);
    QFETCH(bool, before);
    QFETCH(QStringList, after);
    m_outlet.config.values.insert(Setting::Availability, stored);
    m_outlet.portNumber = port;
    AvailabilityControl control(m_outlet);
    QCOMPARE(control.isOperative(), before);
    control.disable();
    QCOMPARE(_storedAvailability(), after);
    QVERIFY(!control.isOperative());
}

QTEST_GUILESS_MAIN(TestAvailabilityControl)
#include "tst_availabilitycontrol.moc"
