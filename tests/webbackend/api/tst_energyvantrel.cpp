// The outlets' energy view over HTTPS against the real Vantrel and Portvane on the control-unit
// simulator: the vehicle address from the station controller, the bus calls one request makes,
// and the station controller gone.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "energycontroller.h"
#include "httprouter.h"
#include "ocusimnames.h"
#include "stationrun.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <future>

namespace {

// The request on a thread of its own while this thread keeps its event loop going.
CurlAnswer fetch(const QString& url)
{
    // The lambda copies url, so the worker thread has a string of its own. A zero wait only asks
    // whether the request has ended, and each qWait(10) then handles events for about 10 ms before
    // the next look.
    auto request = std::async(std::launch::async, [url] { return curl({url}); });
    while (request.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return request.get();
}

} // namespace

// Qt Test runs the slots in the order declared. stationControllerGone() stops Vantrel and does not
// start it again, so tests that need it must stand before that one.
class TestEnergyVantrel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void outletsWithTheStationsAddresses();
    void stationControllerGone();

private:
    StationRun m_station;
    // Both references are bound before start() runs, so they follow whatever runner the station
    // later puts there. They need m_station declared above them, and a reset() through them
    // destroys the runner itself.
    std::unique_ptr<ProgramRunner>& m_portvane = m_station.program(QStringLiteral("Portvane"));
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::unique_ptr<TestServer> m_server;
};

void TestEnergyVantrel::initTestCase()
{
    registerWebBackendDBusTypes();
    DBusTimings::set({8000, 8000, 8000});
    StationRun::Options options;
    options.rfidReader = false;
    QString error;
    QVERIFY2(m_station.start(options, &error), qPrintable(error));
    m_interfaces = std::make_shared<DBusInterfaces>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<EnergyController>(m_interfaces, nullptr));
    m_server = std::make_unique<TestServer>(router);
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestEnergyVantrel::cleanupTestCase()
{
    // The server goes first, so that no request is being served while the interfaces and then the
    // two programs behind them disappear.
    m_server.reset();
    m_interfaces.reset();
    m_vantrel.reset();
    m_portvane.reset();
}

void TestEnergyVantrel::outletsWithTheStationsAddresses()
{
    // The expected addresses are asked of the station controller itself. This happens before the
    // monitors start, so these two GetMac calls are not counted among those of the request.
    QDBusInterface sessions(BusNames::StationCore, StationCorePaths::SessionManager,
                            StationCoreInterfaces::SessionManager, QDBusConnection::systemBus());
    QStringList macs;
    for (int port = 1; port <= 2; ++port) {
        const QDBusReply<QString> mac = sessions.call(QStringLiteral("GetMac"), port);
        QVERIFY2(mac.isValid(), qPrintable(mac.error().message()));
        macs << mac.value();
    }
    // Both monitors must be running before the request is sent. They pick out calls from this
    // process, which is where the controller under test runs.
    BusMonitor toPortvane;
    QVERIFY(toPortvane.start(m_station.bus().address(), BusMonitor::thisProcess(),
                             BusNames::SlaveController));
    BusMonitor toStation;
    QVERIFY(toStation.start(m_station.bus().address(), BusMonitor::thisProcess(),
                            BusNames::StationCore));
    const CurlAnswer reply = fetch(m_server->url("/api/energy/outlets"));
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    QCOMPARE(answer.keys(), (QStringList{"1", "2"}));
    for (int port = 1; port <= 2; ++port) {
        const QJsonObject outlet =
            answer.value(QString::number(port)).toObject().value("outlet").toObject();
        // Ports count from 1 and the list from 0, so port 2 is compared with macs[1].
        QCOMPARE(outlet.value("evmac").toString(), macs[port - 1]);
        QVERIFY(!outlet.value("state").toString().isEmpty());
    }
    // 2 + 3n calls, issued side by side.
    const QString node = QStringLiteral("com.orvex.slavecontroller.nodemanager.");
    // With two outlets the total is 2 + 3 * 2 = 8: six calls here and two GetMac calls to the
    // station controller. Their order may vary, hence the sort, which is case-sensitive and puts
    // "MeasurementManager" before "nodemanager".
    QStringList sent = toPortvane.calls(6);
    sent.sort();
    QCOMPARE(sent, (QStringList{"com.orvex.slavecontroller.MeasurementManager.meterList()",
                                node + "GetEvseStatus(y)", node + "GetEvseStatus(y)",
                                node + "GetProperties(y)", node + "GetProperties(y)",
                                "org.freedesktop.DBus.Properties.Get(ss)"}));
    QCOMPARE(toStation.calls(2), (QStringList{"com.halvern.stationcore.SessionManager.GetMac(i)",
                                              "com.halvern.stationcore.SessionManager.GetMac(i)"}));
}

void TestEnergyVantrel::stationControllerGone()
{
    m_vantrel->stop();
    // The name has to leave the bus before the request, or the call could still find its owner.
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore));
    const CurlAnswer reply = fetch(m_server->url("/api/energy/outlets"));
    // Portvane is still running here, yet the whole answer fails: outlets are not reported without
    // their addresses.
    QCOMPARE(reply.status, 503);
    QCOMPARE(messageOf(reply), QByteArray("No answer from Vantrel"));
}

QTEST_GUILESS_MAIN(TestEnergyVantrel)
#include "tst_energyvantrel.moc"
