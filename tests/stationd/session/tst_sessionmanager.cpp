// SessionManager: the registry of running sessions and the export of the session table to the
// central system (stops first, oldest first, one request in flight), its answers, retries and
// time-outs, the meter values kept for a transaction, and the signals it relays.

#include "sessionfixture.h"

#include "manualclock.h"
#include "messagelog.h"
#include "metervaluestore.h"
#include "testbus.h"

#include <QJsonArray>

#include <QSignalSpy>
#include <QTest>

// The manager's timers run on the test's clock: it steps from timer to timer until the
// condition holds, then checks it.
#define STEP_COMPARE(actual, expected)                                                             \
    do {                                                                                           \
        m_clock->advanceUntil([&] { return (actual) == (expected); }, 60s);                        \
        QCOMPARE(actual, expected);                                                                \
    } while (false)
#define STEP_VERIFY(condition)                                                                     \
    do {                                                                                           \
        m_clock->advanceUntil([&] { return bool(condition); }, 60s);                               \
        QVERIFY(condition);                                                                        \
    } while (false)

class TestSessionManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bus.start()); }
    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        m_f = std::make_unique<SessionFixture>();
    }
    void cleanup()
    {
        m_f.reset();
        m_clock.reset();
    }

    void retryIntervalFromSetting_data();
    void retryIntervalFromSetting();
    void registerStartExportsAtOnce();
    void stopsFirstOldestFirstOneInFlight();
    void startAnswer_data();
    void startAnswer();
    void stopAnswer_data();
    void stopAnswer();
    void answerTimeoutRetriesTheSameRow();
    void answerTimeoutRunsFromTheSending();
    void refusedStartHoldsUpNoOther_data();
    void refusedStartHoldsUpNoOther();
    void backoffHoldsAcrossRestart();
    void secondTransactionIdIsStopped();
    void stopWhileStartInFlight();
    void waitsForRegisteredBackend();
    void startOnUnsetClockWaits();
    void registerStop_data();
    void registerStop();
    void storedTransactionIdIsKept();
    void answersThatAreNotOurs();
    void lateAnswerFindsItsOwnSession_data();
    void lateAnswerFindsItsOwnSession();
    void withoutBackend();
    void keptMeterValuesGoBeforeTheStop();
    void keptMeterValuesAreBounded();
    void relayedSignals();

private:
    RecordingBackend& backend() { return m_f->backend; }
    ChargeSession stored(int n) { return m_f->sessions->lookupSession(SessionFixture::uuid(n)); }

    TestBus m_bus;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<SessionFixture> m_f;
};

void TestSessionManager::retryIntervalFromSetting_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("retry");
    QTest::addColumn<qint64>("timeout");
    QTest::newRow("default") << 300 << qint64(300000) << qint64(300000);
    // The answer time-out outlasts the backend's own, so a late answer finds its own session.
    QTest::newRow("shorter than a call") << 10 << qint64(10000) << qint64(60000);
    // 0 would poll the table without pause.
    QTest::newRow("zero") << 0 << qint64(1000) << qint64(60000);
}

void TestSessionManager::retryIntervalFromSetting()
{
    QFETCH(int, seconds);
    QFETCH(qint64, retry);
    QFETCH(qint64, timeout);
    SessionManager::setTimings(SessionTimings());
    SessionFixture::useSettings(seconds, false);
    SessionManager& manager = m_f->startManager();
    QCOMPARE(manager.retryInterval(), retry);
    QCOMPARE(manager.exportTimeout(), timeout);
    // Read once: a later change waits for the next start.
    SessionFixture::useSettings(seconds + 1, false);
    QCOMPARE(manager.retryInterval(), retry);
}

void TestSessionManager::registerStartExportsAtOnce()
{
    SessionManager& manager = m_f->startManager();
    ChargeSession session;
    session.setConnectorId(1);
    manager.registerStart(session);

    QVERIFY(session.isValid());
    QCOMPARE(session.startEnergy(), Energy(0));
    QCOMPARE(backend().calls, QStringList{QStringLiteral("startTransaction")});
    QCOMPARE(backend().startedSessions.first().id(), session.id());
    QCOMPARE(m_f->sessions->lookupSession(session.id()), session);
    QCOMPARE(manager.activeSessions().size(), 1);
    QCOMPARE(manager.activeSessions().first().id(), session.id());
}

void TestSessionManager::stopsFirstOldestFirstOneInFlight()
{
    using F = SessionFixture;
    m_f->addSession(1, F::at(9));                   // start not yet reported
    m_f->addSession(2, F::at(10), F::at(11), 20);   // stopped
    m_f->addSession(3, F::at(8), F::at(8, 30), 30); // stopped, the oldest
    m_f->addSession(4, F::at(7), {}, 40);           // reported and still running: nothing to send
    m_f->startManager();
    emit backend().backendRegistrationNotification(true);

    STEP_COMPARE(backend().calls.size(), 1);
    QCOMPARE(backend().calls.first(), QStringLiteral("stopTransaction"));
    QCOMPARE(backend().stoppedSessions.at(0).id(), F::uuid(3));
    // Further triggers while the request is in flight send nothing.
    emit backend().backendRegistrationNotification(true);
    m_clock->advance(100ms);
    QCOMPARE(backend().calls.size(), 1);

    backend().answerStop(true);
    QVERIFY(!stored(3).isValid());
    STEP_COMPARE(backend().calls.size(), 2);
    QCOMPARE(backend().stoppedSessions.at(1).id(), F::uuid(2));
    backend().answerStop(true);

    STEP_COMPARE(backend().calls.size(), 3);
    QCOMPARE(backend().calls.at(2), QStringLiteral("startTransaction"));
    QCOMPARE(backend().startedSessions.at(0).id(), F::uuid(1));
    backend().answerStart(true, 55);
    QCOMPARE(stored(1).ocppTransaction(), 55);

    // Everything reported: the table keeps the running sessions.
    m_clock->advance(100ms);
    QCOMPARE(backend().calls.size(), 3);
    QCOMPARE(m_f->sessions->sessionIds(), (QList<QUuid>{F::uuid(4), F::uuid(1)}));
}

void TestSessionManager::startAnswer_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("storedTransaction");
    QTest::addColumn<QString>("critical");
    QTest::newRow("transaction id") << true << 42 << true << 42 << "";
    QTest::newRow("transaction id 0")
        << true << 0 << false << 0 << "System returned Transaction ID 0. Trash session";
    QTest::newRow("refused") << false << 0 << true << 0 << "";
}

void TestSessionManager::startAnswer()
{
    QFETCH(bool, accepted);
    QFETCH(int, transaction);
    QFETCH(bool, kept);
    QFETCH(int, storedTransaction);
    QFETCH(QString, critical);
    m_f->addSession(1, SessionFixture::at(9));
    m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);

    MessageLog log;
    backend().answerStart(accepted, transaction);

    QCOMPARE(stored(1).isValid(), kept);
    QCOMPARE(stored(1).ocppTransaction(), storedTransaction);
    if (!critical.isEmpty())
        QVERIFY(log.contains(QtCriticalMsg, critical));
    // An unreported start is sent again after the retry interval, not before.
    const int expected = kept && storedTransaction == 0 ? 2 : 1;
    m_clock->advance(std::chrono::milliseconds(SessionFixture::RetryMs - 1));
    QCOMPARE(backend().calls.size(), 1);
    m_clock->advance(1ms);
    QCOMPARE(backend().calls.size(), expected);
    if (expected == 2)
        QCOMPARE(backend().startedSessions.at(1).id(), SessionFixture::uuid(1));
}

void TestSessionManager::stopAnswer_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("confirmed: the row goes") << true;
    QTest::newRow("refused: kept and sent again") << false;
}

void TestSessionManager::stopAnswer()
{
    QFETCH(bool, accepted);
    m_f->addSession(1, SessionFixture::at(9), SessionFixture::at(10), 12);
    m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);

    backend().answerStop(accepted);
    QCOMPARE(stored(1).isValid(), !accepted);
    m_clock->advance(std::chrono::milliseconds(SessionFixture::RetryMs - 1));
    QCOMPARE(backend().calls.size(), 1);
    m_clock->advance(1ms);
    QCOMPARE(backend().calls.size(), accepted ? 1 : 2);
}

void TestSessionManager::answerTimeoutRetriesTheSameRow()
{
    m_f->addSession(1, SessionFixture::at(9));
    m_f->startManager();
    MessageLog log;
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);

    m_clock->advance(std::chrono::milliseconds(SessionFixture::RetryMs - 1));
    QCOMPARE(backend().calls.size(), 1);
    m_clock->advance(1ms);
    QCOMPARE(backend().calls.size(), 2);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Export timed out! Running new export")));
    QCOMPARE(backend().startedSessions.at(1).id(), SessionFixture::uuid(1));
    QVERIFY(stored(1).isValid());
}

// A start queued behind slow calls of the link is not late while it waits: its answer is awaited
// for the whole time-out from the moment it went out, and no second request is made meanwhile
// (the late answer would be written into that one's record).
void TestSessionManager::answerTimeoutRunsFromTheSending()
{
    m_f->addSession(1, SessionFixture::at(9));
    m_f->startManager();
    MessageLog log;
    backend().transactionCallWaiting = true;
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);

    m_clock->advance(std::chrono::milliseconds(3 * SessionFixture::RetryMs));
    QCOMPARE(backend().calls.size(), 1);
    backend().transactionCallWaiting = false;
    emit backend().transactionCallSent();
    m_clock->advance(std::chrono::milliseconds(SessionFixture::RetryMs - 1));
    QCOMPARE(backend().calls.size(), 1);
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Export timed out! Running new export")));
    m_clock->advance(1ms);
    QCOMPARE(backend().calls.size(), 2);
}

void TestSessionManager::refusedStartHoldsUpNoOther_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("resendable");
    QTest::newRow("refused for its payload: dropped") << "PropertyConstraintViolation" << false;
    QTest::newRow("incomplete payload: dropped") << "ProtocolError" << false;
    QTest::newRow("refused otherwise: again after a growing wait") << "InternalError" << true;
}

// A start the central system refused with a CALLERROR lets the next session's start go at once;
// the refused row stays stored whatever happens to its report.
void TestSessionManager::refusedStartHoldsUpNoOther()
{
    QFETCH(QString, code);
    QFETCH(bool, resendable);
    using F = SessionFixture;
    using std::chrono::milliseconds;
    m_f->addSession(1, F::at(9));
    m_f->addSession(2, F::at(10));
    m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);
    const auto refuse = [&] {
        backend().answerStart(false, 0, code);
    };
    refuse();
    STEP_COMPARE(backend().calls.size(), 2);
    QCOMPARE(backend().startedSessions.at(1).id(), F::uuid(2));
    backend().answerStart(true, 56);
    QCOMPARE(stored(2).ocppTransaction(), 56);

    if (!resendable) {
        m_clock->advance(milliseconds(10 * F::RetryMs));
        QCOMPARE(backend().calls.size(), 2);
        QVERIFY(stored(1).isValid());
        QCOMPARE(m_f->sessions->refusedSessionIds(), QSet<QUuid>{F::uuid(1)});
        return;
    }
    // Again after one retry interval from the refusal, then after two.
    m_clock->advance(milliseconds(F::RetryMs - 50));
    QCOMPARE(backend().calls.size(), 2);
    STEP_COMPARE(backend().calls.size(), 3);
    QCOMPARE(backend().startedSessions.at(2).id(), F::uuid(1));
    refuse();
    m_clock->advance(milliseconds(2 * F::RetryMs - 50));
    QCOMPARE(backend().calls.size(), 3);
    STEP_COMPARE(backend().calls.size(), 4);
    QCOMPARE(backend().startedSessions.at(3).id(), F::uuid(1));
    QVERIFY(stored(1).isValid());
}

// A session in back-off when the station restarts goes once, when its wait is over, and not
// at the restart's first export.
void TestSessionManager::backoffHoldsAcrossRestart()
{
    using F = SessionFixture;
    using std::chrono::milliseconds;
    m_f->addSession(1, F::at(9));
    m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);
    // Three refusals: the next wait is four retry intervals.
    for (int refusal = 1; refusal <= 3; ++refusal) {
        backend().answerStart(false, 0, QStringLiteral("InternalError"));
        if (refusal < 3)
            STEP_COMPARE(backend().calls.size(), refusal + 1);
    }
    QCOMPARE(backend().calls.size(), 3);

    m_f->manager.reset();
    backend().calls.clear();
    backend().startedSessions.clear();
    m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    // The registration reaches the manager, whose first export comes soon after.
    m_clock->advance(0ms);
    m_clock->advance(milliseconds(4 * F::RetryMs - 100));
    QCOMPARE(backend().calls.size(), 0);
    STEP_COMPARE(backend().calls.size(), 1);
    QCOMPARE(backend().startedSessions.first().id(), F::uuid(1));
    m_clock->advance(50ms);
    QCOMPARE(backend().calls.size(), 1);

    // Answered at last, the next restart holds nothing back.
    backend().answerStart(true, 12);
    QVERIFY(m_f->sessions->retries().isEmpty());
}

// The central system gave the session a second transaction id: that one is stopped once, at
// the start's reading, with reason Other, and the session keeps its own.
void TestSessionManager::secondTransactionIdIsStopped()
{
    using F = SessionFixture;
    m_f->addSession(1, F::at(9), F::at(10), 40);
    m_f->startManager();
    emit backend().startTransactionResponse(true, F::uuid(1), 41, QString());
    QCOMPARE(stored(1).ocppTransaction(), 40);
    emit backend().backendRegistrationNotification(true);
    QHash<int, int> stops;
    for (int n = 1; n <= 2; ++n) {
        STEP_COMPARE(backend().calls.size(), n);
        QCOMPARE(backend().calls.last(), QStringLiteral("stopTransaction"));
        const ChargeSession stop = backend().stoppedSessions.last();
        ++stops[stop.ocppTransaction()];
        if (stop.ocppTransaction() == 41) {
            QVERIFY(stop.id() != F::uuid(1));
            QCOMPARE(stop.startEnergy(), Energy(1000));
            QCOMPARE(stop.stopEnergy(), Energy(1000));
            QCOMPARE(stop.stopReason(), StopReason::Other);
            QCOMPARE(stop.tag()->toString(), QStringLiteral("04A2B3C4"));
        }
        backend().answerStop(true);
    }
    QCOMPARE(stops, (QHash<int, int>{{40, 1}, {41, 1}}));
    m_clock->advance(std::chrono::milliseconds(5 * F::RetryMs));
    QCOMPARE(backend().calls.size(), 2);
    QCOMPARE(m_f->sessions->sessionCount(), std::optional<int>(0));
}

void TestSessionManager::stopWhileStartInFlight()
{
    SessionManager& manager = m_f->startManager();
    ChargeSession session;
    session.setConnectorId(2);
    manager.registerStart(session);
    session.setStopEnergy(Energy(500));
    manager.registerStop(session);
    m_clock->advance(50ms);
    QCOMPARE(backend().calls, QStringList{QStringLiteral("startTransaction")});

    // The answer keeps the stop stored meanwhile and adds the transaction id to it.
    backend().answerStart(true, 7);
    const ChargeSession row = m_f->sessions->lookupSession(session.id());
    QCOMPARE(row.ocppTransaction(), 7);
    QVERIFY(row.stopTime().isValid());
    QCOMPARE(row.stopEnergy(), Energy(500));

    STEP_COMPARE(backend().calls.size(), 2);
    QCOMPARE(backend().calls.at(1), QStringLiteral("stopTransaction"));
    QCOMPARE(backend().stoppedSessions.first().ocppTransaction(), 7);
    backend().answerStop(true);
    QCOMPARE(m_f->sessions->sessionCount(), std::optional<int>(0));
    QVERIFY(manager.activeSessions().isEmpty());
}

void TestSessionManager::waitsForRegisteredBackend()
{
    backend().setRegistrationStatus(Backend::Offline);
    SessionManager& manager = m_f->startManager();
    ChargeSession session;
    manager.registerStart(session);
    m_clock->advance(200ms);
    QVERIFY(backend().calls.isEmpty());

    // Polled without any further trigger.
    backend().setRegistrationStatus(Backend::OnlineAccepted);
    STEP_COMPARE(backend().calls, QStringList{QStringLiteral("startTransaction")});
}

void TestSessionManager::startOnUnsetClockWaits()
{
    using F = SessionFixture;
    m_f->addSession(1, F::at(0, 10, 1970));       // running on an unset clock, the oldest start
    m_f->addSession(2, F::at(10), F::at(11), 20); // a stop to report
    m_f->addSession(3, F::at(12));
    SessionManager& manager = m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);
    QCOMPARE(backend().stoppedSessions.first().id(), F::uuid(2));
    backend().answerStop(true);

    m_clock->advance(200ms);
    QCOMPARE(backend().calls.size(), 1);

    // Once stopped it is reported as it is, 1970 and all.
    ChargeSession session = stored(1);
    session.setStopTime(F::at(1, 0, 1970));
    manager.updateSession(session);
    STEP_COMPARE(backend().calls.size(), 2);
    QCOMPARE(backend().startedSessions.first().id(), F::uuid(1));
    QCOMPARE(backend().startedSessions.first().startTime(), F::at(0, 10, 1970));
}

void TestSessionManager::registerStop_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("savedTags");
    QTest::newRow("registered") << true << int(StopReason::Local) << 0;
    QTest::newRow("registered, hard reset saves the tag")
        << true << int(StopReason::HardReset) << 1;
    QTest::newRow("never registered, row still updated") << false << int(StopReason::Remote) << 0;
}

void TestSessionManager::registerStop()
{
    QFETCH(bool, registered);
    QFETCH(int, reason);
    QFETCH(int, savedTags);
    backend().setRegistrationStatus(Backend::Offline);
    SessionManager& manager = m_f->startManager();
    ChargeSession session = m_f->addSession(1, SessionFixture::at(9), {}, 0, 2);
    if (registered)
        manager.registerStart(session);

    MessageLog log;
    session.setStopReason(StopReason(reason));
    manager.registerStop(session);

    const ChargeSession row = stored(1);
    QVERIFY(row.stopTime().isValid());
    QCOMPARE(int(row.stopReason()), reason);
    QVERIFY(manager.activeSessions().isEmpty());
    QCOMPARE(
        log.contains(QtWarningMsg, QStringLiteral("Session was not registered with the system")),
        !registered);
    const QVariantList tags = m_f->tokens->getPersistedTags();
    QCOMPARE(tags.size(), savedTags);
    if (savedTags) {
        QCOMPARE(tags.first().toMap().value(QStringLiteral("tagId")).toString(),
                 QStringLiteral("0x04A2B3C4"));
        QCOMPARE(tags.first().toMap().value(QStringLiteral("port")).toString(),
                 QStringLiteral("2"));
    }
}

void TestSessionManager::storedTransactionIdIsKept()
{
    backend().setRegistrationStatus(Backend::Offline);
    ChargeSession session = m_f->addSession(1, SessionFixture::at(9), {}, 42);
    SessionManager& manager = m_f->startManager();
    // An outlet whose record has not seen the answer yet.
    session.setOcppTransaction(0);
    session.setStopEnergy(Energy(2000));
    manager.updateSession(session);
    QCOMPARE(stored(1).ocppTransaction(), 42);
    QCOMPARE(stored(1).stopEnergy(), Energy(2000));
}

void TestSessionManager::answersThatAreNotOurs()
{
    m_f->addSession(1, SessionFixture::at(8), SessionFixture::at(9), 10);
    SessionManager& manager = m_f->startManager();
    manager.setBackend(&backend()); // handed over twice: still one answer per signal
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);

    // A start answer for the session whose stop is in flight: its transaction stays, and the
    // other one goes with a stop of its own.
    MessageLog log;
    emit backend().startTransactionResponse(true, SessionFixture::uuid(1), 11, QString());
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Late answer for session")));
    QCOMPARE(stored(1).ocppTransaction(), 10);

    backend().answerStop(true);
    QVERIFY(!stored(1).isValid());
    STEP_COMPARE(backend().calls.size(), 2);
    QCOMPARE(backend().stoppedSessions.last().ocppTransaction(), 11);
    backend().answerStop(true);
    m_clock->advance(100ms);
    QCOMPARE(backend().calls.size(), 2);
    emit backend().stopTransactionResponse(true, QUuid(), QString());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Answer without session ignored")));
}

// The export gives up on a start whose answer is slow and goes on with the next session; the
// answer that comes at last lands in its own session's record, never in the one now in flight.
void TestSessionManager::lateAnswerFindsItsOwnSession_data()
{
    QTest::addColumn<bool>("nextIsStop");
    QTest::newRow("a stop in flight") << true;
    QTest::newRow("a start in flight") << false;
}

void TestSessionManager::lateAnswerFindsItsOwnSession()
{
    QFETCH(bool, nextIsStop);
    using F = SessionFixture;
    m_f->addSession(1, F::at(8));
    SessionManager& manager = m_f->startManager();
    emit backend().backendRegistrationNotification(true);
    STEP_COMPARE(backend().calls.size(), 1);
    QCOMPARE(backend().startedSessions.first().id(), F::uuid(1));

    // Meanwhile the next session is stopped (its stop goes first), or a start that the refused
    // first one no longer holds up.
    if (nextIsStop) {
        ChargeSession second = m_f->addSession(2, F::at(9), {}, 20);
        second.setStopTime(F::at(10));
        second.setStopEnergy(Energy(700));
        manager.updateSession(second);
    } else {
        m_f->addSession(2, F::at(9));
    }
    m_clock->advance(std::chrono::milliseconds(manager.exportTimeout()));
    if (!nextIsStop) {
        // The first session's start again: the backend still waits for its answer.
        STEP_COMPARE(backend().calls.size(), 2);
        backend().answerStart(false, 0, QStringLiteral("GenericError"));
    }
    STEP_COMPARE(backend().calls.size(), nextIsStop ? 2 : 3);
    QCOMPARE(nextIsStop ? backend().stoppedSessions.last().id()
                        : backend().startedSessions.last().id(),
             F::uuid(2));

    MessageLog log;
    emit backend().startTransactionResponse(true, F::uuid(1), 77, QString());
    QCOMPARE(stored(1).ocppTransaction(), 77);
    QCOMPARE(stored(2).ocppTransaction(), nextIsStop ? 20 : 0);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Late answer for session")));
    // The second's own answer is still awaited and applied.
    m_clock->advance(100ms);
    QCOMPARE(backend().calls.size(), nextIsStop ? 2 : 3);
    if (nextIsStop) {
        backend().answerStop(true);
        QVERIFY(!stored(2).isValid());
    } else {
        backend().answerStart(true, 78);
        QCOMPARE(stored(2).ocppTransaction(), 78);
    }
    QCOMPARE(stored(1).ocppTransaction(), 77);
}

void TestSessionManager::withoutBackend()
{
    SessionManager& manager = m_f->startManager(false);
    MessageLog log;
    manager.setBackend(nullptr);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Failed to get backend")));
    ChargeSession session;
    manager.registerStart(session);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("No backend!")));
    QVERIFY(m_f->sessions->lookupSession(session.id()).isValid());

    // A backend that goes away leaves none behind.
    {
        RecordingBackend gone;
        manager.setBackend(&gone);
    }
    manager.registerStart(session);
    QVERIFY(backend().calls.isEmpty());
}

namespace {
// Kept meter values as the central-system backend hands them over: one call, its message id.
class KeepingBackend : public RecordingBackend {
public:
    QList<QJsonArray> kept;
    QString sendKeptMeterValues(int connectorId, int transactionId,
                                const QJsonArray& meterValue) override
    {
        calls << QStringLiteral("sendKeptMeterValues %1 %2").arg(connectorId).arg(transactionId);
        kept << meterValue;
        return QStringLiteral("mv-%1").arg(kept.size());
    }
};

QJsonArray meterValue(int n)
{
    return {QJsonObject{
        {"timestamp", QStringLiteral("2024-05-01T10:%1:00Z").arg(n, 2, 10, QChar('0'))}}};
}
} // namespace

// The values a transaction took while the central system was away go once, in their order,
// before its StopTransaction; one that was not answered goes again, still before it.
void TestSessionManager::keptMeterValuesGoBeforeTheStop()
{
    using F = SessionFixture;
    const ChargeSession session = m_f->addSession(2, F::at(10), F::at(11), 20);
    MeterValueStore store(m_f->database.get());
    KeepingBackend keeping;
    keeping.setRegistrationStatus(Backend::Offline);
    SessionManager& manager = m_f->startManager(false);
    manager.setMeterValueStore(&store);
    manager.setBackend(&keeping);
    int transaction = 0;
    QVERIFY(manager.mustKeepMeterValues(keeping, session, &transaction));
    QCOMPARE(transaction, 20);
    for (int n = 1; n <= 3; ++n)
        manager.keepMeterValue(session, meterValue(n));

    keeping.setRegistrationStatus(Backend::OnlineAccepted);
    // Still in order: a newer value waits behind the kept ones.
    QVERIFY(manager.mustKeepMeterValues(keeping, session, &transaction));
    emit keeping.backendRegistrationNotification(true);
    STEP_COMPARE(keeping.calls.size(), 1);
    QCOMPARE(keeping.calls.first(), QStringLiteral("sendKeptMeterValues 1 20"));
    QCOMPARE(keeping.kept.first(),
             (QJsonArray{meterValue(1).first(), meterValue(2).first(), meterValue(3).first()}));
    m_clock->advance(100ms);
    QCOMPARE(keeping.calls.size(), 1);

    // A time-out: the same values again, and only then the stop.
    emit keeping.meterValuesAnswered(QStringLiteral("mv-1"), false, QString());
    STEP_COMPARE(keeping.calls.size(), 2);
    QCOMPARE(keeping.kept.at(1), keeping.kept.first());
    emit keeping.meterValuesAnswered(QStringLiteral("other"), true, QString());
    m_clock->advance(50ms);
    QCOMPARE(keeping.calls.size(), 2);
    emit keeping.meterValuesAnswered(QStringLiteral("mv-2"), true, QString());
    STEP_COMPARE(keeping.calls.size(), 3);
    QCOMPARE(keeping.calls.at(2), QStringLiteral("stopTransaction"));
    QVERIFY(!store.contains(session.id()));
    QVERIFY(!manager.mustKeepMeterValues(keeping, session, &transaction));
    keeping.answerStop(true);
    STEP_VERIFY(!stored(2).isValid());
}

// At most so many per transaction: a full one drops every second older value, keeping the first
// and the newest; values of sessions no longer stored go at the start.
void TestSessionManager::keptMeterValuesAreBounded()
{
    using F = SessionFixture;
    const ChargeSession session = m_f->addSession(2, F::at(10), F::at(11), 20);
    MeterValueStore store(m_f->database.get());
    const int bound = MeterValueStore::PerTransaction;
    for (int n = 0; n <= bound; ++n)
        QVERIFY(store.add(session.id(), meterValue(n % 60).first().toObject()));
    const QList<std::pair<qint64, QJsonObject>> kept = store.values(session.id());
    QVERIFY2(kept.size() <= bound && kept.size() > bound / 2,
             qPrintable(QString::number(kept.size())));
    QCOMPARE(kept.first().second, meterValue(0).first().toObject());
    QCOMPARE(kept.last().second, meterValue(bound % 60).first().toObject());
    for (qsizetype i = 1; i < kept.size(); ++i)
        QVERIFY(kept[i - 1].first < kept[i].first);

    QVERIFY(store.add(F::uuid(99), meterValue(1).first().toObject()));
    SessionManager& manager = m_f->startManager();
    manager.setMeterValueStore(&store);
    QVERIFY(!store.contains(F::uuid(99)));
    QVERIFY(store.contains(session.id()));
}

void TestSessionManager::relayedSignals()
{
    SessionManager& manager = m_f->startManager();
    QSignalSpy authorized(&manager, &SessionManager::EvseAuthorized);
    QSignalSpy deauthorized(&manager, &SessionManager::EvseDeauthorized);
    QSignalSpy running(&manager, &SessionManager::RunningCostDataChanged);
    QSignalSpy final(&manager, &SessionManager::FinalCostDataChanged);

    manager.notifyEvseAuthorized(2);
    manager.notifyEvseDeauthorized(1);
    manager.clearRunningCost(2);
    CostInformationTypes::FinalCost cost;
    cost.setCost(QStringLiteral("3.20"));
    manager.reportFinalCost(1, cost);

    QCOMPARE(authorized.size(), 1);
    QCOMPARE(authorized.first().first().value<uchar>(), uchar(2));
    QCOMPARE(deauthorized.first().first().value<uchar>(), uchar(1));
    QCOMPARE(running.first().at(0).value<uchar>(), uchar(2));
    QCOMPARE(running.first().at(1).value<CostInformationTypes::RunningCost>(),
             CostInformationTypes::RunningCost());
    QCOMPARE(final.first().at(1).value<CostInformationTypes::FinalCost>().cost(),
             QStringLiteral("3.20"));
}

QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
