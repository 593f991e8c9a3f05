// LedManagerConnection against the indicator daemon's stand-in: what each request sends, and
// that an absent daemon costs the station nothing.

#include "busnames.h"
#include "ledmanagerconnection.h"

#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <memory>

using Request = std::function<void(LedManagerConnection&)>;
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
    // Stops the stand-in: keep it last.
    void absentDaemon();

private:
    QStringList _calls();

    TestBus m_bus;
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

    QTest::newRow("outlet state") << Request([](auto& c) { c.setOutletState(2, 6); })
                                  << QStringList{led("setOutletState(2, 6)")};
    QTest::newRow("outlet brightness") << Request([](auto& c) { c.setOutletBrightness(1, 20); })
                                       << QStringList{led("setOutletBrightness(1, 20)")};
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
    QTEST(_calls(), "calls");
}

void TestLedManagerConnection::oneConnectionPerProcess()
{
    QCOMPARE(&LedManagerConnection::instance(), &LedManagerConnection::instance());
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
    QVERIFY(timer.elapsed() < 200);
    // Let the bus's refusals come back: they are dropped without a word.
    QTest::qWait(300);
    QVERIFY(log.isEmpty());
}

QTEST_GUILESS_MAIN(TestLedManagerConnection)
#include "tst_ledmanagerconnection.moc"
