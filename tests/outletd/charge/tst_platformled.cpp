#include "busnames.h"
#include "led.h"
#include "loggedlines.h"
#include "standin.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QTest>

// An outlet's LED link on the bus: what reaches the indicator daemon, and nothing noticed when
// it is not there.
class TestPlatformLed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void indicatorDaemonAbsent();
    void requestsReachTheIndicatorDaemon();
    void resentWhenTheIndicatorDaemonReturns();

private:
    TestBus m_bus;
    StandIn m_ledManager{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
};

void TestPlatformLed::initTestCase()
{
    QVERIFY(m_bus.start());
}

void TestPlatformLed::indicatorDaemonAbsent()
{
    LoggedLines log;
    Led led(1);
    QElapsedTimer clock;
    clock.start();
    led.setState(0);
    led.indicate(2);
    led.setBrightness(10);
    // Nothing waits for an answer.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(200);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(u'\n')));
}

void TestPlatformLed::requestsReachTheIndicatorDaemon()
{
    QVERIFY2(m_ledManager.start(), qPrintable(m_ledManager.errorOutput()));
    Led led(2);
    // Nothing is filtered: the same state twice is sent twice.
    led.setState(5);
    led.setState(5);
    led.indicate(12);
    led.setBrightness(40);
    const QStringList expected{"com.halvern.ledmanager.setOutletState(2, 5)",
                               "com.halvern.ledmanager.setOutletState(2, 5)",
                               "com.halvern.ledmanager.indicateOutlet(2, 12)",
                               "com.halvern.ledmanager.setOutletBrightness(2, 40)"};
    QTRY_COMPARE(m_ledManager.control().Calls().value(), expected);
}

// A restarted indicator daemon gets the outlet's last brightness and state again, not the
// short indications; an outlet that set nothing sends nothing.
void TestPlatformLed::resentWhenTheIndicatorDaemonReturns()
{
    Led led(1);
    Led silent(2);
    led.setBrightness(30);
    led.setState(6);
    led.setState(1);
    led.indicate(3);
    QTRY_VERIFY(m_ledManager.control().Calls().value().contains(
        QStringLiteral("com.halvern.ledmanager.indicateOutlet(1, 3)")));
    QVERIFY(succeeded(m_ledManager.control().ClearCalls()));
    QVERIFY(succeeded(m_ledManager.control().ReclaimName()));
    const QStringList expected{"com.halvern.ledmanager.setOutletBrightness(1, 30)",
                               "com.halvern.ledmanager.setOutletState(1, 1)"};
    QTRY_COMPARE(m_ledManager.control().Calls().value(), expected);
}

QTEST_GUILESS_MAIN(TestPlatformLed)
#include "tst_platformled.moc"
