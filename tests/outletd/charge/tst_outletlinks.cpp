/*
 * Sends control-pilot mode and backlight signals over a test bus and checks what arrives at the
 * links and meters behind them. initTestCase() starts the bus and registers the shared types
 * before any test sends a message. Both mode tests send through sendMode(): one checks filtering
 * and storage per port, the other that a link keeps listening while its sender comes and goes.
 * They share the bus and the station controller's name, so each gives the name up before it ends.
 */
#include "busnames.h"
#include "capturedlog.h"
#include "chargefixture.h"
#include "chargestartup.h"
#include "commontypes.h"
#include "shareddbustypes.h"
#include "standin.h"
#include "testbus.h"
#include "vantreldbusinterface.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Mode = CommonTypes::CpStateMode;

namespace {

// "1:HLC" and the like, for announcements and stored modes.
QString modeText(int port, Mode mode)
{
    static const char* const Names[] = {"NORMAL", "HLC", "E"};
    const int value = int(mode);
    // The range is checked before Names is indexed; a mode of 7 on port 1 therefore reads "1:7"
    // instead of reaching past the array.
    return QStringLiteral("%1:%2").arg(port).arg(
        value >= 0 && value <= 2 ? QString::fromLatin1(Names[value]) : QString::number(value));
}

} // namespace

// The outlet daemon's links to other daemons: the control-pilot modes the station controller
// asks for, and the display's backlight reaching the outlets' meters.
class TestOutletLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cpStateModes_data();
    void cpStateModes();
    void followsTheStationControllerAcrossRestarts();
    void backlightReachesTheMeters();

private:
    bool sendMode(QDBusConnection connection, quint8 port, Mode mode);

    TestBus m_bus;
    // Not started in initTestCase(), because the backlight test needs the link to exist before its
    // sender does.
    StandIn m_display{QStringLiteral("vt-sim-displaycontroller"), BusNames::DisplayController};
};

void TestOutletLinks::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
}

// True means only that the message was queued for sending, not that a link has handled it, so
// callers still have to wait for the effect.
bool TestOutletLinks::sendMode(QDBusConnection connection, quint8 port, Mode mode)
{
    QDBusMessage signal = QDBusMessage::createSignal(StationCorePaths::SessionManager,
                                                     StationCoreInterfaces::SessionManager,
                                                     QStringLiteral("SetCpStateMode"));
    // The port goes out as a byte; a plain int would be marshalled as a 32-bit integer and change
    // the signal's signature.
    signal << QVariant::fromValue(uchar(port)) << QVariant::fromValue(mode);
    return connection.send(signal);
}

void TestOutletLinks::cpStateModes_data()
{
    // Entries are "port:mode number", whereas the announced and stored columns use the names from
    // modeText().
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("announced");
    // The modes held for ports 1 and 2 at the end, including a port that was never sent one.
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("the first NORMAL is no change")
        << QStringList{"1:0"} << QStringList{} << QStringList{"1:NORMAL", "2:NORMAL"};
    QTest::newRow("HLC once, however often it is sent")
        << QStringList{"1:0", "1:1", "1:1"} << QStringList{"1:HLC"}
        << QStringList{"1:HLC", "2:NORMAL"};
    // Port 2 goes to E and back to NORMAL, which makes two announcements, with port 1's change
    // keeping its place between them.
    QTest::newRow("each port its own")
        << QStringList{"2:2", "1:1", "2:0"} << QStringList{"2:E", "1:HLC", "2:NORMAL"}
        << QStringList{"1:HLC", "2:NORMAL"};
    // Refused here, so that it never reaches a control unit's register.
    QTest::newRow("a mode outside the three")
        << QStringList{"1:1", "1:7", "2:-1"} << QStringList{"1:HLC"}
        << QStringList{"1:HLC", "2:NORMAL"};
}

void TestOutletLinks::cpStateModes()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, announced);
    QFETCH(QStringList, stored);

    CapturedLog log;
    QDBusConnection station =
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("station"));
    // The name has to be owned before anything is sent, since the links ignore this signal from a
    // connection that does not hold it.
    QVERIFY(station.registerService(BusNames::StationCore));
    // Every control unit's driver keeps a link of its own; each hears every port.
    VantrelDBusInterface first;
    VantrelDBusInterface second;
    QStringList heard[2];
    for (int i = 0; i < 2; ++i) {
        connect(i == 0 ? &first : &second, &OcuCpModeLink::cpStateModeUpdated, this,
                [&, i](quint8 port) {
                    // The signal is only used for its port; reading the mode back inside the slot
                    // also proves that the link stored it before announcing it.
                    heard[i] << modeText(port, (i == 0 ? first : second).cpStateMode(port));
                });
    }
    for (const QString& each : sent) {
        QVERIFY(sendMode(station, quint8(each.section(u':', 0, 0).toUInt()),
                         Mode(each.section(u':', 1).toInt())));
    }
    // A last signal that every row announces, to know that the rest has arrived.
    QVERIFY(sendMode(station, 9, Mode::MODE_E));
    // Messages from one sender arrive in order, so once both links report the marker, everything
    // sent before it has been handled, including signals that announce nothing.
    QTRY_VERIFY(heard[0].contains(QStringLiteral("9:E")) &&
                heard[1].contains(QStringLiteral("9:E")));
    // The marker is the last entry and is cut off before comparing.
    for (const QStringList& each : heard)
        QCOMPARE(each.mid(0, each.size() - 1), announced);
    // Counted from the row itself: "1:1", "1:7", "2:-1" gives 2, and as both links log each
    // refusal, 4 lines are expected.
    qsizetype refused = 0;
    for (const QString& each : sent)
        refused += each.section(u':', 1).toInt() > 2 || each.section(u':', 1).toInt() < 0;
    QCOMPARE(log.matching(QStringLiteral("refusing unknown control-pilot mode")).size(),
             2 * refused);
    for (const VantrelDBusInterface* link : {&first, &second}) {
        QCOMPARE(
            (QStringList{modeText(1, link->cpStateMode(1)), modeText(2, link->cpStateMode(2))}),
            stored);
    }
    // The next test creates its link while nobody owns this name, so it must be free again.
    station.unregisterService(BusNames::StationCore);
    QDBusConnection::disconnectFromBus(QStringLiteral("station"));
}

void TestOutletLinks::followsTheStationControllerAcrossRestarts()
{
    // Made before the station controller is on the bus.
    VantrelDBusInterface link;
    QSignalSpy announced(&link, &OcuCpModeLink::cpStateModeUpdated);
    for (const char* name : {"first run", "second run"}) {
        QDBusConnection station =
            QDBusConnection::connectToBus(m_bus.address(), QLatin1String(name));
        QVERIFY(station.registerService(BusNames::StationCore));
        // Asked on the system bus connection, which therefore has to lead to the same bus as
        // m_bus.address().
        QTRY_VERIFY(
            QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore));
        // The second run needs another mode: the link still holds HLC from the first, and a
        // repeated mode is not announced.
        const Mode mode = announced.isEmpty() ? Mode::MODE_HLC : Mode::MODE_E;
        const qsizetype before = announced.size();
        QVERIFY(sendMode(station, 1, mode));
        QTRY_COMPARE(announced.size(), before + 1);
        QVERIFY(link.cpStateMode(1) == mode);
        QVERIFY(station.unregisterService(BusNames::StationCore));
        QDBusConnection::disconnectFromBus(QLatin1String(name));
        // Waits until the name is really gone, so that the next run registers it as a new owner.
        QTRY_VERIFY(
            !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore));
    }
    // Someone else's signal of the same name is not the station controller's.
    QDBusConnection stranger =
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("stranger"));
    QVERIFY(sendMode(stranger, 2, Mode::MODE_E));
    // A signal that must not arrive cannot be waited for, so this allows a fixed time for it to
    // show up.
    QTest::qWait(200);
    // One announcement from each run; a third would be the stranger's.
    QCOMPARE(announced.size(), 2);
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

void TestOutletLinks::backlightReachesTheMeters()
{
    ChargeFixture fixture;
    fixture.set(
        {QStringLiteral("outlet/1/energymeter=0"), QStringLiteral("outlet/2/energymeter=0")});
    fixture.start();
    FakeMeter meter;
    fixture.board.meter = &meter;
    TestChargeController first(1);
    TestChargeController second(2);
    // Declared after the meter and the controllers, so it is destroyed before them and takes the
    // display link, its child, along while they still exist.
    QObject owner;
    ChargeStartup startup;
    // Before the display controller runs: its first change still arrives.
    QObject* display = startup.createDisplayLink({&first, &second}, &owner);
    QVERIFY(display && display->parent() == &owner);

    QVERIFY2(m_display.start(), qPrintable(m_display.errorOutput()));
    QVERIFY(succeeded(m_display.control().EmitSignal(
        DisplayControllerPaths::DisplayController, DisplayControllerInterfaces::DisplayController,
        QStringLiteral("BackLightStateUpdated"), {QStringLiteral("false")})));
    // One connection per outlet's meter; here both outlets share the board's.
    QTRY_COMPARE(meter.backlight, (QList<bool>{false, false}));
    QVERIFY(succeeded(m_display.control().EmitSignal(
        DisplayControllerPaths::DisplayController, DisplayControllerInterfaces::DisplayController,
        QStringLiteral("BackLightStateUpdated"), {QStringLiteral("true")})));
    // The list accumulates: two entries from the first signal, then two from the second.
    QTRY_COMPARE(meter.backlight, (QList<bool>{false, false, true, true}));
    // The state itself is never asked for.
    QVERIFY(m_display.control().Calls().value().isEmpty());
}

QTEST_GUILESS_MAIN(TestOutletLinks)
#include "tst_outletlinks.moc"
