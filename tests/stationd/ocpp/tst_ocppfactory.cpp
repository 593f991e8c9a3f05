// The backend factory: the null backend at once without a protocol, the central-system backend
// on the client's first connection, the WAN watch; and the null backend's local answers.

#include "centralsystem.h"
#include "chargesession.h"
#include "idtoken.h"
#include "linkfixture.h"
#include "loadbalancingcontroller.h"
#include "messagelog.h"
#include "nullbackend.h"
#include "ocppfactory.h"
#include "plainstationservices.h"

#include <QTcpServer>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using Operation = std::function<void(Backend&)>;
// Needed so that QTest::addColumn and QFETCH can carry the std::function inside a QVariant.
Q_DECLARE_METATYPE(Operation)

namespace {
// Compared as a whole by logged(), so a change to the constructor's signature or to its log text
// shows up in withoutProtocolAtOnce().
const QString NullBackendLine = QStringLiteral("NullBackend::NullBackend(QObject*)");

// Type, category and text must all match exactly, with no substring search. The category is what
// tells a line logged under "backend.null" from the same text logged elsewhere.
bool logged(const MessageLog& log, QtMsgType type, const QString& category, const QString& text)
{
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.type == type && entry.category == category && entry.text == text)
            return true;
    }
    return false;
}
} // namespace

// Each test builds its own factory; the bus and the shortened timings are what they share. With an
// empty protocol list the null backend is there when beginCreateBackend() returns, so those tests
// compare directly. The others depend on a connection or a bus message and wait on a signal spy or
// the log with QTRY macros, which keep the event loop turning.
class TestOcppFactory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutProtocolAtOnce();
    void backendParent();
    void offer_data();
    void offer();
    void backendOnceTheCentralSystemAppears();
    void backendReachesTheLoadBalancingController();
    void unknownSubprotocolGivesNullBackend();
    void wanWatchResetsBackoff();
    void laterCreationSupersedes();
    void deletedFactoryFinishesNothing();
    void nullBackendLogs_data();
    void nullBackendLogs();
    void nullBackendAnswers();

private:
    PlainStationServices m_plainServices;
    // Started once in initTestCase() and kept for the whole run; wanWatchResetsBackoff() drives
    // the WAN property through its sysManager.
    LinkBus m_bus;
};

// Runs before every other test. If the bus fails to start, Qt Test runs none of the test
// functions, so they need no check of their own.
void TestOcppFactory::initTestCase()
{
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    shortenOcppTimings();
}

void TestOcppFactory::withoutProtocolAtOnce()
{
    // Created before the factory so that the line logged while the null backend is constructed is
    // caught.
    MessageLog log;
    // A QPointer turns null when its object is deleted, which lets the check after the inner block
    // see whether the backend went with the factory.
    QPointer<Backend> backend;
    {
        Ocpp::OcppFactory factory({}, QStringLiteral("ws://cs.example/ocpp/CP-1"));
        QSignalSpy finished(&factory, &BackendFactory::finished);
        factory.beginCreateBackend();
        // No event loop has run since beginCreateBackend(), so the signal must have been emitted
        // inside that call.
        QCOMPARE(finished.size(), 1);
        backend = factory.backend();
        QVERIFY(qobject_cast<NullBackend*>(backend.data()));
        QCOMPARE(backend->registrationStatus(), Backend::Offline);
        QVERIFY(logged(log, QtCriticalMsg, QStringLiteral("default"), NullBackendLine));
        QVERIFY(!factory.client());
        // One turn of the event loop would deliver a queued second finish; the count has to stay
        // at 1.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
    }
    // Kept by the factory and gone with it.
    QVERIFY(!backend);
}

// A parent passed to beginCreateBackend() takes over ownership: the backend outlives the factory
// and is deleted with the owner at the end of the test.
void TestOcppFactory::backendParent()
{
    QObject owner;
    QPointer<Backend> backend;
    {
        Ocpp::OcppFactory factory({}, QString());
        factory.beginCreateBackend(&owner);
        backend = factory.backend();
        QCOMPARE(backend->parent(), &owner);
    }
    QVERIFY(backend);
}

void TestOcppFactory::offer_data()
{
    QTest::addColumn<QList<BackendProtocol>>("protocols");
    QTest::addColumn<QStringList>("offer");
    QTest::newRow("1.6") << QList<BackendProtocol>{BackendProtocol::Ocpp16}
                         << QStringList{"ocpp1.6"};
    // This row and the next hold the same two protocols in opposite order and expect the same
    // offer: 2.0.1 comes first whatever order the factory is given.
    QTest::newRow("1.6, 2.0.1") << QList<BackendProtocol>{BackendProtocol::Ocpp16,
                                                          BackendProtocol::Ocpp201}
                                << QStringList{"ocpp2.0.1", "ocpp1.6"};
    QTest::newRow("2.0.1, 1.6") << QList<BackendProtocol>{BackendProtocol::Ocpp201,
                                                          BackendProtocol::Ocpp16}
                                << QStringList{"ocpp2.0.1", "ocpp1.6"};
}

void TestOcppFactory::offer()
{
    QFETCH(QList<BackendProtocol>, protocols);
    QFETCH(QStringList, offer);
    // The client exists from construction on, so its offer can be read without calling
    // beginCreateBackend().
    Ocpp::OcppFactory factory(protocols, QStringLiteral("ws://127.0.0.1:1/CP-1"));
    QCOMPARE(factory.client()->preferredSubprotocols(), offer);
}

// Nothing listens at first; the backend comes with the first connection, once.
void TestOcppFactory::backendOnceTheCentralSystemAppears()
{
    LinkFixture link;
    QTcpServer probe;
    // Listening without a port number lets the system pick a free one. Closing the probe frees it
    // again, so the first connection attempts are refused and the peer can take the same port
    // later.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16},
                              QStringLiteral("ws://127.0.0.1:%1/CP-1").arg(port));
    QSignalSpy finished(&factory, &BackendFactory::finished);
    factory.beginCreateBackend();
    // Time for several attempts to fail. A refused connection must neither finish the creation nor
    // fall back to the null backend.
    QTest::qWait(500);
    QVERIFY(!factory.backend());
    QCOMPARE(finished.size(), 0);

    CentralSystemPeer peer;
    CentralSystemPeer::Options options;
    // The peer appears on the port the factory is already trying. beginCreateBackend() is not
    // called again, so the client's own retry has to find it.
    options.port = port;
    QVERIFY2(peer.start(options), qPrintable(peer.error()));
    peer.setAnswer("BootNotification", LinkFixture::accepted());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    auto* backend = qobject_cast<Ocpp::CentralSystem*>(factory.backend());
    QVERIFY(backend);
    // Once the backend exists the factory no longer gives out a client; code that needs client()
    // has to use it before finished.
    QVERIFY(!factory.client());
    backend->start();
    QTRY_COMPARE_WITH_TIMEOUT(backend->registrationStatus(), Backend::OnlineAccepted, 5000);
    // A lost and regained connection stays with the backend.
    peer.close(1001);
    // The second "connected" event has to be awaited first: right after the close the status may
    // still read OnlineAccepted from the old connection, and the next check would pass without any
    // reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(peer.events("connected").size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(backend->registrationStatus(), Backend::OnlineAccepted, 5000);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(factory.backend(), backend);
}

namespace {
// The smallest controller that has a tree to report; requests for client status are ignored.
class TreeController : public Ocpp::LoadBalancingController {
public:
    std::optional<QJsonObject> tree() const override { return QJsonObject{{"id", "root"}}; }
    void requestClientStatus() override {}
};
} // namespace

// The vendor calls of a backend the factory made find the controller as it is at the call.
void TestOcppFactory::backendReachesTheLoadBalancingController()
{
    LinkFixture link;
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    peer.setAnswer("BootNotification", LinkFixture::accepted());
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16}, peer.url() + QStringLiteral("CP-1"));
    TreeController controller;
    Ocpp::LoadBalancingController* running = nullptr;
    // The factory gets a function rather than a controller. The lambda captures the pointer by
    // reference, so a later assignment to running is seen by a backend that already exists.
    factory.setLoadBalancing([&running] { return running; });
    QSignalSpy finished(&factory, &BackendFactory::finished);
    factory.beginCreateBackend();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    Backend* backend = factory.backend();
    QVERIFY(backend);
    backend->start();
    QTRY_COMPARE_WITH_TIMEOUT(backend->registrationStatus(), Backend::OnlineAccepted, 5000);
    const QJsonObject knStatus{{"vendorId", "se.halvern"}, {"messageId", "KnStatus"}};
    // Sends a new DataTransfer on each use, so the two comparisons below ask the backend twice. An
    // answer without a result or status yields an empty string and fails the comparison.
    const auto status = [&] {
        return peer.waitForAnswer(peer.call("DataTransfer", knStatus))
            .value("result")
            .toObject()
            .value("status")
            .toString();
    };
    // With running still null the call is refused. After nothing more than the assignment the same
    // request on the same backend is accepted.
    QCOMPARE(status(), "Rejected");
    running = &controller;
    QCOMPARE(status(), "Accepted");
}

void TestOcppFactory::unknownSubprotocolGivesNullBackend()
{
    CentralSystemPeer peer;
    // The peer settles on ocpp2.0.1, which the factory itself offers for Ocpp201. Being offered
    // does not mean a backend exists for it: the factory logs the name as unknown and finishes
    // with the null backend.
    QVERIFY2(peer.start({{}, {}, QStringLiteral("ocpp2.0.1")}), qPrintable(peer.error()));
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16, BackendProtocol::Ocpp201},
                              peer.url() + QStringLiteral("CP-1"));
    QSignalSpy finished(&factory, &BackendFactory::finished);
    MessageLog log;
    factory.beginCreateBackend();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    QVERIFY(qobject_cast<NullBackend*>(factory.backend()));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Unknown backend protocol: \"ocpp2.0.1\"")));
}

void TestOcppFactory::wanWatchResetsBackoff()
{
    const int base = Ocpp::OcppTimings::current().reconnectSyncedMs;
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16}, QStringLiteral("ws://127.0.0.1:1/CP-1"));
    factory.beginCreateBackend();
    // Nothing is expected to listen on port 1, so a failed attempt doubles the interval from base
    // to 2 * base. Without this wait the later return to base would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(factory.client()->reconnectInterval(), 2 * base, 5000);
    auto setWan = [&](bool value) {
        return succeeded(m_bus.sysManager->control().SetProperty(
            SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
            QStringLiteral("HasWanConnection"), QDBusVariant(value)));
    };
    // Started only after the interval has doubled, so the resetBackoff line found at the end
    // cannot stem from the factory's start.
    MessageLog log;
    QVERIFY(setWan(false));
    // The property change reaches the factory over the bus, some time after setWan() returns.
    // Waiting for its log line makes sure the change was handled before the interval is compared.
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral("Has wan: false")));
    // Losing the WAN leaves the interval alone; only the change to true below brings it back from
    // 2 * base to base.
    QCOMPARE(factory.client()->reconnectInterval(), 2 * base);
    QVERIFY(setWan(true));
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral("Has wan: true")));
    QCOMPARE(factory.client()->reconnectInterval(), base);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("resetBackoff")));
}

void TestOcppFactory::laterCreationSupersedes()
{
    QObject owner;
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16}, peer.url() + QStringLiteral("CP-1"));
    QSignalSpy finished(&factory, &BackendFactory::finished);
    factory.beginCreateBackend();
    // No event loop turn lies between the two calls, so the first request is still pending when
    // the second replaces it, parent included.
    factory.beginCreateBackend(&owner);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // Leaves room for a late finish of the first request, which would raise the count to 2.
    QTest::qWait(20);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(factory.backend()->parent(), &owner);
    QCOMPARE(owner.findChildren<Backend*>().size(), 1);
}

void TestOcppFactory::deletedFactoryFinishesNothing()
{
    auto factory =
        std::make_unique<Ocpp::OcppFactory>(QList<BackendProtocol>{BackendProtocol::Ocpp16}, "");
    QObject owner;
    factory->beginCreateBackend(&owner);
    // Deleted before the event loop turns, with the request still open. The owner lives on, so a
    // backend created afterwards would be found among its children.
    factory.reset();
    QTest::qWait(20);
    QVERIFY(owner.findChildren<Backend*>().isEmpty());
}

void TestOcppFactory::nullBackendLogs_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("line");
    // The parameter type turns each lambda into an Operation before it is streamed; a bare lambda
    // would not match the type of the column.
    const auto row = [](const char* name, Operation operation, const char* line) {
        QTest::newRow(name) << operation << QString::fromUtf8(line);
    };
    row(
        "heartbeat", [](Backend& b) { b.sendHeartbeat(); }, "sendHeartbeat");
    row(
        "status", [](Backend& b) { b.sendStatusNotification({}); }, "sendStatusNotification");
    row(
        "forced status", [](Backend& b) { b.sendStatusNotificationForce({}); },
        "sendStatusNotificationForce");
    // The expected line is the bare method name although an argument is passed: the 1 is not
    // logged. Rows whose arguments are logged expect them as QDebug prints them, with strings in
    // quotes.
    row(
        "firmware", [](Backend& b) { b.notifyFirmwareStatus(1); }, "notifyFirmwareStatus");
    row(
        "diagnostics", [](Backend& b) { b.notifyDiagnosticsStatus(4); }, "notifyDiagnosticsStatus");
    row(
        "site firmware", [](Backend& b) { b.notifyKNFirmwareStatus(1); }, "notifyKNFirmwareStatus");
    row(
        "status duration", [](Backend& b) { b.reSetMinimumStatusDuration(); },
        "reSetMinimumStatusDuration");
    row(
        "client status",
        [](Backend& b) {
            b.knClientStatusDataTransfer({"a", "b"});
        },
        "knClientStatusDataTransfer QList(\"a\", \"b\")");
    row(
        "security event",
        [](Backend& b) {
            // Given in UTC so that the logged text ends in Z and does not depend on the time zone
            // of the machine.
            b.sendSecurityEvent(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC),
                                "FirmwareUpdated", "4.2");
        },
        "sendSecurityEvent Security event: \"2024-05-01T12:00:00Z\" \"FirmwareUpdated\" \"4.2\"");
    row(
        "temperature", [](Backend& b) { b.tempUpdate("41.5"); }, "tempUpdate \"41.5\"");
}

void TestOcppFactory::nullBackendLogs()
{
    QFETCH(Operation, operation);
    QFETCH(QString, line);
    NullBackend backend;
    QSignalSpy registration(&backend, &Backend::backendRegistrationNotification);
    QSignalSpy started(&backend, &Backend::startTransactionResponse);
    QSignalSpy authorized(&backend, &Backend::authorizeResponse);
    // Created after the backend, so the constructor's own line does not count towards the single
    // entry expected.
    MessageLog log;
    operation(backend);
    QCOMPARE(log.entries().size(), 1);
    QVERIFY2(logged(log, QtInfoMsg, QStringLiteral("backend.null"), line),
             qPrintable(log.entries().first().text));
    // Sizes cannot be negative, so a sum of 0 means that none of the three signals was emitted.
    QCOMPARE(registration.size() + started.size() + authorized.size(), 0);
}

// Local answers at once; no tag is ever accepted here and the link never registers.
void TestOcppFactory::nullBackendAnswers()
{
    NullBackend backend;
    QSignalSpy registration(&backend, &Backend::backendRegistrationNotification);
    QSignalSpy started(&backend, &Backend::startTransactionResponse);
    QSignalSpy stopped(&backend, &Backend::stopTransactionResponse);
    QSignalSpy authorized(&backend, &Backend::authorizeResponse);
    QSet<int> ids;
    for (int i = 0; i < 3; ++i) {
        ChargeSession session;
        backend.startTransaction(session);
        // Read straight after the call, so the response must be emitted inside startTransaction().
        // The third argument is collected in a set, which reaches size 3 only if each transaction
        // got a different number.
        ids << started.last().at(2).toInt();
    }
    QCOMPARE(ids.size(), 3);
    QCOMPARE(started.size(), 3);
    QVERIFY(started.first().at(0).toBool());
    ChargeSession session;
    backend.stopTransaction(session);
    QCOMPARE(stopped.size(), 1);
    QVERIFY(stopped.first().at(0).toBool());
    auto token = std::make_shared<IdToken>(QStringLiteral("04A2B3C4"));
    // Set to Accepted beforehand, so that Invalid afterwards shows authorize() overwrote the
    // status and did not just leave a default.
    token->setStatus(AuthorizationStatus::Accepted);
    backend.authorize(token);
    QCOMPARE(authorized.size(), 1);
    // Shared pointers compare by address: the signal carries the caller's own token, and the new
    // status is therefore visible through it.
    QCOMPARE(authorized.first().at(0).value<std::shared_ptr<IdToken>>(), token);
    QCOMPARE(token->status(), AuthorizationStatus::Invalid);
    QCOMPARE(registration.size(), 0);
    QCOMPARE(backend.registrationStatus(), Backend::Offline);
}

QTEST_GUILESS_MAIN(TestOcppFactory)
#include "tst_ocppfactory.moc"
