// An outlet's reservation on its own: reserving, renewing and refusing, which tags hold it,
// its end by cancel, expiry (in timer steps) and a session that consumes it.

#include "chargesession.h"
#include "fakeoutletcontext.h"
#include "reservationslot.h"
#include "stationservices.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Records each indication as one line of text, so comparing the list with an expected one checks
// the arguments and the number of calls together.
class IndicationServices : public StationServices {
public:
    QStringList calls;
    void indicateOutlet(int port, int indication) override
    {
        calls << QStringLiteral("indicateOutlet %1 %2").arg(port).arg(indication);
    }
};

// Counts from the moment of the call, so a negative offset gives a time already past.
QDateTime inMs(qint64 ms)
{
    return QDateTime::currentDateTimeUtc().addMSecs(ms);
}

std::shared_ptr<IdToken> token(const QString& id, const QString& parent = {})
{
    auto tag = std::make_shared<IdToken>(id);
    tag->setParentIdTag(parent);
    return tag;
}
} // namespace

class TestReservationSlot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void reserveRenewAndRefuse();
    void refusedExpiry_data();
    void refusedExpiry();
    void holders_data();
    void holders();
    void cancel();
    void expiresInSteps();
    void consumedBySession();

private:
    IndicationServices m_services;
    FakeOutletContext m_outlet;
};

void TestReservationSlot::init()
{
    // Qt Test runs every test function and data row on the same object, so the log and the fake's
    // counters must start again here. Otherwise checks such as one status notification after a
    // reservation would also count earlier tests.
    m_services.calls.clear();
    m_outlet.stationServices = &m_services;
    m_outlet.statusNotifications = 0;
    m_outlet.ledRefreshes = 0;
}

void TestReservationSlot::cleanup()
{
    // The step is static and outlives the slot. Without this reset, the 50 ms of expiresInSteps()
    // would apply to whatever runs next, also when that test fails halfway.
    ReservationSlot::setTimerStep(ReservationSlot::DefaultTimerStep);
}

// A renewal keeps the one status notification; another id waits for the end.
void TestReservationSlot::reserveRenewAndRefuse()
{
    ReservationSlot slot(m_outlet);
    QVERIFY(slot.reserveNow(5, QStringLiteral("TAG1"), inMs(60000), QString()));
    QVERIFY(slot.isReserved());
    QCOMPARE(m_outlet.statusNotifications, 1);
    QCOMPARE(m_services.calls, QStringList{QStringLiteral("indicateOutlet 1 14")});

    // The same id 5 renews the reservation: tag, group and expiry are all replaced, while the
    // notification count stays at 1.
    QVERIFY(slot.reserveNow(5, QStringLiteral("TAG2"), inMs(120000), QStringLiteral("GROUP")));
    QCOMPARE(slot.token()->toString(), QStringLiteral("TAG2"));
    QCOMPARE(slot.token()->parentIdTag(), QStringLiteral("GROUP"));
    // The renewed expiry is 120 s ahead, so 110 s leaves 10 s of slack for a slow run. A timer
    // still armed for the first 60 s would fail here.
    QVERIFY(slot.timer().remainingTime() > 110000);
    QCOMPARE(m_outlet.statusNotifications, 1);

    // Even a later expiry does not let id 6 displace id 5, and the refused call leaves the id and
    // tag as they were.
    QVERIFY(!slot.reserveNow(6, QStringLiteral("TAG3"), inMs(300000), QString()));
    QCOMPARE(slot.id(), 5);
    QCOMPARE(slot.token()->toString(), QStringLiteral("TAG2"));
}

void TestReservationSlot::refusedExpiry_data()
{
    QTest::addColumn<QDateTime>("expiry");
    QTest::newRow("past") << inMs(-1000);
    QTest::newRow("invalid") << QDateTime();
}

void TestReservationSlot::refusedExpiry()
{
    QFETCH(QDateTime, expiry);
    ReservationSlot slot(m_outlet);
    QVERIFY(!slot.reserveNow(5, QStringLiteral("TAG1"), expiry, QString()));
    QVERIFY(!slot.isReserved());
    // A refusal must leave no trace: no expiry stored, no timer armed, no notification and no
    // indication.
    QVERIFY(!slot.expiry().isValid());
    QVERIFY(!slot.timer().isActive());
    QCOMPARE(m_outlet.statusNotifications, 0);
    QVERIFY(m_services.calls.isEmpty());
}

void TestReservationSlot::holders_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("tagParent");
    QTest::addColumn<bool>("holds");
    QTest::newRow("its tag") << QString() << "TAG1" << QString() << true;
    QTest::newRow("another tag") << QString() << "TAG2" << QString() << false;
    QTest::newRow("a tag of its group") << "GROUP"
                                        << "TAG2"
                                        << "GROUP" << true;
    // The tag has no parent here, so it holds the reservation only because its own id equals the
    // reservation's group.
    QTest::newRow("the group's own tag") << "GROUP"
                                         << "GROUP" << QString() << true;
    QTest::newRow("a tag of another group") << "GROUP"
                                            << "TAG2"
                                            << "OTHER" << false;
    // A reservation without group is not held by every tag without group.
    QTest::newRow("no groups") << QString() << "TAG2" << QString() << false;
}

void TestReservationSlot::holders()
{
    QFETCH(QString, parent);
    QFETCH(QString, tag);
    QFETCH(QString, tagParent);
    QFETCH(bool, holds);
    ReservationSlot slot(m_outlet);
    QVERIFY(slot.reserveNow(5, QStringLiteral("TAG1"), inMs(60000), parent));
    // token() builds a new object for each row, so a match has to come from the ids and not from
    // the pointer.
    QCOMPARE(slot.isReservedFor(token(tag, tagParent)), holds);
    // The tag that made the reservation holds it in every row, whatever the group, and a null tag
    // holds it in none.
    QVERIFY(slot.isReservedFor(slot.token()));
    QVERIFY(!slot.isReservedFor(nullptr));
}

void TestReservationSlot::cancel()
{
    ReservationSlot slot(m_outlet);
    QSignalSpy ended(&slot, &ReservationSlot::ended);
    QVERIFY(!slot.cancel(5));
    QVERIFY(slot.reserveNow(5, QStringLiteral("TAG1"), inMs(60000), QString()));
    QVERIFY(!slot.cancel(4));
    QVERIFY(slot.isReserved());
    QVERIFY(slot.cancel(5));
    QVERIFY(!slot.isReserved());
    QVERIFY(!slot.timer().isActive());
    QVERIFY(!slot.token()->isValid());
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_outlet.ledRefreshes, 1);
    // One notification came from reserving and one from the end. The refused cancel with id 4
    // added none.
    QCOMPARE(m_outlet.statusNotifications, 2);
    // Cancelling again with the right id is refused because nothing is reserved, yet id() still
    // returns 5. Ask isReserved(), not the id, whether a reservation exists.
    QVERIFY(!slot.cancel(5));
    QCOMPARE(slot.id(), 5);
}

// The steps of a long wait each re-arm the timer until the expiry has passed.
void TestReservationSlot::expiresInSteps()
{
    // Set before reserving, so that the first wait is already cut short: an expiry 300 ms away
    // takes about six steps of 50 ms.
    ReservationSlot::setTimerStep(50ms);
    ReservationSlot slot(m_outlet);
    QSignalSpy ended(&slot, &ReservationSlot::ended);
    QVERIFY(slot.reserveNow(9, QStringLiteral("TAG1"), inMs(300), QString()));
    QVERIFY(slot.timer().interval() <= 50);
    // Waiting here runs the event loop that the timer needs. The 5 s are only an upper bound, and
    // the wait ends with the first signal.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    QVERIFY(!slot.isReserved());
    QVERIFY(!slot.timer().isActive());
    QVERIFY(!slot.expiry().isValid());
}

void TestReservationSlot::consumedBySession()
{
    ReservationSlot slot(m_outlet);
    QSignalSpy ended(&slot, &ReservationSlot::ended);
    QVERIFY(slot.reserveNow(7, QStringLiteral("TAG1"), inMs(60000), QString()));
    ChargeSession other;
    // The tag must be set before consumeBy(), which compares it with the reservation. TAG2 does
    // not match, so the reservation stays and nothing is signalled.
    other.setTag(token(QStringLiteral("TAG2")));
    slot.consumeBy(other);
    QVERIFY(slot.isReserved());
    QCOMPARE(ended.size(), 0);

    ChargeSession session;
    session.setTag(token(QStringLiteral("TAG1")));
    slot.consumeBy(session);
    // The matching session takes over the id, which links it to the reservation it used up.
    QCOMPARE(session.reservationId(), 7);
    QVERIFY(!slot.isReserved());
    QCOMPARE(ended.size(), 1);
    // A timer left running would end the next reservation.
    QVERIFY(!slot.timer().isActive());
}

// The timers need an event loop but no GUI. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestReservationSlot)
#include "tst_reservationslot.moc"
