// The station's alarms on the bus at /AlarmManager, as an outside client sees them.

#include "alarmmanagerdbusadaptor.h"
#include "alarmmanagerdbusservice.h"
#include "alarmstatus.h"
#include "busnames.h"
#include "configstore.h"
#include "dbusmanager.h"
#include "embeddedstation.h"
#include "interfacexml.h"
#include "outlet.h"
#include "plainstationservices.h"
#include "shareddbustypes.h"
#include "signalrecorder.h"
#include "standin.h"
#include "testbus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Alarms::AlarmType;
using AlarmList = QList<AlarmType>;

namespace {
// Name of a second connection to the test bus. Calls and signals through it travel over the bus,
// although client and service live in one process.
const QString Peer = QStringLiteral("peer");
} // namespace

class TestAlarmManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void introspection();
    void activeAlarmsByPort();
    void changesAreSignalled();
    void fullListsFromTheDaemon();

private:
    PlainStationServices m_plainServices;
    QDBusMessage _call(const QString& member, const QVariantList& arguments);
    AlarmList _alarms(uchar port);
    // Port and list of each ActiveAlarmsChanged received so far.
    QList<QPair<int, AlarmList>> _received();

    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<ConfigStore> m_config;
    // The service holds a plain pointer to the station, so the station must outlive it. Both the
    // order here and the resets in cleanup keep to that.
    std::unique_ptr<EmbeddedStation> m_station;
    std::unique_ptr<AlarmManagerDbusService> m_service;
    SignalRecorder m_recorder;
};

void TestAlarmManager::initTestCase()
{
    QVERIFY(m_bus.start());
    // Comes before the first message with an alarm list, since QtDBus can't marshal a custom type
    // it doesn't know.
    registerSharedDBusTypes();
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
    QVERIFY(DBusManager::instance().registerServices());
    // Connects by address, which gives the client a connection of its own instead of the shared
    // one the service uses.
    QDBusConnection peer = QDBusConnection::connectToBus(m_bus.address(), Peer);
    // Connected by signature text, which is checked at run time and not by the compiler; hence the
    // QVERIFY around it.
    QVERIFY(peer.connect(BusNames::StationCore, StationCorePaths::AlarmManager,
                         StationCoreInterfaces::AlarmManager, QStringLiteral("ActiveAlarmsChanged"),
                         &m_recorder, SLOT(record(QDBusMessage))));
}

void TestAlarmManager::init()
{
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    // One outlet, so port 1 exists and port 2 serves as an unknown port in the tests.
    m_config = std::make_unique<ConfigStore>(QByteArray(), QByteArrayLiteral("[outlet]\nsize=1\n"));
    m_station = std::make_unique<EmbeddedStation>();
    m_service = std::make_unique<AlarmManagerDbusService>(m_station.get(), nullptr);
    // Cleared last, so that signals sent while the station and service were built and already
    // received don't count for the test.
    m_recorder.messages.clear();
}

void TestAlarmManager::cleanup()
{
    // A call's reply comes after every signal sent before it, so none reaches the next test.
    _alarms(0);
    // Hands the signals that have arrived to the recorder now; init then drops them.
    QCoreApplication::processEvents();
    m_service.reset();
    m_station.reset();
    m_config.reset();
}

QDBusMessage TestAlarmManager::_call(const QString& member, const QVariantList& arguments)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(BusNames::StationCore, StationCorePaths::AlarmManager,
                                       StationCoreInterfaces::AlarmManager, member);
    call.setArguments(arguments);
    // The service answers from this same thread. BlockWithGui keeps the event loop running during
    // the wait; a plain blocking call would stop the service from replying and run into the 5 s
    // timeout.
    return QDBusConnection(Peer).call(call, QDBus::BlockWithGui, 5000);
}

AlarmList TestAlarmManager::_alarms(uchar port)
{
    const QDBusMessage reply =
        _call(QStringLiteral("GetActiveAlarms"), {QVariant::fromValue(port)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        qWarning() << "GetActiveAlarms" << reply.errorMessage();
        // An error must not look like "no alarms", so it returns an entry that no test here
        // expects.
        return {AlarmType::UnknownError};
    }
    return qdbus_cast<AlarmList>(reply.arguments().first());
}

QList<QPair<int, AlarmList>> TestAlarmManager::_received()
{
    QList<QPair<int, AlarmList>> result;
    for (const QDBusMessage& message : std::as_const(m_recorder.messages)) {
        const QVariantList arguments = message.arguments();
        // value() gives an invalid variant for a missing argument, so a malformed signal shows up
        // as port 0 with an empty list instead of crashing the test.
        result.append({arguments.value(0).toInt(), qdbus_cast<AlarmList>(arguments.value(1))});
    }
    return result;
}

void TestAlarmManager::introspection()
{
    const QDBusMessage reply = QDBusConnection(Peer).call(
        QDBusMessage::createMethodCall(BusNames::StationCore, StationCorePaths::AlarmManager,
                                       QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                       QStringLiteral("Introspect")),
        QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString xml = reply.arguments().value(0).toString();
    const QString alarmList = QStringLiteral("QList<Alarms::AlarmType>");
    // The signature a(i) is an array of structures with one integer each. The annotation names the
    // C++ type, so a change of either one fails the test.
    const QStringList expected{
        QStringLiteral("method GetActiveAlarms(in y port, out a(i)); "
                       "org.qtproject.QtDBus.QtTypeName.Out0=") +
            alarmList,
        QStringLiteral("signal ActiveAlarmsChanged(y port, a(i) alarms); "
                       "org.qtproject.QtDBus.QtTypeName.Out1=") +
            alarmList,
    };
    QCOMPARE(InterfaceXml::members(xml, StationCoreInterfaces::AlarmManager), expected);
    const QString difference =
        InterfaceXml::compareWithFile(xml, StationCoreInterfaces::AlarmManager);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestAlarmManager::activeAlarmsByPort()
{
    Outlet* outlet = m_station->outlet(1);
    QVERIFY(outlet);
    // Alarms of the station itself are listed under port 0, those of an outlet under its port
    // number.
    m_station->alarmStatus()->raise(AlarmType::KnConfiguration);
    outlet->raiseAlarm(AlarmType::Contactor);
    outlet->raiseAlarm(AlarmType::NoPp);

    // Asked once directly and once over the bus, so a failure shows whether the list or its
    // transport is at fault.
    QCOMPARE(m_service->GetActiveAlarms(0), AlarmList{AlarmType::KnConfiguration});
    QCOMPARE(_alarms(0), AlarmList{AlarmType::KnConfiguration});
    QCOMPARE(_alarms(1), (AlarmList{AlarmType::Contactor, AlarmType::NoPp}));
    // A port the station does not have answers an empty list, not an error.
    QCOMPARE(_alarms(2), AlarmList{});
    QCOMPARE(_alarms(255), AlarmList{});

    // The adaptor answers and relays the same, should it ever be exported.
    auto* adaptor = m_service->findChild<AlarmManagerDbusAdaptor*>();
    QVERIFY(adaptor);
    QCOMPARE(adaptor->GetActiveAlarms(1), (AlarmList{AlarmType::Contactor, AlarmType::NoPp}));
    QSignalSpy relayed(adaptor, &AlarmManagerDbusAdaptor::ActiveAlarmsChanged);
    outlet->clearAlarm(AlarmType::NoPp);
    // Checked without waiting: the relay is a direct signal inside the process and has fired by
    // the time clearAlarm returns.
    QCOMPARE(relayed.size(), 1);
    QCOMPARE(relayed.first().at(0).value<uchar>(), uchar(1));
    QCOMPARE(relayed.first().at(1).value<AlarmList>(), AlarmList{AlarmType::Contactor});
}

void TestAlarmManager::changesAreSignalled()
{
    Outlet* outlet = m_station->outlet(1);
    // Six calls give four signals. The second raise of Contactor and the second clear of Fuse
    // change nothing and stay silent. Each signal carries the port's complete list after the
    // change, not just the alarm that changed.
    outlet->raiseAlarm(AlarmType::Fuse);
    outlet->raiseAlarm(AlarmType::Contactor);
    outlet->raiseAlarm(AlarmType::Contactor);
    outlet->clearAlarm(AlarmType::Fuse);
    outlet->clearAlarm(AlarmType::Fuse);
    m_station->alarmStatus()->raise(AlarmType::KnClientLostConnection);

    const QList<QPair<int, AlarmList>> expected{
        {1, {AlarmType::Fuse}},
        {1, {AlarmType::Fuse, AlarmType::Contactor}},
        {1, {AlarmType::Contactor}},
        {0, {AlarmType::KnClientLostConnection}},
    };
    // The signals cross the bus, so their number is awaited first and the contents compared after
    // that.
    QTRY_COMPARE(_received().size(), expected.size());
    QCOMPARE(_received(), expected);
}

void TestAlarmManager::fullListsFromTheDaemon()
{
    // Sends a port 1 list as the outlet daemon would. The list replaces the outlet's alarms as a
    // whole, and its order is kept: "4,2" arrives as Contactor, then Fuse.
    const auto emitAlarms = [this](const QString& list) {
        return succeeded(m_outletd->control().EmitSignal(
            SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
            QStringLiteral("ActiveAlarmsChanged"), {QStringLiteral("1"), list}));
    };
    QVERIFY(emitAlarms(QStringLiteral("4,2")));
    QTRY_COMPARE(_received().size(), 1);
    QCOMPARE(_received().first(),
             (QPair<int, AlarmList>{1, {AlarmType::Contactor, AlarmType::Fuse}}));
    QCOMPARE(_alarms(1), (AlarmList{AlarmType::Contactor, AlarmType::Fuse}));

    // The same list again and another port's list change nothing here.
    QVERIFY(emitAlarms(QStringLiteral("4,2")));
    QVERIFY(succeeded(m_outletd->control().EmitSignal(
        SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
        QStringLiteral("ActiveAlarmsChanged"), {QStringLiteral("2"), QStringLiteral("6")})));
    // Clears the list and also closes the sequence. Signals from one sender arrive in order, so
    // when this one is the second received, the repeated list and the one for port 2 have passed
    // without a signal of their own.
    QVERIFY(emitAlarms(QString()));
    QTRY_COMPARE(_received().size(), 2);
    QCOMPARE(_received().last(), (QPair<int, AlarmList>{1, {}}));
    QCOMPARE(_alarms(1), AlarmList{});
}

QTEST_GUILESS_MAIN(TestAlarmManager)
#include "tst_alarmmanager.moc"
