// An outlet's authorization on its own: which tags authorize it (reservations, open outlets,
// busy or faulty ones), a tag that ends its own session, the plugged-in vehicle (open, resumed
// after a restart, anonymous while offline), the tag the session takes, and the tag used up.

#include "availabilitycontrol.h"
#include "fakeoutletcontext.h"
#include "reservationslot.h"
#include "sessionauthorization.h"
#include "stationservices.h"

#include <QSignalSpy>
#include <QTest>

using EvseManagerTypes::ChargeState;

namespace {
// Answers from plain fields that a test sets beforehand. The calls that change something outside
// do nothing, since these tests read the outcome from the fake outlet's control list.
class AuthServices : public StationServices {
public:
    QList<ChargeSession> sessions;
    // Without a value, takeRestartSession() returns a default-constructed session, which stands
    // for nothing kept over the restart.
    std::optional<ChargeSession> kept;
    // In seconds. An hour stands for a station long running, and the restart rows lower it to 10.
    qint64 uptime = 3600;

    QList<ChargeSession> activeSessions() override { return sessions; }
    ChargeSession takeRestartSession(int) override
    {
        // Copied before the reset, so the kept session is handed out once and a second call gets
        // an empty one.
        const ChargeSession session = kept.value_or(ChargeSession());
        kept.reset();
        return session;
    }
    qint64 programUptimeSeconds() override { return uptime; }
    void indicateOutlet(int, int) override {}
    void clearTxProfiles(int) override {}
    void setOutletState(int, int) override {}
};

// What the outlet is told; one feature set on one fake.
struct Features {
    // Must stay the first member: the features below take references to it while they are
    // constructed, and members are destroyed in reverse order. For the same reason authorization
    // comes last, after the reservation and availability it refers to.
    FakeOutletContext context;
    ReservationSlot reservation{context};
    AvailabilityControl availability{context};
    SessionAuthorization authorization{context, reservation, availability};
};
} // namespace

class TestSessionAuthorization : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void tags_data();
    void tags();
    void tagEndsItsOwnSession();
    void vehicleConnected_data();
    void vehicleConnected();
    void sessionTag();
    void tagUsedUp();

private:
    // Declared before m_outlet and so destroyed after it, because the outlet's context keeps a
    // plain pointer to these services.
    AuthServices m_services;
    std::unique_ptr<Features> m_outlet;
};

void TestSessionAuthorization::init()
{
    m_services.sessions.clear();
    m_services.kept.reset();
    m_services.uptime = 3600;
    // A new set for each data row, so no authorized tag, reservation or recorded command carries
    // over. The services are attached only once all features exist.
    m_outlet = std::make_unique<Features>();
    m_outlet->context.stationServices = &m_services;
}

void TestSessionAuthorization::cleanup()
{
    m_outlet.reset();
}

void TestSessionAuthorization::tags_data()
{
    // In the rows, mode 0 is an open outlet and mode 1 one that needs a tag. The control column
    // lists the exact commands expected, in order, and an empty authorized column means that no
    // tag is remembered.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("reservedFor");
    QTest::addColumn<bool>("linkValid");
    QTest::addColumn<QStringList>("control");
    QTest::addColumn<QString>("authorized");
    const int connected = int(ChargeState::Connected);
    const int available = int(ChargeState::Available);
    QTest::newRow("taken") << 1 << connected << QString() << true << QStringList{"authorize"}
                           << "TAG1";
    QTest::newRow("held by its reservation")
        << 1 << available << "TAG1" << true << QStringList{"authorize"} << "TAG1";
    // Refused and shown as not taken; never carried into a later session.
    QTest::newRow("reserved for another")
        << 1 << available << "TAG2" << true << QStringList{"indicate 0"} << QString();
    // The outlet needs no tag, so none is taken as an authorization and "indicate 0" is the only
    // command. Unlike the row for another's reservation, the tag is still remembered, so TAG1 is
    // expected here.
    QTest::newRow("open outlet") << 0 << available << QString() << true << QStringList{"indicate 0"}
                                 << "TAG1";
    // An outlet already charging gives no indication and remembers no tag. The faulty one and the
    // one without a daemon link behave the same.
    QTest::newRow("charging") << 1 << int(ChargeState::ActiveCharging) << QString() << true
                              << QStringList{} << QString();
    QTest::newRow("faulted") << 1 << int(ChargeState::Faulty) << QString() << true << QStringList{}
                             << QString();
    QTest::newRow("no daemon") << 1 << connected << QString() << false << QStringList{}
                               << QString();
}

void TestSessionAuthorization::tags()
{
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(QString, reservedFor);
    QFETCH(bool, linkValid);
    QFETCH(QStringList, control);
    QFETCH(QString, authorized);
    FakeOutletContext& context = m_outlet->context;
    context.authMode = mode;
    context.state = ChargeState(state);
    context.daemonLinkValid = linkValid;
    // The reservation has to exist before the tag arrives. TAG1 then either holds it or meets one
    // made for TAG2, and rows with an empty name reserve nothing.
    if (!reservedFor.isEmpty())
        QVERIFY(m_outlet->reservation.reserveNow(3, reservedFor,
                                                 QDateTime::currentDateTimeUtc().addSecs(60), {}));
    m_outlet->authorization.handleAuthorizedTag(1,
                                                std::make_shared<IdToken>(QStringLiteral("TAG1")));
    QCOMPARE(context.control, control);
    QCOMPARE(m_outlet->authorization.authorizedTag()->toString(), authorized);
    // Being authorized goes with the "authorize" command and not with a remembered tag: the open
    // outlet row ends with TAG1 remembered and this still false.
    QCOMPARE(m_outlet->authorization.isEvAuthorized(), control.contains("authorize"));
    // Another port's tag is none of this outlet's business.
    context.control.clear();
    m_outlet->authorization.handleAuthorizedTag(2,
                                                std::make_shared<IdToken>(QStringLiteral("TAG3")));
    QVERIFY(context.control.isEmpty());
}

void TestSessionAuthorization::tagEndsItsOwnSession()
{
    FakeOutletContext& context = m_outlet->context;
    context.openSession(5);
    context.session.setTag(std::make_shared<IdToken>(QStringLiteral("TAG1")));
    context.state = ChargeState::ActiveCharging;
    // The list holds sessions by value, so the tag must be set on the session before it is put in
    // here.
    m_services.sessions = {context.session};
    QSignalSpy consumed(&m_outlet->authorization, &SessionAuthorization::tagConsumed);
    // Port 0 reaches this outlet as well, while port 2 in tags() did not. The token is a new
    // object, so the session is found by the tag's id.
    m_outlet->authorization.handleAuthorizedTag(0,
                                                std::make_shared<IdToken>(QStringLiteral("TAG1")));
    QCOMPARE(context.control, QStringList{"stop Local"});
    // The signal may arrive only after the call has returned, so the check runs the event loop
    // until it does.
    QTRY_COMPARE(consumed.size(), 1);

    // An empty tag would match every session without one.
    context.control.clear();
    m_outlet->authorization.handleAuthorizedTag(0, nullptr);
    QVERIFY(context.control.isEmpty());
}

void TestSessionAuthorization::vehicleConnected_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<qint64>("uptime");
    QTest::addColumn<bool>("offlineWithoutId");
    QTest::addColumn<qint64>("keptStoppedAgo"); // -1: no session kept over the restart
    QTest::addColumn<QStringList>("control");
    QTest::addColumn<QString>("authorized");
    QTest::newRow("open") << 0 << false << qint64(3600) << false << qint64(-1)
                          << QStringList{"authorize", "connected"} << QString();
    QTest::newRow("open but reserved") << 0 << true << qint64(3600) << false << qint64(-1)
                                       << QStringList{"connected"} << QString();
    QTest::newRow("by tag") << 1 << false << qint64(3600) << false << qint64(-1)
                            << QStringList{"connected"} << QString();
    // Both the uptime and the stop lie 10 s back, so the kept session's tag authorizes again
    // without being presented. The next row changes only the stop, to 400 s ago, and gets no
    // authorization.
    QTest::newRow("resumed after a restart") << 1 << false << qint64(10) << false << qint64(10)
                                             << QStringList{"authorize", "connected"} << "KEPT1";
    QTest::newRow("kept too long") << 1 << false << qint64(10) << false << qint64(400)
                                   << QStringList{"connected"} << QString();
    // Charging is authorized although no tag is known, so the expected tag stays empty.
    QTest::newRow("anonymous while offline") << 1 << false << qint64(3600) << true << qint64(-1)
                                             << QStringList{"authorize", "connected"} << QString();
    // The reservation for TAG9 blocks the anonymous start just as it blocks the open outlet above.
    // The vehicle is still reported as connected.
    QTest::newRow("no anonymous while reserved")
        << 1 << true << qint64(3600) << true << qint64(-1) << QStringList{"connected"} << QString();
}

void TestSessionAuthorization::vehicleConnected()
{
    QFETCH(int, mode);
    QFETCH(bool, reserved);
    QFETCH(qint64, uptime);
    QFETCH(bool, offlineWithoutId);
    QFETCH(qint64, keptStoppedAgo);
    QFETCH(QStringList, control);
    QFETCH(QString, authorized);
    FakeOutletContext& context = m_outlet->context;
    context.authMode = mode;
    // Set beforehand so that the last check proves something: plugging in must lift this limit in
    // every row, also where nothing is authorized.
    context.setLimit(SUSPENDED_EVDISCONNECTED, 0);
    context.config.values.insert(Setting::AllowOfflineTxWithoutId, offlineWithoutId);
    m_services.uptime = uptime;
    // With -1 nothing is kept. Otherwise the session is started, tagged and given a stop time that
    // many seconds back, so 400 puts the stop 400 s before now.
    if (keptStoppedAgo >= 0) {
        ChargeSession kept;
        kept.start(Energy(0), Energy(0));
        kept.setTag(std::make_shared<IdToken>(QStringLiteral("KEPT1")));
        kept.setStopTime(QDateTime::currentDateTimeUtc().addSecs(-keptStoppedAgo));
        m_services.kept = kept;
    }
    if (reserved)
        QVERIFY(m_outlet->reservation.reserveNow(3, QStringLiteral("TAG9"),
                                                 QDateTime::currentDateTimeUtc().addSecs(60), {}));
    m_outlet->authorization.handleVehicleConnected();
    // The order counts too: where the vehicle is authorized, "authorize" comes before "connected".
    QCOMPARE(context.control, control);
    QCOMPARE(m_outlet->authorization.authorizedTag()->toString(), authorized);
    QVERIFY(!context.hasLimit(SUSPENDED_EVDISCONNECTED));
}

void TestSessionAuthorization::sessionTag()
{
    FakeOutletContext& context = m_outlet->context;
    context.config.values.insert(Setting::Outlet1OpenTag, QStringLiteral("OPEN1"));
    // No tag has authorized the outlet yet, so the session takes the configured open tag, and its
    // source records that.
    m_outlet->authorization.applySessionTag();
    QCOMPARE(context.session.tag()->toString(), QStringLiteral("OPEN1"));
    QCOMPARE(context.session.tag()->authorizationSource(), IdToken::AuthorizationSource::OpenTag);

    QVERIFY(m_outlet->authorization.remoteStart(QStringLiteral("REMOTE1")));
    // OPEN1 is still configured, but the tag of the remote start goes before it and replaces the
    // one already on the session.
    m_outlet->authorization.applySessionTag();
    QCOMPARE(context.session.tag()->toString(), QStringLiteral("REMOTE1"));
    QCOMPARE(context.session.tag()->authorizationSource(),
             IdToken::AuthorizationSource::RemoteStart);

    // The closed session takes its authorization with it.
    m_outlet->authorization.sessionFinished();
    // authorizedTag() still returns an object after the end, only an invalid one, so callers check
    // isValid() rather than for null.
    QVERIFY(!m_outlet->authorization.authorizedTag()->isValid());
    QVERIFY(!m_outlet->authorization.isEvAuthorized());

    // A remote start on a busy outlet, or for another's reservation, is refused.
    context.state = ChargeState::ActiveCharging;
    QVERIFY(!m_outlet->authorization.remoteStart(QStringLiteral("REMOTE2")));
    // Back to a free outlet, so that the next refusal can come only from the reservation for TAG9.
    context.state = ChargeState::Available;
    QVERIFY(m_outlet->reservation.reserveNow(3, QStringLiteral("TAG9"),
                                             QDateTime::currentDateTimeUtc().addSecs(60), {}));
    QVERIFY(!m_outlet->authorization.remoteStart(QStringLiteral("REMOTE2")));
}

// The outlet that used the tag keeps its authorization; another one waiting with it gives up.
void TestSessionAuthorization::tagUsedUp()
{
    FakeOutletContext& context = m_outlet->context;
    context.state = ChargeState::Authorized;
    // The outlet hears its own signal here, which must not cost it its authorization. Connected
    // before the spy, the handler has already run when the spy counts the signal, so the empty
    // control list below is a real result.
    connect(&m_outlet->authorization, &SessionAuthorization::tagConsumed, &m_outlet->authorization,
            &SessionAuthorization::handleTagConsumed);
    QSignalSpy consumed(&m_outlet->authorization, &SessionAuthorization::tagConsumed);
    m_outlet->authorization.consumeTagLater();
    QTRY_COMPARE(consumed.size(), 1);
    QVERIFY(context.control.isEmpty());
    // Called directly, this stands for the signal of another outlet. The state is still
    // Authorized, so this outlet was waiting with the same tag and gives up.
    m_outlet->authorization.handleTagConsumed();
    QCOMPARE(context.control, QStringList{"deauthorize"});
}

QTEST_GUILESS_MAIN(TestSessionAuthorization)
#include "tst_sessionauthorization.moc"
