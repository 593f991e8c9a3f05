// An outlet's reservation for a tag: made, renewed, refused, cancelled, timed out and consumed
// by a session, with what the central system and the LEDs are told on the way.

#include "authorizationhandler.h"
#include "messagelog.h"
#include "outletauthfixture.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <limits>

using namespace std::chrono_literals;
using EvseManagerTypes::ChargeState;

namespace {
// With this mode on both outlets a vehicle has to be authorized before it may charge. The last
// test rebuilds the station with mode 0, where it need not be.
const QByteArray NormalMode = QByteArrayLiteral("[outlet]\n1\\authmode=1\n2\\authmode=1\n");

// Fractions count down to the millisecond: 0.8 gives an expiry 800 ms away. It follows the real
// clock, as the reservation timer runs in real time.
QDateTime inSeconds(double seconds)
{
    return QDateTime::currentDateTimeUtc().addMSecs(qint64(seconds * 1000));
}

// Limited to the reservation category, so that similar text logged by other parts of the station
// is not counted.
int count(const MessageLog& log, const QString& part)
{
    int found = 0;
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.category == u"ocpp.reservation" && entry.text.contains(part))
            ++found;
    }
    return found;
}
} // namespace

// Each test works on outlet 1 of a freshly built station and follows a reservation through four
// views: the outlet's own state, the status notifications at the backend, the LED calls at the
// services, and the log.
class TestOutletReservation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void renewAndRefuseAnother();
    void cancel();
    void expiryEndsIt();
    void refusedExpiry_data();
    void refusedExpiry();
    void timeoutInWholeSeconds_data();
    void timeoutInWholeSeconds();
    void foreignTagSeesTheReservationAgain();
    void sessionConsumesIt_data();
    void sessionConsumesIt();
    void openOutletTakesTheVehicleAfterwards();

private:
    OutletAuthFixture m_fx;
    // Points into the station of the current fixture build, so it is set again after each build
    // and cleared before the teardown.
    EmbeddedOutlet* m_outlet = nullptr;
};

void TestOutletReservation::initTestCase()
{
    QVERIFY(m_fx.start());
}

void TestOutletReservation::cleanupTestCase()
{
    m_fx.finish();
}

void TestOutletReservation::init()
{
    QVERIFY(m_fx.build(NormalMode));
    m_outlet = m_fx.outlet(1);
}

// The timer step is static and applies to every outlet, so it is put back here, where it also
// happens after a failed test.
void TestOutletReservation::cleanup()
{
    EmbeddedOutlet::setReservationTimerStep(EmbeddedOutlet::DefaultReservationTimerStep);
    m_outlet = nullptr;
    m_fx.teardown();
}

// The reservation id decides: the same id replaces tag and expiry, while a different one cannot
// push out a running reservation.
void TestOutletReservation::renewAndRefuseAnother()
{
    MessageLog log;
    QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00001"), inSeconds(60), QString()));
    QVERIFY(m_outlet->isReserved());
    QCOMPARE(m_fx.statuses(), QStringList{QStringLiteral("Reserved")});
    QCOMPARE(m_fx.services.calls, QStringList{QStringLiteral("indicateOutlet 1 14")});
    QVERIFY(count(log, QStringLiteral("reserveNow Reserved outlet.  5 \"TAG00001\"")) == 1);

    // The same id renews: new tag and expiry, the timer restarted, no second notification.
    QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00002"), inSeconds(120),
                                 QStringLiteral("GROUP")));
    QCOMPARE(m_outlet->reservationToken()->toString(), QStringLiteral("TAG00002"));
    QCOMPARE(m_outlet->reservationToken()->parentIdTag(), QStringLiteral("GROUP"));
    // The first reservation had at most 60000 ms left, so more than 110000 proves that the timer
    // runs for the new expiry of 120 s.
    QVERIFY(m_outlet->reservationTimer().remainingTime() > 110000);
    QCOMPARE(m_fx.statuses().size(), 1);
    // The renewal shows the reservation on the LEDs again, although the central system is not
    // notified a second time.
    QCOMPARE(m_fx.services.calls.size(), 2);

    // Another id is refused while it lasts.
    QVERIFY(!m_outlet->reserveNow(6, QStringLiteral("TAG00003"), inSeconds(300), QString()));
    QCOMPARE(m_outlet->reservationId(), 5);
    QCOMPARE(m_outlet->reservationToken()->toString(), QStringLiteral("TAG00002"));
    QCOMPARE(m_fx.statuses().size(), 1);
    QCOMPARE(m_outlet->statusNotification().status, Ocpp::ChargePointStatus::Reserved);
}

// Only the id of the running reservation cancels it. The cancellation clears timer, expiry and
// token and then reports the outlet as available.
void TestOutletReservation::cancel()
{
    QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00001"), inSeconds(60), QString()));
    // Leaves out the indication made by reserveNow, so that the one call expected below is the one
    // made by the cancellation.
    m_fx.services.calls.clear();
    MessageLog log;
    QVERIFY(!m_outlet->cancelReservation(4));
    QVERIFY(m_outlet->isReserved());

    QVERIFY(m_outlet->cancelReservation(5));
    QVERIFY(count(log, QStringLiteral("cancelReservation Reservation cancelled. ID:  5")) == 1);
    QVERIFY(!m_outlet->isReserved());
    QVERIFY(!m_outlet->reservationTimer().isActive());
    QVERIFY(!m_outlet->reservationExpiry().isValid());
    QVERIFY(!m_outlet->reservationToken()->isValid());
    QCOMPARE(m_fx.statuses(),
             (QStringList{QStringLiteral("Reserved"), QStringLiteral("Available")}));
    QCOMPARE(m_fx.services.calls, QStringList{QStringLiteral("setOutletState 1 0")});
    // A repeated cancel finds nothing to end: it returns false and sends no further status.
    QVERIFY(!m_outlet->cancelReservation(5));
    QCOMPARE(m_fx.statuses().size(), 2);
}

// The timer runs in steps here, as it does for reservations longer than a timer can wait.
void TestOutletReservation::expiryEndsIt()
{
    // Set before reserving, so that already the first wait of the timer uses the short step.
    EmbeddedOutlet::setReservationTimerStep(150ms);
    MessageLog log;
    QVERIFY(m_outlet->reserveNow(9, QStringLiteral("TAG00001"), inSeconds(0.8), QString()));
    // Some three steps of 150 ms have passed, but not yet the 800 ms: a step that ends before the
    // expiry must only start the next one.
    QTest::qWait(500);
    QVERIFY(m_outlet->isReserved());
    QVERIFY(m_outlet->reservationTimer().isActive());
    QVERIFY(m_outlet->reservationTimer().interval() <= 150);
    QCOMPARE(count(log, QStringLiteral("Reservation timed out")), 0);

    // The expiry is checked by polling, since it falls on no fixed point in the test.
    QTRY_COMPARE(count(log, QStringLiteral("_reservationTimeout Reservation timed out. ID:  9")),
                 1);
    QVERIFY(!m_outlet->isReserved());
    QCOMPARE(m_fx.statuses(),
             (QStringList{QStringLiteral("Reserved"), QStringLiteral("Available")}));
    // The id stays, but there is nothing left to cancel.
    QCOMPARE(m_outlet->reservationId(), 9);
    QVERIFY(!m_outlet->cancelReservation(9));
    // More than two further steps without a second timeout line show that the timer has really
    // ended with the reservation.
    QTest::qWait(400);
    QCOMPARE(count(log, QStringLiteral("Reservation timed out")), 1);
    QVERIFY(!m_outlet->reservationTimer().isActive());
}

// The expiry times are fixed when the table is built. "now" therefore already lies in the past
// when its row runs, if only by moments.
void TestOutletReservation::refusedExpiry_data()
{
    QTest::addColumn<QDateTime>("expiry");
    QTest::addColumn<bool>("alreadyReserved");
    QTest::newRow("in the past") << inSeconds(-10) << false;
    QTest::newRow("now") << QDateTime::currentDateTimeUtc() << false;
    QTest::newRow("no time") << QDateTime() << false;
    QTest::newRow("a renewal into the past") << inSeconds(-10) << true;
}

// A refused call may change nothing: without a reservation the outlet stays available, and with
// one the old tag, timer and status remain.
void TestOutletReservation::refusedExpiry()
{
    QFETCH(QDateTime, expiry);
    QFETCH(bool, alreadyReserved);
    if (alreadyReserved)
        QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00001"), inSeconds(60), QString()));
    // Forgets what the first reservation sent, so that anything found afterwards comes from the
    // refused call.
    m_fx.services.calls.clear();
    m_fx.backend.clear();

    QVERIFY(!m_outlet->reserveNow(5, QStringLiteral("TAG00002"), expiry, QString()));
    QVERIFY(m_fx.statuses().isEmpty());
    QVERIFY(m_fx.services.calls.isEmpty());
    QCOMPARE(m_outlet->isReserved(), alreadyReserved);
    QCOMPARE(m_outlet->reservationToken()->toString(),
             alreadyReserved ? QStringLiteral("TAG00001") : QString());
    QCOMPARE(m_outlet->reservationTimer().isActive(), alreadyReserved);
    QCOMPARE(m_outlet->statusNotification().status, alreadyReserved
                                                        ? Ocpp::ChargePointStatus::Reserved
                                                        : Ocpp::ChargePointStatus::Available);
}

// The extra half second absorbs the time until the call: a little less than 90.5 s is left, which
// is cut to 90. The 30 days are 2592000000 ms, more than the 2147483647 a 32-bit timer interval
// can hold.
void TestOutletReservation::timeoutInWholeSeconds_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("logged");
    QTest::newRow("90.5 s") << 90.5 << "Timeout in 90 seconds";
    // Longer than a timer interval can hold.
    QTest::newRow("30 days") << 30 * 86400.0 + 0.5 << "Timeout in 2592000 seconds";
}

void TestOutletReservation::timeoutInWholeSeconds()
{
    QFETCH(double, seconds);
    QFETCH(QString, logged);
    MessageLog log;
    QVERIFY(m_outlet->reserveNow(1, QStringLiteral("TAG00001"), inSeconds(seconds), QString()));
    QCOMPARE(count(log, logged), 1);
    QVERIFY(m_outlet->isReserved());
    const QTimer& timer = m_outlet->reservationTimer();
    QVERIFY(timer.isActive());
    // The timer waits for the whole reservation or for one step, whichever is shorter; the log
    // line, in contrast, names the full time.
    const qint64 expectedMs = std::min<qint64>(qint64(seconds * 1000),
                                               EmbeddedOutlet::DefaultReservationTimerStep.count());
    QVERIFY(timer.interval() > 0);
    QVERIFY(timer.interval() <= expectedMs);
    // Allows 2 s for the time that passed since the expiry was computed, and for rounding to whole
    // seconds.
    QVERIFY(timer.interval() > expectedMs - 2000);
}

// A tag other than the reserved one is turned down on the LEDs for a moment, after which the
// reservation is shown again without being touched.
void TestOutletReservation::foreignTagSeesTheReservationAgain()
{
    QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00001"), inSeconds(60), QString()));
    QVERIFY(m_fx.clearDaemonCalls());
    m_fx.services.calls.clear();
    // Emitted directly on the shared handler, as if a reader had just authorized the tag for
    // outlet 1.
    Q_EMIT AuthorizationHandler::instance().authorizedTag(
        1, std::make_shared<IdToken>(QStringLiteral("OTHER001")));
    QCOMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("Indicate(1, 0)")});
    // The reservation's indication must not follow at once, or the response to the tag could not
    // be seen. It comes back within the 3 s allowed below.
    QVERIFY(m_fx.services.callsStartingWith(QStringLiteral("indicateOutlet")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_fx.services.callsStartingWith(QStringLiteral("indicateOutlet")),
                              QStringList{QStringLiteral("indicateOutlet 1 14")}, 3000);
    QVERIFY(m_outlet->isReserved());
    QCOMPARE(m_fx.statuses(), QStringList{QStringLiteral("Reserved")});
}

// The matching tag is written in lower case on purpose: TAG00001 and tag00001 count as the same
// tag.
void TestOutletReservation::sessionConsumesIt_data()
{
    QTest::addColumn<QString>("remoteTag"); // empty: charging starts without an authorization
    QTest::addColumn<bool>("consumed");
    QTest::newRow("the reservation's tag") << "tag00001" << true;
    QTest::newRow("a start without its tag") << "" << false;
}

void TestOutletReservation::sessionConsumesIt()
{
    QFETCH(QString, remoteTag);
    QFETCH(bool, consumed);
    QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00001"), inSeconds(60), QString()));
    // The authorization has to be there before charging starts, because the session compares its
    // tag with the reservation's when it opens.
    if (!remoteTag.isEmpty())
        QVERIFY(m_outlet->remoteStart(remoteTag));
    m_fx.backend.clear();
    MessageLog log;

    m_outlet->setChargeState(ChargeState::ActiveCharging);
    QCOMPARE(count(log, QStringLiteral("_startSession Consuming reservation")), consumed ? 1 : 0);
    QCOMPARE(m_outlet->session()->reservationId(), consumed ? 5 : 0);
    QCOMPARE(m_outlet->isReserved(), !consumed);
    // Consuming ends the reservation along the same path as an expiry, which is why the timeout
    // line appears although the time was not up.
    QCOMPARE(count(log, QStringLiteral("Reservation timed out. ID:  5")), consumed ? 1 : 0);
    // The timer cannot end a later reservation.
    QCOMPARE(m_outlet->reservationTimer().isActive(), !consumed);
}

void TestOutletReservation::openOutletTakesTheVehicleAfterwards()
{
    // Replaces the station that init() built, since the authorization mode is part of the settings
    // it is built from.
    m_fx.teardown();
    QVERIFY(m_fx.build(QByteArrayLiteral("[outlet]\n1\\authmode=0\n2\\authmode=0\n")));
    m_outlet = m_fx.outlet(1);
    QVERIFY(m_outlet->reserveNow(5, QStringLiteral("TAG00001"), inSeconds(60), QString()));
    // The vehicle is plugged in while the outlet is still reserved, so it has to wait.
    m_outlet->setChargeState(ChargeState::Connected);
    QVERIFY(m_fx.clearDaemonCalls());
    // Ending the reservation has to authorize the waiting vehicle by itself. No new state change
    // arrives that could trigger it later.
    QVERIFY(m_outlet->cancelReservation(5));
    QCOMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("AuthorizeOutlet(1)")});
}

QTEST_GUILESS_MAIN(TestOutletReservation)
#include "tst_outletreservation.moc"
