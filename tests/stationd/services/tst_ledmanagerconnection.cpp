// LedManagerConnection against the indicator daemon's stand-in: what each request sends, and
// that an absent daemon costs the station nothing.

#include "busnames.h"
#include "ledmanagerconnection.h"

#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <functional>
#include <memory>

using Request = std::function<void(LedManagerConnection&)>;
// Lets QTest carry a std::function in a data column.
Q_DECLARE_METATYPE(Request)

namespace {
QString led(const char* call)
{
    return QStringLiteral("com.halvern.ledmanager.") + QString::fromLatin1(call);
}
} // namespace

class TestLedManagerConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void requestsReachTheDaemon_data();
    void requestsReachTheDaemon();
    void oneConnectionPerProcess();
    void resentWhenTheDaemonReturns_data();
    void resentWhenTheDaemonReturns();
    // Stops the stand-in: keep it last.
    void absentDaemon();

private:
    QStringList _calls();

    TestBus m_bus;
    // Held by pointer so that a test can replace the daemon or end it during the run.
    std::unique_ptr<StandIn> m_leds =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager);
};

void TestLedManagerConnection::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_leds->start(), qPrintable(m_leds->errorOutput()));
}

void TestLedManagerConnection::init()
{
    QVERIFY(succeeded(m_leds->control().ClearCalls()));
}

QStringList TestLedManagerConnection::_calls()
{
    QDBusPendingReply<QStringList> reply = m_leds->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

void TestLedManagerConnection::requestsReachTheDaemon_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QStringList>("calls");

    // The lambda is wrapped in Request by hand, because QTest requires a value of exactly the
    // column's type.
    QTest::newRow("outlet state") << Request([](auto& c) { c.setOutletState(2, 6); })
                                  << QStringList{led("setOutletState(2, 6)")};
    QTest::newRow("outlet brightness") << Request([](auto& c) { c.setOutletBrightness(1, 20); })
                                       << QStringList{led("setOutletBrightness(1, 20)")};
    // One request becomes two calls, one for each outlet.
    QTest::newRow("both outlets' brightness, whatever the station")
        << Request([](auto& c) { c.setBrightness(40); })
        << QStringList{led("setOutletBrightness(1, 40)"), led("setOutletBrightness(2, 40)")};
    QTest::newRow("outlet indication, port 0 as given")
        << Request([](auto& c) { c.indicateOutlet(0, 1); })
        << QStringList{led("indicateOutlet(0, 1)")};
    QTest::newRow("reader brightness") << Request([](auto& c) { c.setRfidBrightness(80); })
                                       << QStringList{led("setRfidBrightness(80)")};
    QTest::newRow("reader indication")
        << Request([](auto& c) { c.indicateRfid(5); }) << QStringList{led("indicateRfid(5)")};
    QTest::newRow("reader on and off") << Request([](auto& c) {
        c.enableRfid();
        c.disableRfid();
    }) << QStringList{led("enableRfid()"), led("disableRfid()")};
}

void TestLedManagerConnection::requestsReachTheDaemon()
{
    QFETCH(Request, request);
    request(LedManagerConnection::instance());
    // The whole list is compared, so an additional call or another order fails the row as well.
    QTEST(_calls(), "calls");
}

void TestLedManagerConnection::oneConnectionPerProcess()
{
    QCOMPARE(&LedManagerConnection::instance(), &LedManagerConnection::instance());
}

void TestLedManagerConnection::resentWhenTheDaemonReturns_data()
{
    // "reader" is the row's sequence of requests, "shown" the single call expected for it after
    // the restart.
    QTest::addColumn<Request>("reader");
    QTest::addColumn<QString>("shown");

    QTest::newRow("reader on") << Request([](auto& c) { c.enableRfid(); }) << led("enableRfid()");
    QTest::newRow("reader off") << Request([](auto& c) {
        c.enableRfid();
        c.disableRfid();
    }) << led("disableRfid()");
    QTest::newRow("accepted tag: green, no beep") << Request([](auto& c) {
        c.enableRfid();
        c.indicateRfid(1);
    }) << led("enableRfid()");
    // The reader was never switched on in this row, yet enableRfid() is what is sent again after
    // the refused tag.
    QTest::newRow("refused tag: green, no beep")
        << Request([](auto& c) { c.indicateRfid(2); }) << led("enableRfid()");
    QTest::newRow("waiting for the central system")
        << Request([](auto& c) { c.indicateRfid(0); }) << led("indicateRfid(0)");
    // Indication 5 passes, 3 lasts: the lasting one is sent again although it was not the latest.
    QTest::newRow("programming mode, a tag stored") << Request([](auto& c) {
        c.indicateRfid(3);
        c.indicateRfid(5);
    }) << led("indicateRfid(3)");
    QTest::newRow("reader switched off after a tag") << Request([](auto& c) {
        c.indicateRfid(1);
        c.disableRfid();
    }) << led("disableRfid()");
}

// A restarted daemon knows nothing: the present outlet states, the brightness values and what
// the reader showed go again; the short outlet indications and the beeps do not.
void TestLedManagerConnection::resentWhenTheDaemonReturns()
{
    QFETCH(Request, reader);
    QFETCH(QString, shown);
    LedManagerConnection& connection = LedManagerConnection::instance();
    // The states are asked for at the time of resending. That is why the setOutletState(1, 9)
    // below does not come back: the function answers 1 for outlet 1.
    connection.setOutletStates([] { return QList<std::pair<int, int>>{{1, 1}, {2, 0}}; });
    // A failing check returns from the test early; the guard removes the function in that case
    // too.
    const auto noStates = qScopeGuard([&] { connection.setOutletStates({}); });
    // Sets both outlets to 60; the next line then changes outlet 2 alone, so 60 and 30 are
    // expected after the restart.
    connection.setBrightness(60);
    connection.setOutletBrightness(2, 30);
    connection.setRfidBrightness(70);
    reader(connection);
    connection.indicateOutlet(1, 14);
    connection.setOutletState(1, 9);
    // Waits for the last request to arrive, so that none is still under way when the daemon is
    // killed and reaches its successor.
    QTRY_VERIFY(_calls().contains(led("setOutletState(1, 9)")));

    QVERIFY(::kill(pid_t(m_leds->pid()), SIGKILL) == 0);
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::LedManager));
    m_leds = std::make_unique<StandIn>(QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager);
    QVERIFY2(m_leds->start(), qPrintable(m_leds->errorOutput()));
    const QStringList expected{led("setOutletBrightness(1, 60)"), led("setOutletBrightness(2, 30)"),
                               led("setOutletState(1, 1)"),       led("setOutletState(2, 0)"),
                               led("setRfidBrightness(70)"),      shown};
    QTRY_COMPARE(_calls(), expected);
    // Once per appearance.
    QTest::qWait(200);
    QCOMPARE(_calls(), expected);
}

void TestLedManagerConnection::absentDaemon()
{
    LedManagerConnection& connection = LedManagerConnection::instance();
    m_leds.reset();

    MessageLog log;
    QElapsedTimer timer;
    timer.start();
    connection.setOutletState(1, 2);
    connection.setBrightness(50);
    connection.indicateOutlet(1, 14);
    connection.setRfidBrightness(10);
    connection.indicateRfid(2);
    connection.enableRfid();
    connection.disableRfid();
    // The limit is for all seven requests together: none may block the station while it waits for
    // an answer.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    // Let the bus's refusals come back: they are dropped without a word.
    QTest::qWait(300);
    // No message of any level may appear, not even a debug line.
    QVERIFY(log.isEmpty());
}

QTEST_GUILESS_MAIN(TestLedManagerConnection)
#include "tst_ledmanagerconnection.moc"
