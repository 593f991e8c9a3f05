#include "elapsedtimer.h"
#include "manualclock.h"
#include "queueddbusmethodexecutor.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusContext>

#include <QDBusError>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {
constexpr int StepMs = 10;

// Answers each call at once, as a failure as long as the argument still has failures left.
class ScriptedMethod {
public:
    struct Attempt {
        int argument;
        qint64 atMs;
    };

    explicit ScriptedMethod(QMap<int, int> failures = {})
        : m_failures(std::move(failures))
    {
        m_clock.start();
    }

    QDBusPendingCall operator()(int argument)
    {
        m_attempts.append({argument, m_clock.elapsed()});
        int& left = m_failures[argument];
        if (left != 0) {
            if (left > 0)
                --left;
            return QDBusPendingCall::fromError(QDBusError(QDBusError::ServiceUnknown, "absent"));
        }
        const QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.vantrel.test"), QStringLiteral("/"),
                                           QString(), QStringLiteral("M"));
        return QDBusPendingCall::fromCompletedCall(call.createReply());
    }

    QList<int> arguments() const
    {
        QList<int> result;
        for (const Attempt& attempt : m_attempts)
            result << attempt.argument;
        return result;
    }
    const QList<Attempt>& attempts() const { return m_attempts; }

private:
    QMap<int, int> m_failures;
    ElapsedTimer m_clock;
    QList<Attempt> m_attempts;
};

// A peer on the test bus that takes calls and answers only when told.
class SlowPeer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantrel.test.Slow")
public:
    QList<QDBusMessage> waiting;

public Q_SLOTS:
    Q_SCRIPTABLE void Take(int argument)
    {
        Q_UNUSED(argument);
        setDelayedReply(true);
        waiting << message();
    }
};

using Executor = QueuedDbusMethodExecutor<int>;

std::unique_ptr<Executor> makeExecutor(ScriptedMethod& method)
{
    return std::make_unique<Executor>([&method](int argument) { return method(argument); }, StepMs,
                                      QStringLiteral("EnableOutlet"));
}
} // namespace

class TestQueuedDbusMethodExecutor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The retries wait on the test's clock.
    void init() { m_clock = std::make_unique<ManualClock>(); }
    void cleanup() { m_clock.reset(); }
    void successIsSentAtOnce();
    void droppedAfterElevenFailures();
    void laterCallsWaitForTheHead();
    void queuesAreIndependent();
    void destroyedQueueSendsNothing();
    void slowPeerDoesNotBlock();

private:
    std::unique_ptr<ManualClock> m_clock;
};

void TestQueuedDbusMethodExecutor::successIsSentAtOnce()
{
    ScriptedMethod method;
    auto executor = makeExecutor(method);
    executor->enqueue(1);
    executor->enqueue(2);
    QCOMPARE(method.arguments(), (QList<int>{1, 2}));
    QCOMPARE(executor->pendingCalls(), 0);
    QVERIFY(!executor->isWaitingForRetry());
}

void TestQueuedDbusMethodExecutor::droppedAfterElevenFailures()
{
    // 1 never gets through; 2 fails once and then does.
    ScriptedMethod method({{1, -1}, {2, 1}});
    auto executor = makeExecutor(method);
    // The lost command is named with its arguments; the one that got through is not.
    QTest::ignoreMessage(QtWarningMsg, "processQueue Dropped after retries: EnableOutlet (1)");
    executor->enqueue(1);
    executor->enqueue(2);
    QVERIFY(m_clock->advanceUntil([&] { return executor->pendingCalls() == 0; }, 10s));

    const QList<ScriptedMethod::Attempt>& attempts = method.attempts();
    QCOMPARE(method.arguments(), QList<int>(11, 1) + QList<int>({2, 2}));
    // Each retry waits one step longer than the one before.
    for (int i = 1; i < 11; ++i)
        QCOMPARE(attempts[i].atMs - attempts[i - 1].atMs, i * StepMs);
    // The next call follows the dropped one without delay, and its first retry waits one
    // step again: the count starts afresh.
    QCOMPARE(attempts[11].atMs, attempts[10].atMs);
    QCOMPARE(attempts[12].atMs - attempts[11].atMs, StepMs);
}

void TestQueuedDbusMethodExecutor::laterCallsWaitForTheHead()
{
    ScriptedMethod method({{1, 2}});
    auto executor = makeExecutor(method);
    executor->enqueue(1);
    QVERIFY(executor->isWaitingForRetry());
    executor->enqueue(2);
    executor->enqueue(3);
    // Only appended while the head waits for its retry.
    QCOMPARE(method.arguments(), QList<int>{1});
    QCOMPARE(executor->pendingCalls(), 3);
    QVERIFY(m_clock->advanceUntil([&] { return executor->pendingCalls() == 0; }, 10s));
    QCOMPARE(method.arguments(), (QList<int>{1, 1, 1, 2, 3}));
}

void TestQueuedDbusMethodExecutor::queuesAreIndependent()
{
    ScriptedMethod enable({{1, 1}});
    ScriptedMethod disable;
    auto enableQueue = makeExecutor(enable);
    auto disableQueue = makeExecutor(disable);
    enableQueue->enqueue(1);
    disableQueue->enqueue(1);
    // The disable reaches the daemon while the enable still waits.
    QCOMPARE(disable.arguments(), QList<int>{1});
    QCOMPARE(enable.arguments(), QList<int>{1});
    m_clock->advance(std::chrono::milliseconds(StepMs));
    QCOMPARE(enable.arguments(), (QList<int>{1, 1}));
}

void TestQueuedDbusMethodExecutor::destroyedQueueSendsNothing()
{
    ScriptedMethod method({{1, -1}});
    auto executor = makeExecutor(method);
    executor->enqueue(1);
    executor->enqueue(2);
    executor.reset();
    m_clock->advance(1s);
    QCOMPARE(method.arguments(), QList<int>{1});
}

// The reply is awaited on the event loop: enqueueing returns at once however long the peer
// takes, and the next call follows its answer.
void TestQueuedDbusMethodExecutor::slowPeerDoesNotBlock()
{
    TestBus bus;
    QVERIFY(bus.start());
    QDBusConnection peerBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("slow"));
    SlowPeer peer;
    QVERIFY(peerBus.registerObject(QStringLiteral("/slow"), &peer,
                                   QDBusConnection::ExportScriptableSlots));
    QVERIFY(peerBus.registerService(QStringLiteral("org.vantrel.test.slow")));
    QDBusConnection caller = QDBusConnection::connectToBus(bus.address(), QStringLiteral("caller"));

    QList<int> sent;
    Executor executor(
        [&](int argument) {
            sent << argument;
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.vantrel.test.slow"), QStringLiteral("/slow"),
                QStringLiteral("org.vantrel.test.Slow"), QStringLiteral("Take"));
            call << argument;
            return caller.asyncCall(call, 10000);
        },
        StepMs, QStringLiteral("EnableOutlet"));
    QElapsedTimer took;
    took.start();
    executor.enqueue(1);
    executor.enqueue(2);
    QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(sent, QList<int>{1});
    QTRY_COMPARE(peer.waiting.size(), 1);
    QTest::qWait(200);
    QCOMPARE(executor.pendingCalls(), 2);

    peerBus.send(peer.waiting.takeFirst().createReply());
    QTRY_COMPARE(sent, (QList<int>{1, 2}));
    QTRY_COMPARE(peer.waiting.size(), 1);
    peerBus.send(peer.waiting.takeFirst().createReply());
    QTRY_COMPARE(executor.pendingCalls(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    QDBusConnection::disconnectFromBus(QStringLiteral("slow"));
}

QTEST_GUILESS_MAIN(TestQueuedDbusMethodExecutor)
#include "tst_queueddbusmethodexecutor.moc"
