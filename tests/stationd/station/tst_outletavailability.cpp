// An outlet's availability: the persisted operative state, the switch to inoperative that
// waits for a running session, the temporary reasons on top, and what the outlet daemon is told.

#include "busnames.h"
#include "configstore.h"
#include "embeddedoutlet.h"
#include "embeddedstation.h"
#include "manualclock.h"
#include "messagelog.h"
#include "outletconnection.h"
#include "setupservices.h"
#include "standin.h"
#include "stationservices.h"
#include "temporarydisablereason.h"
#include "testbus.h"

#include <QTest>

#include <memory>
#include <optional>

using EvseManagerTypes::ChargeState;
namespace Reason = TemporaryDisableReason;

namespace {
// Installed as the global services instance for the whole run, so it outlives each station a test
// builds; init() empties what it recorded.
class RecordingServices : public StationServices {
public:
    // Answers that the broker started without starting one.
    bool startMqttBroker(int) override { return true; }
    // The sessions handed to the session manager as closed.
    QList<ChargeSession> stopped;
    // The list holds a copy, so the stop reason can still be read after the outlet has dropped or
    // reused its own session.
    void registerSessionStop(ChargeSession& session) override { stopped << session; }
};

// Tells when the RFID reader is brought in line with the operative outlets.
class RecordingSetup : public SetupServices {
public:
    // The tests look only at how many entries there are, not at their text.
    QStringList calls;
    void setRfidLedsEnabled(bool enabled) override
    {
        calls << QStringLiteral("setRfidLedsEnabled %1").arg(enabled);
    }
};

// Reads the list back through the configuration manager rather than from the outlet, so a test
// sees what has been persisted and not just what the outlet remembers.
QStringList storedAvailability()
{
    QStringList entries =
        ConfigurationManager::instance()->value(Setting::Availability).toStringList();
    // The loop edits the local copy in place. Trimming lets "2.Inoperative, 0.Inoperative",
    // written with a space after the comma, compare equal to entries without one.
    for (QString& entry : entries)
        entry = entry.trimmed();
    return entries;
}

// One step: 'd' temporaryDisable(stopReason, reason, stopNow), 'e' temporaryEnable(reason),
// 's' the charge state, 'x' disable().
struct Step {
    // The meaning of value depends on op: a disable reason for 'd' and 'e', a ChargeState for 's',
    // unused for 'x'. The two fields after it matter for 'd' alone.
    char op;
    int value = 0;
    bool stopNow = false;
    StopReason stopReason = StopReason::Other;
};
} // namespace

// QList<Step> travels through the test table as a QVariant, which needs the metatype. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Step)

class TestOutletAvailability : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pendingSwitchWaitsForTheSession();
    void enableStopsAPendingSwitch();
    void temporaryReasons_data();
    void temporaryReasons();
    void reasonTexts();
    void availabilityList_data();
    void availabilityList();
    void outletBeyondTheList();

private:
    // A null availability leaves the key out of the configuration altogether; any other value is
    // written as given.
    void _build(const QByteArray& availability = {});
    // The enable and disable commands the stand-in has received, without the port's prefix.
    QStringList _commands();

    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
    RecordingServices m_services;
    RecordingSetup m_setup;
    std::unique_ptr<ConfigStore> m_config;
    std::unique_ptr<EmbeddedStation> m_station;
    // Outlet 1 of m_station, which owns it; valid only between _build() and cleanup().
    EmbeddedOutlet* m_outlet = nullptr;
};

void TestOutletAvailability::initTestCase()
{
    QVERIFY(m_bus.start());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
    StationServices::setInstance(&m_services);
}

// m_services is a member of this object, so the global pointer to it is withdrawn before the
// object goes away.
void TestOutletAvailability::cleanupTestCase()
{
    StationServices::setInstance(nullptr);
}

void TestOutletAvailability::init()
{
    m_services.stopped.clear();
    m_setup.calls.clear();
}

// The station goes before the configuration it was built on, the reverse of _build(). The outlet
// pointer dangles from the first reset on, hence the null.
void TestOutletAvailability::cleanup()
{
    m_station.reset();
    m_config.reset();
    m_outlet = nullptr;
}

void TestOutletAvailability::_build(const QByteArray& availability)
{
    // isNull() separates "no such key" from a stored value: the row with two quote characters
    // still writes a line, while the default argument writes no main configuration at all.
    const QByteArray main =
        availability.isNull() ? QByteArray() : "[General]\navailability=" + availability + "\n";
    // The platform part gives the station two outlets, so a full list has three entries: 0 for the
    // station, 1 and 2 for the outlets.
    m_config = std::make_unique<ConfigStore>(main, QByteArrayLiteral("[outlet]\nsize=2\n"),
                                             QByteArray(), &m_setup);
    // Built after the configuration, because the outlets take their persisted state from it; the
    // "persisted inoperative" row finds outlet 1 out of service right after this.
    m_station = std::make_unique<EmbeddedStation>();
    m_outlet = static_cast<EmbeddedOutlet*>(m_station->outlet(1));
    QVERIFY(m_outlet);
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
}

QStringList TestOutletAvailability::_commands()
{
    QDBusPendingReply<QStringList> reply = m_outletd->control().Calls();
    reply.waitForFinished();
    QStringList commands;
    const QString prefix = SlaveControllerInterfaces::NodeManager + QLatin1Char('.');
    // Each call is taken by value because it is shortened: the interface name and its dot are cut
    // off by length, leaving for example "DisableOutlet(1)". Calls with other names are then
    // passed over.
    for (QString call : reply.value()) {
        call.remove(0, prefix.size());
        if (call.startsWith(u"EnableOutlet") || call.startsWith(u"DisableOutlet"))
            commands << call;
    }
    return commands;
}

void TestOutletAvailability::pendingSwitchWaitsForTheSession()
{
    _build();
    // The switch's waits run on the test's clock.
    ManualClock clock;
    m_outlet->setChargeState(ChargeState::ActiveCharging);
    m_outlet->setInoperative();
    // The new state is persisted at once, while the live state checked next stays operative until
    // the session is over.
    QCOMPARE(storedAvailability(), (QStringList{"0.Operative", "1.Inoperative", "2.Operative"}));
    QVERIFY(m_outlet->isOperative());
    QVERIFY(m_outlet->isInoperativeOrPending());
    QVERIFY(m_outlet->isAvailabilityChangePending());

    // It looks again every second while the session runs.
    clock.advance(std::chrono::milliseconds(1500));
    QVERIFY(m_outlet->isAvailabilityChangePending());
    QVERIFY(m_outlet->isOperative());
    // While the switch is pending, neither the daemon nor the RFID reader may hear of it.
    QVERIFY(_commands().isEmpty());
    QVERIFY(m_setup.calls.isEmpty());

    // Once it has ended, at the next look.
    m_outlet->setChargeState(ChargeState::Available);
    // The looks fall at 1000 ms and 2000 ms. The clock stood at 1500 when the session ended, so
    // 499 more gives 1999, still pending, and the next millisecond brings the look that switches.
    clock.advance(std::chrono::milliseconds(499));
    QVERIFY(m_outlet->isAvailabilityChangePending());
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(!m_outlet->isAvailabilityChangePending());
    QVERIFY(!m_outlet->isOperative());
    QVERIFY(m_outlet->isInoperativeOrPending());
    // The command travels over the bus, so its arrival is waited for, whereas the outlet's own
    // state above is already settled.
    QTRY_COMPARE(_commands(), QStringList{QStringLiteral("DisableOutlet(1)")});
    // The reader is told once the outlet is out.
    QCOMPARE(m_setup.calls.size(), 1);
    // The other outlet is untouched.
    QVERIFY(m_station->outlet(2)->isOperative());
}

void TestOutletAvailability::enableStopsAPendingSwitch()
{
    _build();
    // Even with no vehicle present the switch is not immediate: it stays pending until the first
    // look, which leaves enable() time to cancel it.
    m_outlet->setInoperative();
    QVERIFY(m_outlet->isAvailabilityChangePending());
    m_outlet->enable();
    QVERIFY(!m_outlet->isAvailabilityChangePending());
    QVERIFY(m_outlet->isOperative());
    QVERIFY(!m_outlet->isInoperativeOrPending());
    QCOMPARE(storedAvailability(), (QStringList{"0.Operative", "1.Operative", "2.Operative"}));
    QTRY_COMPARE(_commands(), QStringList{QStringLiteral("EnableOutlet(1)")});
    // This test runs on real time. 1200 ms is longer than the one-second interval between looks,
    // so a switch that was still alive would send DisableOutlet(1) and call the reader by now.
    QTest::qWait(1200);
    QCOMPARE(_commands(), QStringList{QStringLiteral("EnableOutlet(1)")});
    QVERIFY(m_setup.calls.isEmpty());
}

void TestOutletAvailability::temporaryReasons_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("stopReason"); // of the closed session; -1: none closed
    QTest::addColumn<bool>("operative");
    QTest::addColumn<QStringList>("logged");

    const Step charging{'s', int(ChargeState::ActiveCharging)};
    const Step available{'s', int(ChargeState::Available)};
    // The first reason closes the session with its own stop reason and sends the one command. The
    // second reason adds no command, and clearing the first enables nothing because the second
    // still holds.
    QTest::newRow("stop now during a session")
        << QList<Step>{charging,
                       {'d', Reason::InvalidTime, true, StopReason::InvalidTime},
                       {'d', Reason::SoftReset},
                       {'e', Reason::InvalidTime}}
        << QStringList{"DisableOutlet(1)"} << int(StopReason::InvalidTime) << false
        << QStringList{"Port disabled", "\"Invalid time\" Yes", "\"Soft reset\" Yes",
                       "\"Invalid time\" No"};
    QTest::newRow("the last reason cleared enables")
        << QList<Step>{charging,
                       {'d', Reason::InvalidTime, true, StopReason::InvalidTime},
                       {'d', Reason::SoftReset},
                       {'e', Reason::InvalidTime},
                       {'e', Reason::SoftReset}}
        << QStringList{"DisableOutlet(1)", "EnableOutlet(1)"} << int(StopReason::InvalidTime)
        << true << QStringList{"Port enabled", "\"Soft reset\" No"};
    // Without stopNow the session is left running and nothing is sent, yet the outlet already
    // counts as not operative.
    QTest::newRow("waits until the outlet is free")
        << QList<Step>{charging, {'d', Reason::RebootPending}} << QStringList{} << -1 << false
        << QStringList{"\"Reboot is pending\" Yes"};
    // The end of charging triggers the waiting command. The session closes as EVDisconnected, not
    // with the reason carried by the 'd' step.
    QTest::newRow("then disables") << QList<Step>{charging, {'d', Reason::RebootPending}, available}
                                   << QStringList{"DisableOutlet(1)"}
                                   << int(StopReason::EVDisconnected) << false << QStringList{};
    QTest::newRow("a free outlet at once")
        << QList<Step>{{'d', Reason::SessionAuthenticationNotPossible}}
        << QStringList{"DisableOutlet(1)"} << -1 << false
        << QStringList{"\"Session authentication not possible\" Yes"};
    // The persistent and the temporary switch each send a command. Clearing the temporary reason
    // sends no EnableOutlet, since the persisted state still says inoperative.
    QTest::newRow("inoperative stays disabled")
        << QList<Step>{{'x'}, {'d', Reason::HardReset}, {'e', Reason::HardReset}}
        << QStringList{"DisableOutlet(1)", "DisableOutlet(1)"} << -1 << false
        << QStringList{"\"Hard reset\" No"};
    // Clearing a reason that was not set is logged all the same, but sends nothing.
    QTest::newRow("a reason never set") << QList<Step>{{'e', Reason::SoftReset}} << QStringList{}
                                        << -1 << true << QStringList{"\"Soft reset\" No"};
}

void TestOutletAvailability::temporaryReasons()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, commands);
    QFETCH(int, stopReason);
    QFETCH(bool, operative);
    QFETCH(QStringList, logged);
    _build();
    MessageLog log;
    for (const Step& step : steps) {
        switch (step.op) {
        case 'd':
            m_outlet->temporaryDisable(step.stopReason, step.value, step.stopNow);
            break;
        case 'e':
            m_outlet->temporaryEnable(step.value);
            break;
        case 's':
            m_outlet->setChargeState(ChargeState(step.value));
            break;
        case 'x':
            m_outlet->disable();
            break;
        }
    }
    // The queued commands go one after the other; give a wrongly sent one time to arrive.
    QTRY_COMPARE(_commands(), commands);
    // In rows that expect no command the comparison above passes immediately, so this pause is
    // what gives those rows their meaning.
    QTest::qWait(100);
    QCOMPARE(_commands(), commands);
    QCOMPARE(m_services.stopped.size(), stopReason >= 0 ? 1 : 0);
    if (stopReason >= 0)
        QCOMPARE(int(m_services.stopped.first().stopReason()), stopReason);
    QVERIFY(!m_outlet->pendingStopReason());
    QCOMPARE(m_outlet->isOperative(), operative);
    // A line may be logged with the method name in front or without it; either form counts.
    for (const QString& line : logged)
        QVERIFY2(
            log.contains(QtInfoMsg, QStringLiteral("_updateTemporarilyDisabledFlags ") + line) ||
                log.contains(QtInfoMsg, line),
            qPrintable(line));
}

void TestOutletAvailability::reasonTexts()
{
    _build();
    MessageLog log;
    // Neither 255 nor 3 has a text of its own, and each gets a different error text. 255 is set
    // and cleared again, so 3 is what remains for the check at the end.
    m_outlet->temporaryDisable(StopReason::Other, 255, false);
    m_outlet->temporaryEnable(255);
    m_outlet->temporaryDisable(StopReason::Other, 3, false);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("\"ERROR: Invalid reason\" Yes")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("\"ERROR: Invalid reason\" No")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("\"ERROR: No reason found\" Yes")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("temporaryDisable temporary disable")));
    // An unknown reason counts like any other.
    QCOMPARE(m_outlet->temporarilyDisabledReasons(), 3);
    QVERIFY(!m_outlet->isOperative());
}

// "before" holds the operative state of outlets 1 and 2 as read from "stored"; "after" is the
// whole list once "port" has been disabled.
void TestOutletAvailability::availabilityList_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<bool>>("before");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("default") << QByteArray() << 2 << QList<bool>{true, true}
                             << QStringList{"0.Operative", "1.Operative", "2.Inoperative"};
    // An outlet without an entry counts as operative. Disabling outlet 2 also writes out the
    // missing entry for outlet 1.
    QTest::newRow("station only") << QByteArray("0.Operative") << 2 << QList<bool>{true, true}
                                  << QStringList{"0.Operative", "1.Operative", "2.Inoperative"};
    QTest::newRow("empty reads as the default")
        << QByteArray("\"\"") << 1 << QList<bool>{true, true}
        << QStringList{"0.Operative", "1.Inoperative", "2.Operative"};
    // Entries are found by their index, not their position, and keep their order; the missing one
    // is appended. The station's own 0.Inoperative does not make outlet 1 inoperative.
    QTest::newRow("out of order") << QByteArray("2.Inoperative, 0.Inoperative") << 1
                                  << QList<bool>{true, false}
                                  << QStringList{"2.Inoperative", "0.Inoperative", "1.Inoperative"};
    // "10." and "12." must not be taken for outlet 1. Outlet 2 has no entry and gets none, as only
    // outlet 1 is being changed.
    QTest::newRow("a longer index is another entry")
        << QByteArray("0.Operative, 10.Inoperative, 12.Inoperative") << 1 << QList<bool>{true, true}
        << QStringList{"0.Operative", "10.Inoperative", "12.Inoperative", "1.Inoperative"};
    QTest::newRow("junk is kept") << QByteArray("junk, 1.Operative") << 1 << QList<bool>{true, true}
                                  << QStringList{"junk", "1.Inoperative", "0.Operative"};
    QTest::newRow("persisted inoperative")
        << QByteArray("0.Operative, 1.Inoperative, 2.Operative") << 2 << QList<bool>{false, true}
        << QStringList{"0.Operative", "1.Inoperative", "2.Inoperative"};
    // Upper and lower case count: "1.operative" is not read as operative, and changing outlet 2
    // leaves the entry as it was written.
    QTest::newRow("misspelt entry")
        << QByteArray("0.Operative, 1.operative") << 2 << QList<bool>{false, true}
        << QStringList{"0.Operative", "1.operative", "2.Inoperative"};
}

void TestOutletAvailability::availabilityList()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, port);
    QFETCH(QList<bool>, before);
    QFETCH(QStringList, after);
    _build(stored);
    QCOMPARE(m_station->outlet(1)->isOperative(), before.at(0));
    QCOMPARE(m_station->outlet(2)->isOperative(), before.at(1));

    m_station->outlet(port)->disable();
    QCOMPARE(storedAvailability(), after);
    QVERIFY(!m_station->outlet(port)->isOperative());
    // 3 - port is the other outlet and 2 - port its place in "before": for port 1 that is outlet 2
    // at index 1, for port 2 outlet 1 at index 0.
    QCOMPARE(m_station->outlet(3 - port)->isOperative(), before.at(2 - port));
    m_station->outlet(port)->enable();
    QVERIFY(m_station->outlet(port)->isOperative());
}

void TestOutletAvailability::outletBeyondTheList()
{
    _build("0.Operative");
    // Declared before the outlet so that it is destroyed after it; a QObject parent that went
    // first would delete a child living on the stack.
    QObject parent;
    EmbeddedOutlet third(&parent, new OutletConnection(), 3);
    QVERIFY(third.isOperative());
    // The list knows only the station, so disabling outlet 3 also fills in 1 and 2 as operative.
    third.disable();
    QCOMPARE(storedAvailability(),
             (QStringList{"0.Operative", "1.Operative", "2.Operative", "3.Inoperative"}));
    QVERIFY(!third.isOperative());
    QVERIFY(m_outlet->isOperative());
}

QTEST_GUILESS_MAIN(TestOutletAvailability)
#include "tst_outletavailability.moc"
