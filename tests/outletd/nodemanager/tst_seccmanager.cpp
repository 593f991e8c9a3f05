#include "busnames.h"
#include "dbusservicewaiter.h"
#include "loggedlines.h"
#include "seccmanager.h"
#include "seccstandin.h"
#include "shareddbustypes.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The currents 16 and 6 are the same numbers as in handOver() below, so the two have to be changed
// together.
SeccLinkParameters link(int port, const QString& evseId = QStringLiteral("SE*ORV*E1"))
{
    SeccLinkParameters parameters;
    parameters.evseId = evseId;
    parameters.maxCurrent = 16;
    parameters.minCurrent = 6;
    parameters.port = port;
    return parameters;
}

QStringList handOver(const QString& evseId = QStringLiteral("SE*ORV*E1"))
{
    return seccHandOver(evseId, 16, 6);
}

} // namespace

// The ISO 15118 controller link against the controller's stand-in: the hand-over when the
// controller is already running, when it starts later and at each of its restarts; and the
// waiter for bus names.
class TestSeccManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void controllerAlreadyRunning();
    void controllerStartsLater();
    void emptyEvseId();
    void waiterWithNamesPresent();
    void waiterTimesOut();
    void waiterSeesNameArrive();

private:
    TestBus m_bus;
};

void TestSeccManager::initTestCase()
{
    // Comes before the first use of systemBus(), which connects once and keeps its connection.
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
}

void TestSeccManager::controllerAlreadyRunning()
{
    SeccStandIn secc(1);
    QVERIFY(secc.start());
    LoggedLines log;
    SeccManager manager(link(1));
    QCOMPARE(manager.serviceName(), QStringLiteral("com.orvex.secc.ev1"));
    // Compared straight after construction, without waiting: the properties are handed over inside
    // the constructor, before it reports that the manager is running.
    QCOMPARE(
        log.lines(),
        QStringList({QStringLiteral("<7>[outlet.secc] SeccManager SECC service is already "
                                    "registered, sending signal"),
                     QStringLiteral("<6>[outlet.secc] onServiceRegistered Portvane has "
                                    "provided properties to Secc"),
                     QStringLiteral("<7>[outlet.secc] SeccManager Secc 1  manager is running")}));
    QTRY_COMPARE(secc.calls(), handOver());

    // Each restart of the controller gets the same pair again.
    for (int restart = 1; restart <= 2; ++restart) {
        // Stopping and starting again makes the bus name disappear and return, which the manager
        // has to notice each time, not only the first.
        secc.stop();
        QVERIFY(secc.start());
        QTRY_COMPARE(secc.calls(), handOver());
    }
}

void TestSeccManager::controllerStartsLater()
{
    SeccStandIn first(1);
    QVERIFY(first.start());
    SeccManager manager(link(2, QStringLiteral("SE*ORV*E2")));
    // Gives a wrongly addressed call the time to reach controller 1, whose record has to be empty
    // at the end.
    QTest::qWait(200);

    SeccStandIn second(2);
    QVERIFY(second.start());
    QTRY_COMPARE(second.calls(), handOver(QStringLiteral("SE*ORV*E2")));
    // The other outlet's controller hears nothing of it.
    QCOMPARE(first.calls(), QStringList());
}

// An empty id is handed over like any other; it does not hold back the call.
void TestSeccManager::emptyEvseId()
{
    SeccStandIn secc(1);
    QVERIFY(secc.start());
    SeccManager manager(link(1, QString()));
    QTRY_COMPARE(secc.calls(), handOver(QString()));
}

void TestSeccManager::waiterWithNamesPresent()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // The second name is the connection's own unique name, which exists as long as it is
    // connected, so both names are present.
    const QStringList names{BusNames::SlaveController, bus.baseService()};
    QVERIFY(bus.registerService(BusNames::SlaveController));
    DBusServiceWaiter waiter(names, bus, 5000);
    QSignalSpy finished(&waiter, &DBusServiceWaiter::finished);
    waiter.start();
    // No wait in between: with all names present, finished is emitted within start() itself.
    QCOMPARE(finished.size(), 1);

    QElapsedTimer clock;
    clock.start();
    // The blocking form of the same wait. Returning in under 3 s shows that it did not use up its
    // 5 s.
    QVERIFY(DBusServiceWaiter::waitForServices(names, bus, 5000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // Released so that the name is not left registered for the tests that follow.
    QVERIFY(bus.unregisterService(BusNames::SlaveController));
}

void TestSeccManager::waiterTimesOut()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!DBusServiceWaiter::waitForServices({SeccNames::service(7)}, bus, 300));
    QVERIFY(clock.elapsed() >= 300);
}

void TestSeccManager::waiterSeesNameArrive()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    DBusServiceWaiter waiter({SeccNames::service(1), SeccNames::service(2)}, bus, 10000);
    QSignalSpy finished(&waiter, &DBusServiceWaiter::finished);
    QSignalSpy timedOut(&waiter, &DBusServiceWaiter::timeout);
    // Started while neither name is on the bus, so both have to be noticed as they arrive.
    waiter.start();
    SeccStandIn first(1);
    QVERIFY(first.start());
    // A name leaves the pending list when it appears, but finished waits for the last one and is
    // emitted once.
    QTRY_COMPARE(waiter.pending(), QStringList{SeccNames::service(2)});
    QCOMPARE(finished.size(), 0);
    SeccStandIn second(2);
    QVERIFY(second.start());
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(timedOut.size(), 0);
}

QTEST_GUILESS_MAIN(TestSeccManager)
#include "tst_seccmanager.moc"
