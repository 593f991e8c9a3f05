// The backend factory that set-up calls and the null backend it makes while this build has no
// central-system client.

#include "messagelog.h"
#include "nullbackend.h"
#include "ocppfactory.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using Operation = std::function<void(Backend&)>;
Q_DECLARE_METATYPE(Operation)

namespace {
const QString NullBackendLine = QStringLiteral("NullBackend::NullBackend(QObject*)");

bool logged(const MessageLog& log, QtMsgType type, const QString& category, const QString& text)
{
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.type == type && entry.category == category && entry.text == text)
            return true;
    }
    return false;
}
} // namespace

class TestOcppFactory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutProtocolAtOnce();
    void backendParent();
    void configuredProtocolFromTheEventLoop();
    void laterCreationSupersedes();
    void deletedFactoryFinishesNothing();
    void nullBackendLogs_data();
    void nullBackendLogs();
};

void TestOcppFactory::withoutProtocolAtOnce()
{
    MessageLog log;
    QPointer<Backend> backend;
    {
        Ocpp::OcppFactory factory({}, QStringLiteral("ws://cs.example/ocpp/CP-1"));
        QSignalSpy finished(&factory, &BackendFactory::finished);
        factory.beginCreateBackend();
        QCOMPARE(finished.size(), 1);
        backend = factory.backend();
        QVERIFY(qobject_cast<NullBackend*>(backend.data()));
        QCOMPARE(backend->registrationStatus(), Backend::Offline);
        QVERIFY(logged(log, QtCriticalMsg, QStringLiteral("default"), NullBackendLine));
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
    }
    // Kept by the factory and gone with it.
    QVERIFY(!backend);
}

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

void TestOcppFactory::configuredProtocolFromTheEventLoop()
{
    MessageLog log;
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16}, QStringLiteral("ws://cs.example/ocpp/1"));
    QSignalSpy finished(&factory, &BackendFactory::finished);
    factory.beginCreateBackend();
    QVERIFY(!factory.backend());
    QCOMPARE(finished.size(), 0);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("No central-system client in this build")));

    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(qobject_cast<NullBackend*>(factory.backend()));
}

void TestOcppFactory::laterCreationSupersedes()
{
    QObject owner;
    Ocpp::OcppFactory factory({BackendProtocol::Ocpp16}, QString());
    QSignalSpy finished(&factory, &BackendFactory::finished);
    factory.beginCreateBackend();
    factory.beginCreateBackend(&owner);
    QTRY_COMPARE(finished.size(), 1);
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
    factory.reset();
    QTest::qWait(20);
    QVERIFY(owner.findChildren<Backend*>().isEmpty());
}

void TestOcppFactory::nullBackendLogs_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("line");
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
    row(
        "start", [](Backend& b) { b.startTransaction(nullptr); }, "startTransaction");
    row(
        "stop", [](Backend& b) { b.stopTransaction(nullptr); }, "stopTransaction");
    row(
        "authorize", [](Backend& b) { b.authorize(nullptr); }, "authorize");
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
    MessageLog log;
    operation(backend);
    QCOMPARE(log.entries().size(), 1);
    QVERIFY2(logged(log, QtInfoMsg, QStringLiteral("backend.null"), line),
             qPrintable(log.entries().first().text));
    // It answers nothing it cannot answer truthfully: no tag is ever accepted here.
    QCOMPARE(registration.size() + started.size() + authorized.size(), 0);
}

QTEST_GUILESS_MAIN(TestOcppFactory)
#include "tst_ocppfactory.moc"
