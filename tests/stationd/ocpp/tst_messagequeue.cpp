/*
 * Drives MessageQueue through a send callback whose result says whether the message was taken. An
 * accepted message stays in transit until the test reports transmissionSuccess() or
 * transmissionFailed(), and just one may be in transit at a time. A refused message stays in the
 * queue and is offered again after a pause. Each test builds its own queue and records what the
 * callback sees; the shortened pauses set in initTestCase() apply to all of them.
 */
#include "messagequeue.h"
#include "ocpptimings.h"

#include <QElapsedTimer>
#include <QTest>

namespace {
// The two pauses differ so that the 400 ms bound of the refusal test cannot be met by the 200 ms
// pause.
constexpr int FailedRetryMs = 200;
constexpr int RefusedRetryMs = 400;

QJsonObject payload(int n)
{
    return {{"n", n}};
}
} // namespace

class TestMessageQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void capacity();
    void oneInTransit();
    void pauseAfterFailure();
    void refusedSendRetriedInOrder();
    void retriesDieWithTheQueue();
};

void TestMessageQueue::initTestCase()
{
    Ocpp::OcppTimings::current().queueFailedRetryMs = FailedRetryMs;
    Ocpp::OcppTimings::current().queueRefusedRetryMs = RefusedRetryMs;
}

void TestMessageQueue::capacity()
{
    QList<QJsonObject> sent;
    bool accepting = false;
    MessageQueue queue([&](const QJsonObject& p) {
        if (accepting)
            sent << p;
        return accepting;
    });
    for (int n = 0; n < 20; ++n)
        QVERIFY(queue.enqueue(payload(n)));
    // Nothing was accepted yet, so the first message still counts as waiting and the twenty-first
    // finds no room.
    QVERIFY(!queue.enqueue(payload(20)));
    QCOMPARE(queue.waiting(), 20);
    accepting = true;
    for (int n = 0; n < 20; ++n) {
        // Nothing is in transit before the first round, so _transmit() starts the chain without
        // waiting for the retry; after that each success sends the next message within the call.
        if (n > 0)
            queue.transmissionSuccess();
        else
            queue._transmit();
        QCOMPARE(sent.size(), n + 1);
        QCOMPARE(sent.last(), payload(n));
    }
    QTest::ignoreMessage(QtDebugMsg, "_transmit Message queue is empty, nothing to transmit");
    queue.transmissionSuccess();
}

void TestMessageQueue::oneInTransit()
{
    QList<QJsonObject> sent;
    MessageQueue queue([&](const QJsonObject& p) {
        sent << p;
        return true;
    });
    queue.enqueue(payload(1));
    // ignoreMessage() also fails the test if the line never comes, which proves that the second
    // enqueue tried to send.
    QTest::ignoreMessage(QtInfoMsg, "_transmit Message already in transit, aborting");
    queue.enqueue(payload(2));
    QCOMPARE(sent.size(), 1);
    queue.transmissionSuccess();
    QCOMPARE(sent, (QList<QJsonObject>{payload(1), payload(2)}));
}

void TestMessageQueue::pauseAfterFailure()
{
    QElapsedTimer clock;
    QList<qint64> times;
    MessageQueue queue([&](const QJsonObject&) {
        times << clock.elapsed();
        return true;
    });
    clock.start();
    queue.enqueue(payload(1));
    queue.enqueue(payload(2));
    queue.transmissionFailed();
    QCOMPARE(times.size(), 1);
    QTest::qWait(FailedRetryMs / 2);
    QCOMPARE(times.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(times.size(), 2, 2 * FailedRetryMs);
    // The clock started before the failure was reported, so a full pause can only read as 200 ms
    // or more.
    QVERIFY(times.at(1) >= FailedRetryMs);
}

void TestMessageQueue::refusedSendRetriedInOrder()
{
    QElapsedTimer clock;
    QList<QJsonObject> sent;
    qint64 acceptedAt = 0;
    bool accepting = false;
    MessageQueue queue([&](const QJsonObject& p) {
        if (!accepting)
            return false;
        sent << p;
        acceptedAt = clock.elapsed();
        return true;
    });
    clock.start();
    queue.enqueue(payload(1));
    // Switched on only after the first offer was refused inside enqueue(), so the message can get
    // out through the retry alone.
    accepting = true;
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 2 * RefusedRetryMs);
    QVERIFY(acceptedAt >= RefusedRetryMs);
    queue.enqueue(payload(2));
    queue.transmissionSuccess();
    QCOMPARE(sent, (QList<QJsonObject>{payload(1), payload(2)}));
}

void TestMessageQueue::retriesDieWithTheQueue()
{
    int calls = 0;
    {
        MessageQueue queue([&](const QJsonObject&) {
            ++calls;
            return false;
        });
        queue.enqueue(payload(1));
    }
    // Waits 500 ms, longer than the 400 ms retry: a timer that outlived the queue would raise the
    // count to 2.
    QTest::qWait(RefusedRetryMs + 100);
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(TestMessageQueue)
#include "tst_messagequeue.moc"
