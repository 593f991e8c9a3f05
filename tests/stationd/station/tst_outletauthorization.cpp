// How an outlet becomes authorized and gives its authorization up: accepted tags, tags that stop
// their own session, a shared reader, the plugged vehicle in each mode, the resume window after
// a restart, the offline rules and the central system's remote start.

#include "authorizationhandler.h"
#include "messagelog.h"
#include "outletauthfixture.h"
#include "outletconnection.h"
#include "systemclock.h"
#include "temporarydisablereason.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using EvseManagerTypes::ChargeState;

// QTest::addColumn and QFETCH look a column's type up in Qt's meta-type system, and
// tagStopsItsSession_data has a column of this type.
Q_DECLARE_METATYPE(AuthorizationStatus)

namespace {
// Makes a new object on each call, so two calls with the same text give two different
// presentations; pendingAuthorization relies on that. An evse of 0 leaves the tag unbound, while 1
// or 2 binds it to that outlet.
std::shared_ptr<IdToken> token(const QString& text, const QString& parent = {}, int evse = 0,
                               AuthorizationStatus status = AuthorizationStatus::Accepted)
{
    auto made = std::make_shared<IdToken>(text);
    made->setParentIdTag(parent);
    made->setEvseId(evse);
    made->setStatus(status);
    return made;
}

// Gives both outlets the same auth mode: 0 is the open mode and 1 the normal one in the tables
// below. The other two arguments are raw lines for their sections. A newline follows each of them,
// so a caller may leave out the last one, and a further section can be appended to the result, as
// sessionTag does.
QByteArray mainIni(int authMode, const QByteArray& general = {}, const QByteArray& ocpp = {})
{
    const QByteArray mode = QByteArray::number(authMode);
    return "[outlet]\n1\\authmode=" + mode + "\n2\\authmode=" + mode + "\n[General]\n" + general +
           "\n[ocpp]\n" + ocpp + "\n";
}

// Emits the handler's signal directly, so no reader and no check by the handler takes part: the
// outlets see the tag with the status that token() gave it. Port 0 stands for a station-wide tag,
// 1 or 2 for a single outlet.
void showTag(int port, const std::shared_ptr<IdToken>& tag)
{
    Q_EMIT AuthorizationHandler::instance().authorizedTag(port, tag);
}

// Searches by logging category and leaves the severity aside, whereas the MessageLog::contains
// calls in these tests give a severity and no category. The text match is case-sensitive and may
// lie anywhere in the entry.
bool loggedIn(const MessageLog& log, const QString& category, const QString& part)
{
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.category == category && entry.text.contains(part))
            return true;
    }
    return false;
}

// A clock that stands still at the start of 2001, long before any time at which the test can run.
// An uptime worked out from it would come out hugely negative.
class BackwardClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    }
};
} // namespace

// Drives outlets through their inputs (tags, charge states, plug signals, remote starts) and
// judges them by the calls that reach the fake daemon, the calls to the station services, the log
// and the stored tag. A test builds its station through m_fx, sets the scene, clears the recorded
// calls where the set-up would disturb the comparison, and then triggers one event. Qt Test runs
// cleanup() after each data row, so a row starts without the station of the one before.
class TestOutletAuthorization : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void tagFlows_data();
    void tagFlows();
    void pendingAuthorization();
    void tagStopsItsSession_data();
    void tagStopsItsSession();
    void sharedReaderTagGoesToThePluggedOutlet();
    void disabledForAuthentication_data();
    void disabledForAuthentication();
    void withoutOutletDaemon();
    void handlerOutcomes();
    void evConnected_data();
    void evConnected();
    void uptimeIgnoresClockChanges();
    void remoteStart_data();
    void remoteStart();
    void sessionTag_data();
    void sessionTag();
    void authenticationAbility_data();
    void authenticationAbility();

private:
    // Reports a vehicle plugged in at the port and returns once the signal has arrived in this
    // process.
    void _plugIn(int port);

    // Used on two levels: start() and finish() once for the whole run, build() and teardown()
    // around each station.
    OutletAuthFixture m_fx;
    // A connection of the test's own that listens to the same daemon signals as the outlets, so
    // the test can tell when a signal has been delivered.
    std::unique_ptr<OutletConnection> m_probe;
    // Counts over the whole run and is not reset between tests, so a user has to compare with an
    // earlier count. Declared after m_probe, so it is destroyed before the object it watches.
    std::unique_ptr<QSignalSpy> m_probeConnected;
};

void TestOutletAuthorization::initTestCase()
{
    // QVERIFY leaves the function on failure, so the probe is made only after the fixture has
    // started. A failure here makes Qt Test skip the test functions.
    QVERIFY(m_fx.start());
    m_probe = std::make_unique<OutletConnection>();
    m_probeConnected = std::make_unique<QSignalSpy>(m_probe.get(), &OutletConnection::EvConnected);
}

void TestOutletAuthorization::cleanupTestCase()
{
    m_fx.finish();
}

// Runs after a failed check too. QVERIFY and QCOMPARE return from a test early, so the tests leave
// the final teardown to this function.
void TestOutletAuthorization::cleanup()
{
    m_fx.teardown();
}

// Lets the fake daemon emit EvConnected on the bus, the way a real plug event reaches the outlets,
// and waits for the probe to see it. A failed check in here leaves this helper only: Qt Test
// records the failure and the calling test goes on.
void TestOutletAuthorization::_plugIn(int port)
{
    // Taken before the signal is sent. The spy keeps the signals of earlier rows, so a fixed
    // expected count would be wrong from the second use on.
    const qsizetype before = m_probeConnected->size();
    QVERIFY(succeeded(m_fx.outletd->control().EmitSignal(
        SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
        QStringLiteral("EvConnected"), {QString::number(port)})));
    // Runs the event loop until the count has gone up by one, for example from 3 to 4, or the time
    // limit of QTRY_COMPARE is reached.
    QTRY_COMPARE(m_probeConnected->size(), before + 1);
    // The outlets' copy was posted with the probe's.
    QCoreApplication::processEvents();
}

// State, reservation and stored tag belong to outlet 1; outlet 2 stays as it was built. The port
// says where the tag is shown, and the daemon column lists the calls of both outlets.
void TestOutletAuthorization::tagFlows_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<ChargeState>("state");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("tagParent");
    QTest::addColumn<QString>("reservation"); // empty: none
    QTest::addColumn<QString>("reservationParent");
    // The complete list of calls in their order, so an extra call fails the row as well as a
    // missing one.
    QTest::addColumn<QStringList>("daemon");
    // Empty: the log is not checked.
    QTest::addColumn<QString>("logged");
    // The tag outlet 1 holds afterwards; empty when it holds none.
    QTest::addColumn<QString>("stored");

    const QStringList authorized{QStringLiteral("AuthorizeOutlet(1)")};
    const QStringList nothing;
    // Expected when outlet 1 turns a tag down because of a reservation, and when a tag shown at
    // port 1 is not needed in open mode. The outlet is not authorized in either case.
    const QStringList indicated{QStringLiteral("Indicate(1, 0)")};
    const QString reservedByOther = QStringLiteral("Outlet is reserved by other tag:");

    // The expected text contains the quotes that qDebug puts around a QString, and two blanks: one
    // from the literal and one that qDebug inserts.
    QTest::newRow("accepted on an available outlet")
        << 1 << ChargeState::Available << 1 << "AB12CD34"
        << ""
        << ""
        << "" << authorized << "Handle tag:  \"AB12CD34\""
        << "AB12CD34";
    // The other outlet is available too.
    QTest::newRow("a station-wide tag")
        << 1 << ChargeState::Finished << 0 << "AB12CD34"
        << ""
        << ""
        << "" << QStringList{"AuthorizeOutlet(1)", "AuthorizeOutlet(2)"} << ""
        << "AB12CD34";
    // Outlet 2 authorizes itself, and outlet 1 neither calls the daemon nor keeps the tag.
    QTest::newRow("a tag for the other outlet") << 1 << ChargeState::Available << 2 << "AB12CD34"
                                                << ""
                                                << ""
                                                << "" << QStringList{"AuthorizeOutlet(2)"} << ""
                                                << "";
    QTest::newRow("a session of another tag runs")
        << 1 << ChargeState::ActiveCharging << 1 << "AB12CD34"
        << ""
        << ""
        << "" << nothing << ""
        << "";
    // A faulty outlet drops the tag: no daemon call, nothing stored and just a debug message.
    QTest::newRow("faulty") << 1 << ChargeState::Faulty << 1 << "AB12CD34"
                            << ""
                            << ""
                            << "" << nothing << "I'm faulty"
                            << "";
    // The tag does not authorize anything here but is still stored.
    QTest::newRow("open mode keeps the tag")
        << 0 << ChargeState::Available << 1 << "AB12CD34"
        << ""
        << ""
        << "" << indicated << "Outlet is AlwaysOpen. No need for tags here"
        << "AB12CD34";
    // Differs from the row above in the port alone: for a station-wide tag the open outlet gives
    // no indication, though it still stores the tag.
    QTest::newRow("open mode, station-wide tag")
        << 0 << ChargeState::Available << 0 << "AB12CD34"
        << ""
        << ""
        << "" << nothing << "Outlet is AlwaysOpen. No need for tags here"
        << "AB12CD34";
    QTest::newRow("reserved for another tag") << 1 << ChargeState::Available << 1 << "AB12CD34"
                                              << ""
                                              << "RESERVED"
                                              << "" << indicated << reservedByOther << "";
    // Tag texts are compared without regard to case, and the stored text reads back in upper case.
    // As the vehicle is connected, this row also expects the tag to be used up.
    QTest::newRow("reserved, the same text in other case")
        << 1 << ChargeState::Connected << 1 << "ab12cd34"
        << ""
        << "AB12CD34"
        << "" << authorized << ""
        << "AB12CD34";
    // The tag's own text does not match, but its parent does: "group" equals "GROUP" because case
    // does not count for parents either.
    QTest::newRow("reserved for a group, a tag of the group")
        << 1 << ChargeState::Available << 1 << "AB12CD34"
        << "group"
        << "RESERVED"
        << "GROUP" << authorized << ""
        << "AB12CD34";
    // The tag has no parent here. Its own text equals the reservation's parent, which is enough.
    QTest::newRow("reserved for a group, the group's own tag")
        << 1 << ChargeState::Available << 1 << "GROUP"
        << ""
        << "RESERVED"
        << "GROUP" << authorized << ""
        << "GROUP";
    QTest::newRow("reserved for a group, another group")
        << 1 << ChargeState::Available << 1 << "AB12CD34"
        << "OTHER"
        << "RESERVED"
        << "GROUP" << indicated << reservedByOther << "";
    // A reservation without a parent admits its own tag alone; the group of the shown tag has
    // nothing to match.
    QTest::newRow("reserved without group, a tag with a group")
        << 1 << ChargeState::Available << 1 << "AB12CD34"
        << "GROUP"
        << "RESERVED"
        << "" << indicated << reservedByOther << "";
    // A reservation suspends the open mode for the outlet: it has to be authorized by the matching
    // tag, just as in normal mode.
    QTest::newRow("open mode, reserved, the reservation's tag")
        << 0 << ChargeState::Connected << 1 << "RESERVED"
        << ""
        << "RESERVED"
        << "" << authorized << ""
        << "RESERVED";
    // Shown station-wide, yet refused with an indication, unlike the unreserved open outlet above.
    // The vehicle is connected but the tag is not accepted, so it must not be used up.
    QTest::newRow("open mode, reserved, another tag")
        << 0 << ChargeState::Connected << 0 << "AB12CD34"
        << ""
        << "RESERVED"
        << "" << indicated << reservedByOther << "";
}

// Brings outlet 1 into the row's state, shows one tag and compares everything that follows from
// it: daemon calls, log, stored tag, LED updates and, after a wait, whether the tag was used up.
void TestOutletAuthorization::tagFlows()
{
    QFETCH(int, mode);
    QFETCH(ChargeState, state);
    QFETCH(int, port);
    QFETCH(QString, tag);
    QFETCH(QString, tagParent);
    QFETCH(QString, reservation);
    QFETCH(QString, reservationParent);
    QFETCH(QStringList, daemon);
    QFETCH(QString, logged);
    QFETCH(QString, stored);

    QVERIFY(m_fx.build(mainIni(mode)));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    // The reservation lasts ten minutes, far longer than a row takes, so it cannot run out before
    // the tag is shown.
    if (!reservation.isEmpty()) {
        QVERIFY(outlet->reserveNow(7, reservation, QDateTime::currentDateTimeUtc().addSecs(600),
                                   reservationParent));
    }
    outlet->setChargeState(state);
    // A new session uses its tag up on its own.
    if (state == ChargeState::ActiveCharging)
        QTest::qWait(300);
    // Drops the calls that the build, the reservation and the state change caused; the comparison
    // below is with the whole list and must see the tag's effect alone.
    QVERIFY(m_fx.clearDaemonCalls());
    m_fx.services.calls.clear();
    // Connected before the tag is shown, so that no use of the tag can slip past it.
    QSignalSpy consumed(outlet, &EmbeddedOutlet::tagConsumed);
    MessageLog log;

    showTag(port, token(tag, tagParent));

    QCOMPARE(m_fx.daemonCalls(), daemon);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged.startsWith(u"Outlet is reserved")     ? QtInfoMsg
                              : logged.startsWith(u"Outlet is AlwaysOpen") ? QtWarningMsg
                                                                           : QtDebugMsg,
                              logged),
                 qPrintable(logged));
    // The refusal must also appear under the reservation category, which the check above does not
    // look at.
    if (logged == u"Outlet is reserved by other tag:")
        QVERIFY(loggedIn(log, QStringLiteral("ocpp.reservation"), logged));
    QCOMPARE(outlet->authorizedTag()->toString(), stored);
    // Every tag for the outlet brings its LEDs back to its state first.
    QCOMPARE(m_fx.services.callsStartingWith(QStringLiteral("setOutletState 1")).size(),
             port == 2 ? 0 : 1);
    // Only a vehicle that waits uses the tag up.
    QTest::qWait(300);
    // True when a connected vehicle meets a tag that authorizes outlet 1. The row "reserved, the
    // same text in other case" gives true and expects one signal; the last row is Connected too,
    // but its call is Indicate, so it expects none.
    const bool waiting =
        state == ChargeState::Connected && daemon == QStringList{"AuthorizeOutlet(1)"};
    QCOMPARE(consumed.size(), waiting ? 1 : 0);
}

// Between authorization and the start of a session the outlet holds one pending tag. Showing that
// very object again withdraws the authorization, while any other tag shown here leaves it alone.
void TestOutletAuthorization::pendingAuthorization()
{
    QVERIFY(m_fx.build(mainIni(1)));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    // Kept in a variable because the outlet compares the object and not the text; the same pointer
    // has to be shown again below.
    const auto first = token(QStringLiteral("AB12CD34"));
    showTag(1, first);
    // Plays the daemon's report that the outlet is now authorized; showing the tag alone only
    // requests it.
    outlet->setChargeState(ChargeState::Authorized);
    MessageLog log;

    // Another tag does not replace a pending authorization.
    showTag(1, token(QStringLiteral("99887766")));
    // The text is the same as for a faulty outlet, although this one is Authorized. It is logged
    // here for a tag that the state does not admit.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("I'm faulty")));
    // Compares pointers, so a replacement with an equal text would fail as well.
    QCOMPARE(outlet->authorizedTag(), first);

    // An equal text is not the same presentation.
    showTag(1, token(QStringLiteral("AB12CD34")));
    QCOMPARE(outlet->authorizedTag(), first);
    QCOMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("AuthorizeOutlet(1)")});

    showTag(1, first);
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Deauthorizing unused tag")));
    // Nothing was cleared since the build, so the list holds the first authorization too; the two
    // refused tags have added nothing.
    QCOMPARE(m_fx.daemonCalls(), (QStringList{QStringLiteral("AuthorizeOutlet(1)"),
                                              QStringLiteral("DeAuthorizeOutlet(1)")}));
    // authorizedTag() still gives an object after the withdrawal, but an invalid one. The tests
    // rely on this and do not check for null.
    QVERIFY(!outlet->authorizedTag()->isValid());
}

// The session columns describe the running session, the later ones the tag shown at outlet 1. The
// rows give this rule: a tag with the session's own text stops it whatever its status or bound
// outlet, while a tag related through its parent must be accepted and either unbound or bound to
// this outlet.
void TestOutletAuthorization::tagStopsItsSession_data()
{
    QTest::addColumn<QString>("sessionTag");
    QTest::addColumn<QString>("sessionParent");
    QTest::addColumn<int>("sessionConnector"); // 2: the session runs on the other outlet
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("evse");
    QTest::addColumn<AuthorizationStatus>("status");
    QTest::addColumn<bool>("stops");

    const auto accepted = AuthorizationStatus::Accepted;
    QTest::newRow("the same tag, other case") << "ab12cd34"
                                              << "" << 1 << "AB12CD34"
                                              << "" << 0 << accepted << true;
    // Neither the blocked status nor the binding to outlet 2 counts, because the text is that of
    // the session's own tag.
    QTest::newRow("the same tag, even blocked") << "AB12CD34"
                                                << "" << 1 << "AB12CD34"
                                                << "" << 2 << AuthorizationStatus::Blocked << true;
    // The shown tag's parent is the session's tag itself; the session's tag needs no parent for
    // this.
    QTest::newRow("a child of the session's tag") << "PARENT01"
                                                  << "" << 1 << "CHILD001"
                                                  << "parent01" << 0 << accepted << true;
    QTest::newRow("a child bound to this outlet") << "PARENT01"
                                                  << "" << 1 << "CHILD001"
                                                  << "PARENT01" << 1 << accepted << true;
    // The same relation as in the row above, but evse 2 does not fit outlet 1, so the session goes
    // on.
    QTest::newRow("a child bound to the other outlet") << "PARENT01"
                                                       << "" << 1 << "CHILD001"
                                                       << "PARENT01" << 2 << accepted << false;
    // Being related is not enough for a blocked tag, in contrast to the session's own tag, which
    // stops even when blocked.
    QTest::newRow("a blocked child") << "PARENT01"
                                     << "" << 1 << "CHILD001"
                                     << "PARENT01" << 0 << AuthorizationStatus::Blocked << false;
    // The texts differ, but both tags have the same parent, compared without regard to case.
    QTest::newRow("a tag of the same group") << "AB12CD34"
                                             << "GROUP" << 1 << "99887766"
                                             << "group" << 0 << accepted << true;
    QTest::newRow("an unrelated tag") << "AB12CD34"
                                      << "GROUP" << 1 << "99887766"
                                      << "OTHER" << 0 << accepted << false;
    // The tag is recognized as in use, but its session runs on connector 2, so outlet 1 must leave
    // its own session alone.
    QTest::newRow("the tag of the other outlet's session") << "AB12CD34"
                                                           << "" << 2 << "AB12CD34"
                                                           << "" << 0 << accepted << false;
}

// Sets up a running session on outlet 1 and a list of sessions for the station services, then
// shows a tag and checks both the stop and, in the rows that do not stop, its absence.
void TestOutletAuthorization::tagStopsItsSession()
{
    QFETCH(QString, sessionTag);
    QFETCH(QString, sessionParent);
    QFETCH(int, sessionConnector);
    QFETCH(QString, tag);
    QFETCH(QString, parent);
    QFETCH(int, evse);
    QFETCH(AuthorizationStatus, status);
    QFETCH(bool, stops);

    QVERIFY(m_fx.build(mainIni(1)));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    // The session's tag is set below.
    QVERIFY(outlet->remoteStart(QStringLiteral("OWNTAG01")));
    // The remote start has to come first: in normal mode a vehicle that charges without an
    // authorization gets no session, as the test sessionTag shows.
    outlet->setChargeState(ChargeState::ActiveCharging);
    // Time for the start to use its tag up, so that the spy made further down counts only what the
    // shown tag causes.
    QTest::qWait(300);
    // The outlet's own session object: the changes made through this pointer are what the outlet
    // works with, and its tag and stop reason are read back from it below.
    ChargeSession* own = outlet->session();
    own->start(Energy(0), Energy(0));
    ChargeSession listed = *own;
    // With connector 1 the listed session is taken again after setTag, so that it carries the
    // row's tag. With connector 2 the outlet's session keeps an unrelated tag, and the row's tag
    // belongs to the listed session on the other outlet.
    if (sessionConnector == 1) {
        own->setTag(token(sessionTag, sessionParent));
        listed = *own;
    } else {
        own->setTag(token(QStringLiteral("OWNTAG01")));
        listed.start(Energy(0), Energy(0));
        listed.setConnectorId(2);
        listed.setTag(token(sessionTag, sessionParent));
    }
    // The running sessions as the station services report them. They must be in place before the
    // tag is shown.
    m_fx.services.sessions = {listed};
    QVERIFY(m_fx.clearDaemonCalls());
    QSignalSpy consumed(outlet, &EmbeddedOutlet::tagConsumed);
    MessageLog log;

    // Kept for the comparison below, which asks for this very object and not for an equal text.
    const auto presented = token(tag, parent, evse, status);
    showTag(1, presented);

    // Comparing with a bool also demands that the message is missing in the other rows. It is
    // logged when the session is stopped and when the tag belongs to the other outlet's session,
    // but not for unrelated, blocked or wrongly bound tags.
    QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Tag already in use")),
             stops || sessionConnector == 2);
    QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Tag was registered. Deauthenticating")),
             stops);
    // Other is what a session reads that has not been stopped.
    QCOMPARE(own->stopReason(), stops ? StopReason::Local : StopReason::Other);
    // No row expects AuthorizeOutlet: while a session runs, a tag either stops it or has no effect
    // on the daemon.
    QCOMPARE(m_fx.daemonCalls(),
             stops ? QStringList{QStringLiteral("DeAuthorizeOutlet(1)")} : QStringList());
    // The session ends with the tag that was shown.
    QCOMPARE(own->tag() == presented, stops);
    QTest::qWait(300);
    // Stopping uses the shown tag up once; a tag that stops nothing is not reported as used.
    QCOMPARE(consumed.size(), stops ? 1 : 0);
}

// Two outlets behind one reader cannot know whom a tag is meant for. The first half has no vehicle
// plugged in, so both outlets are authorized and one has to give up later; in the second half a
// connected vehicle settles it at once.
void TestOutletAuthorization::sharedReaderTagGoesToThePluggedOutlet()
{
    // The second argument of build() is a settings text of its own; two outlets with one RFID
    // device make the reader shared.
    const QByteArray sharedReader =
        QByteArrayLiteral("[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=1\n");
    QVERIFY(m_fx.build(mainIni(1), sharedReader));
    EmbeddedOutlet* first = m_fx.outlet(1);
    EmbeddedOutlet* second = m_fx.outlet(2);

    // Without a vehicle anywhere both outlets take a station-wide tag; the one whose session
    // starts uses it up and the other gives its authorization up.
    showTag(0, token(QStringLiteral("AB12CD34")));
    QCOMPARE(m_fx.daemonCalls(), (QStringList{QStringLiteral("AuthorizeOutlet(1)"),
                                              QStringLiteral("AuthorizeOutlet(2)")}));
    // Both outlets are reported as authorized before the first one charges, so the second has an
    // authorization to give up.
    first->setChargeState(ChargeState::Authorized);
    second->setChargeState(ChargeState::Authorized);
    first->setChargeState(ChargeState::ActiveCharging);
    // A fixed wait: the withdrawal on the second outlet does not come with the state change itself
    // but shortly after it.
    QTest::qWait(350);
    // The list has been growing since the build. Outlet 1, which started the session, must not be
    // withdrawn.
    QCOMPARE(m_fx.daemonCalls(), (QStringList{QStringLiteral("AuthorizeOutlet(1)"),
                                              QStringLiteral("AuthorizeOutlet(2)"),
                                              QStringLiteral("DeAuthorizeOutlet(2)")}));

    // A waiting vehicle takes the tag alone and keeps its authorization when the tag is used up.
    m_fx.teardown();
    QVERIFY(m_fx.build(mainIni(1), sharedReader));
    // The outlets belong to one build, so the pointer has to be fetched again. The variable second
    // is still that of the earlier build and is not used from here on.
    first = m_fx.outlet(1);
    first->setChargeState(ChargeState::Connected);
    QVERIFY(m_fx.clearDaemonCalls());
    QSignalSpy consumed(first, &EmbeddedOutlet::tagConsumed);
    showTag(0, token(QStringLiteral("AB12CD34")));
    first->setChargeState(ChargeState::Authorized);
    // Waits for the use of the tag first; checking the calls earlier could miss a withdrawal that
    // it triggers.
    QTRY_COMPARE(consumed.size(), 1);
    // No call for outlet 2, and no DeAuthorizeOutlet(1) after the tag was used up.
    QCOMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("AuthorizeOutlet(1)")});
}

// Outlet 1 is faulty in each row, and the rows ask whether outlet 2 still takes the tag. A
// station-wide tag from a shared reader is refused; a tag addressed to outlet 2, or a reader per
// outlet, lets it through.
void TestOutletAuthorization::disabledForAuthentication_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("authorized");
    QTest::newRow("shared reader, station-wide tag") << 1 << 0 << false;
    QTest::newRow("shared reader, tag for the outlet") << 1 << 2 << true;
    QTest::newRow("a reader per outlet") << 2 << 0 << true;
}

void TestOutletAuthorization::disabledForAuthentication()
{
    QFETCH(int, readers);
    QFETCH(int, port);
    QFETCH(bool, authorized);
    QVERIFY(m_fx.build(mainIni(1), "[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=" +
                                       QByteArray::number(readers) + "\n"));
    // The fault is on the neighbour, not on the outlet that is expected to answer. It also keeps
    // outlet 1 itself out of the expected calls.
    m_fx.outlet(1)->setChargeState(ChargeState::Faulty);
    m_fx.outlet(2)->setLedDimmed(false);
    MessageLog log;
    showTag(port, token(QStringLiteral("AB12CD34")));
    QCOMPARE(m_fx.daemonCalls(),
             authorized ? QStringList{QStringLiteral("AuthorizeOutlet(2)")} : QStringList());
    // The message and the authorization exclude each other, so a refusal must be explained and an
    // accepted tag must not log it.
    QCOMPARE(log.contains(QtDebugMsg, QStringLiteral("Outlet is disabled for authentication")),
             !authorized);
}

// An outlet without its daemon must refuse a tag with a critical message and store nothing,
// without disturbing a working outlet that receives the same signal.
void TestOutletAuthorization::withoutOutletDaemon()
{
    QVERIFY(m_fx.build(mainIni(1)));
    // An outlet whose daemon is not on the bus.
    class GoneConnection : public OutletConnection {
    public:
        // Reports the connection as unusable, whatever the state of the bus.
        bool isValid() override { return false; }
    };
    // A second outlet with number 1 beside the station's own, so one tag reaches both. It lives on
    // the stack and is gone before cleanup() tears the station down.
    EmbeddedOutlet loose(m_fx.station.get(), new GoneConnection(), 1);
    MessageLog log;
    showTag(1, token(QStringLiteral("AB12CD34")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("DBus interface unavailable")));
    QVERIFY(!loose.authorizedTag()->isValid());
    // The station's own outlet took it.
    QVERIFY(m_fx.outlet(1)->authorizedTag()->isValid());
}

// Covers the handler's signals other than an accepted tag: started, cancelled and failed. It works
// on one station step by step, so the order of the steps matters and the recorded calls are
// cleared in between.
void TestOutletAuthorization::handlerOutcomes()
{
    QVERIFY(m_fx.build(mainIni(1)));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    AuthorizationHandler& handler = AuthorizationHandler::instance();
    showTag(1, token(QStringLiteral("AB12CD34")));
    outlet->setChargeState(ChargeState::Authorized);
    QVERIFY(m_fx.clearDaemonCalls());
    m_fx.services.calls.clear();

    // Started: only an outlet that may still be authorized shows it, with the given port.
    Q_EMIT handler.authorizeStarted(0);
    // Outlet 1 is Authorized already and stays silent; the single entry comes from the other
    // outlet. It passes on the port 0 of the signal and not its own number.
    QCOMPARE(m_fx.services.calls, QStringList{QStringLiteral("indicateOutlet 0 1")});
    m_fx.services.calls.clear();

    // Cancelled for the other outlet, then for this one.
    Q_EMIT handler.authorizeCancelled(2);
    // A cancellation addressed to outlet 2 leaves the pending tag of outlet 1 in place.
    QVERIFY(outlet->authorizedTag()->isValid());
    m_fx.services.calls.clear();
    Q_EMIT handler.authorizeCancelled(1);
    QCOMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("DeAuthorizeOutlet(1)")});
    QVERIFY(!outlet->authorizedTag()->isValid());
    // The state shown is still Authorized: the cancellation asks the daemon to withdraw, but does
    // not change the outlet's charge state by itself.
    QCOMPARE(m_fx.services.calls,
             QStringList{QStringLiteral("setOutletState 1 %1").arg(int(ChargeState::Authorized))});
    m_fx.services.calls.clear();

    // A failed authorization drops the profile a remote start brought.
    outlet->setChargeState(ChargeState::Available);
    // The state change makes calls of its own, which would spoil the exact comparison below.
    m_fx.services.calls.clear();
    outlet->setPendingTxProfile(1);
    Q_EMIT handler.authorizeFailure(1);
    // The order is part of the check: first the outlet shows its state again, then the profile is
    // cleared.
    QCOMPARE(m_fx.services.calls, (QStringList{QStringLiteral("setOutletState 1 0"),
                                               QStringLiteral("clearTxProfiles 1")}));
    // 0 means that no profile is pending.
    QCOMPARE(outlet->pendingTxProfile(), 0);
    // A second failure finds no pending profile, so the count over both failures stays at one.
    Q_EMIT handler.authorizeFailure(1);
    QCOMPARE(m_fx.services.callsStartingWith(QStringLiteral("clearTxProfiles")).size(), 1);
}

// What an outlet does when a vehicle is plugged in, depending on auth mode, program uptime, a
// session kept from before a restart, the connection to the central system and a reservation. The
// rows place the end of the resume window at 60 seconds of uptime; for anonymous charging offline,
// 20 seconds are too early and 30 are enough.
void TestOutletAuthorization::evConnected_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("uptime");
    QTest::addColumn<QByteArray>("general");
    // Seconds since the kept session stopped; -1: none, -2: only its tag.
    QTest::addColumn<int>("keptAge");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<QString>("stored");
    // Whether the outlet asked the station services for the kept session. That can be true
    // although nothing is resumed.
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("logged");

    const QByteArray resume = "resetresume=true\n";
    const QByteArray noResume = "resetresume=false\n";
    // Resuming is off here, so in the rows that use this the offline rule decides alone.
    const QByteArray anonymous = "resetresume=false\nAllowOfflineTxWithoutId=true\n";
    QTest::newRow("open mode") << 0 << qint64(3600) << resume << -1 << true << false << true << ""
                               << false << "Cable connected authmode is  0";
    // The reservation outweighs the open mode: no authorization until the reservation's tag is
    // shown.
    QTest::newRow("open mode, reserved")
        << 0 << qint64(3600) << resume << -1 << true << true << false << "" << false
        << "Outlet is reserved. Waiting for the reservation's tag";
    // An uptime of 30 lies inside the window, and the session stopped 100 seconds ago, so its tag
    // authorizes the outlet and is stored.
    QTest::newRow("resume a fresh session")
        << 1 << qint64(30) << resume << 100 << true << false << true << "KEPT0001" << true
        << "Starting with the previously used credentials:";
    // The zeready setting opens the window even with resetresume off. The expected 30 is the rest
    // of the window: 60 minus the uptime of 30.
    QTest::newRow("resume with zeready")
        << 1 << qint64(30) << noResume + "zeready=true\n"
        << 100 << true << false << true << "KEPT0001" << true << "Charge allowed for 30 S more";
    // At 400 seconds the session is too old. It is taken from the services all the same, so it is
    // not left there for a later attempt.
    QTest::newRow("an expired session is not resumed")
        << 1 << qint64(30) << resume << 400 << true << false << false << "" << true
        << "Previous session can not be resumed";
    QTest::newRow("a session stopped just now is not resumed")
        << 1 << qint64(30) << resume << 0 << true << false << false << "" << true
        << "Previous session can not be resumed";
    // The outlet does not authorize itself on a bare tag. The tag goes to the handler to be
    // checked, hence no daemon call and nothing stored at this point.
    QTest::newRow("only a tag kept")
        << 1 << qint64(30) << resume << -2 << true << false << false << "" << true
        << "Resuming session with no sessionID, just tag:";
    // Being inside the window is enough to ask for a kept session; that there is none turns out
    // only then.
    QTest::newRow("nothing kept") << 1 << qint64(30) << resume << -1 << true << false << false << ""
                                  << true << "Vantrel recently started. Allowing charge";
    QTest::newRow("resume switched off") << 1 << qint64(30) << noResume << 100 << true << false
                                         << false << "" << false << "Normal mode";
    // The end of the window is exclusive: at exactly 60 seconds the kept session is not even asked
    // for.
    QTest::newRow("window closed") << 1 << qint64(60) << resume << 100 << true << false << false
                                   << "" << false << "Normal mode";
    // The outlet is authorized without any tag, so the stored text stays empty.
    QTest::newRow("offline, anonymous")
        << 1 << qint64(70) << anonymous << -1 << false << false << true << "" << false
        << "System offline. Allowing anonymous charging per AllowOfflineTxWithoutId";
    QTest::newRow("offline, too early for anonymous")
        << 1 << qint64(20) << anonymous << -1 << false << false << false << "" << false
        << "Normal mode";
    QTest::newRow("offline, anonymous not allowed")
        << 1 << qint64(70) << noResume << -1 << false << false << false << "" << false
        << "Normal mode";
    // The same conditions as the anonymous row above, apart from the reservation, which rules out
    // charging without a tag.
    QTest::newRow("offline, reserved")
        << 1 << qint64(70) << anonymous << -1 << false << true << false << "" << false
        << "Outlet is reserved. No anonymous charging";
    // Both rules would apply; the resumed session goes first, so the charge has a known tag
    // instead of being anonymous.
    QTest::newRow("a resumed session keeps its tag offline")
        << 1 << qint64(30) << QByteArray("resetresume=true\nAllowOfflineTxWithoutId=true\n") << 100
        << false << false << true << "KEPT0001" << true
        << "Starting with the previously used credentials:";
    // The two rules follow each other: the attempt to resume fails, and the outlet then falls back
    // to anonymous charging.
    QTest::newRow("expired session, then the offline rule")
        << 1 << qint64(30) << QByteArray("resetresume=true\nAllowOfflineTxWithoutId=true\n") << 400
        << false << false << true << "" << true
        << "System offline. Allowing anonymous charging per AllowOfflineTxWithoutId";
}

void TestOutletAuthorization::evConnected()
{
    QFETCH(int, mode);
    QFETCH(qint64, uptime);
    QFETCH(QByteArray, general);
    QFETCH(int, keptAge);
    QFETCH(bool, online);
    QFETCH(bool, reserved);
    QFETCH(bool, authorized);
    QFETCH(QString, stored);
    QFETCH(bool, taken);
    QFETCH(QString, logged);

    QVERIFY(m_fx.build(mainIni(mode, general)));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    // The services report the uptime the test sets, so a row inside or outside the window needs no
    // waiting.
    m_fx.services.uptime = uptime;
    if (!online)
        m_fx.backend.setRegistrationStatus(Backend::OfflineAccepted);
    if (keptAge == -2) {
        // Not started on purpose: a session that has a tag but no ID is what the outlet must
        // recognize here.
        ChargeSession kept;
        kept.setConnectorId(1);
        // As the session manager gives back a tag saved by a hard reset.
        kept.setTag(
            std::make_shared<IdToken>(QStringLiteral("0xC3B2A104"), IdToken::Type::ISO14443));
        kept.tag()->setEvseId(1);
        m_fx.services.kept.insert(1, kept);
    } else if (keptAge >= 0) {
        ChargeSession kept;
        kept.start(Energy(0), Energy(0));
        kept.setConnectorId(1);
        kept.setTag(token(QStringLiteral("KEPT0001")));
        kept.stop(Energy(100), StopReason::HardReset);
        // Set after stop(), so that the row's age counts and not the moment of the call. With a
        // keptAge of 400 the session ended 400 seconds ago.
        kept.setStopTime(QDateTime::currentDateTimeUtc().addSecs(-keptAge));
        m_fx.services.kept.insert(1, kept);
    }
    if (reserved)
        QVERIFY(outlet->reserveNow(3, QStringLiteral("RESERVED"),
                                   QDateTime::currentDateTimeUtc().addSecs(600), QString()));
    // Set beforehand in every row so that its removal can be checked: plugging in ends this
    // limitation even when the outlet is not authorized.
    outlet->setAssignmentLimitation(SUSPENDED_EVDISCONNECTED);
    QVERIFY(m_fx.clearDaemonCalls());
    MessageLog log;

    _plugIn(1);

    QCOMPARE(m_fx.daemonCalls(),
             authorized ? QStringList{QStringLiteral("AuthorizeOutlet(1)")} : QStringList());
    QCOMPARE(outlet->authorizedTag()->toString(), stored);
    // An exact list: the kept session is asked for once and for this outlet, or not at all.
    QCOMPARE(m_fx.services.takenPorts, taken ? QList<int>{1} : QList<int>());
    // The severity differs between the messages and is not part of the table, so any of the three
    // is accepted.
    QVERIFY2(log.contains(QtDebugMsg, logged) || log.contains(QtInfoMsg, logged) ||
                 log.contains(QtWarningMsg, logged),
             qPrintable(logged));
    QVERIFY(!outlet->hasLimitation(SUSPENDED_EVDISCONNECTED));
    if (keptAge == -2) {
        // The handler checks the saved tag as if the reader had read it again.
        QCOMPARE(m_fx.backend.authorizedTokens.size(), 1);
        // The saved "0xC3B2A104" must reach the backend as "C3B2A104", without the prefix.
        QCOMPARE(m_fx.backend.authorizedTokens.first()->toString(), QStringLiteral("C3B2A104"));
    }
    // The other outlet's vehicle is not this outlet's business.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("_handleEvConnected Not my port")));
}

// The uptime decides about the resume window, so setting the system time must not move it.
void TestOutletAuthorization::uptimeIgnoresClockChanges()
{
    // The real services and not the fixture's, whose uptime is set by hand.
    StationServices plain;
    const qint64 before = plain.programUptimeSeconds();
    BackwardClock clock;
    // The installed pointer refers to a local object. It is replaced by null before the checks,
    // since a failing check returns at once and would leave it installed.
    SystemClock::install(&clock);
    const qint64 after = plain.programUptimeSeconds();
    SystemClock::install(nullptr);
    QVERIFY(after >= before);
    // The upper limit catches a jump forward; five seconds leave room for a slow machine.
    QVERIFY(after < before + 5);
}

// Available, Connected and Finished accept a remote start. Authorized, Faulty and ActiveCharging
// refuse it, as does a reservation for another tag.
void TestOutletAuthorization::remoteStart_data()
{
    QTest::addColumn<ChargeState>("state");
    QTest::addColumn<QString>("idTag");
    QTest::addColumn<QString>("reservation");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("logged");

    const QString plain = QStringLiteral("RemoteStart on available outlet");
    const QString unavailable = QStringLiteral("RemoteStart on unavailable outlet");
    QTest::newRow("available") << ChargeState::Available << "AB12CD34"
                               << "" << true << plain;
    QTest::newRow("connected") << ChargeState::Connected << "AB12CD34"
                               << "" << true << plain;
    QTest::newRow("finished") << ChargeState::Finished << "AB12CD34"
                              << "" << true << plain;
    // A tag text with this prefix is accepted in the same way but logged as an ad-hoc payment.
    QTest::newRow("ad-hoc payment")
        << ChargeState::Available << "PID:77aa"
        << "" << true << "RemoteStart on available outlet, using ad-hoc payment";
    QTest::newRow("authorized") << ChargeState::Authorized << "AB12CD34"
                                << "" << false << unavailable;
    QTest::newRow("faulty") << ChargeState::Faulty << "AB12CD34"
                            << "" << false << unavailable;
    QTest::newRow("charging") << ChargeState::ActiveCharging << "AB12CD34"
                              << "" << false << unavailable;
    // A matching reservation does not stand in the way, and the comparison ignores case:
    // "AB12CD34" against "ab12cd34".
    QTest::newRow("reserved for it") << ChargeState::Available << "AB12CD34"
                                     << "ab12cd34" << true << plain;
    QTest::newRow("reserved for another tag")
        << ChargeState::Available << "AB12CD34"
        << "RESERVED" << false << "Outlet is reserved by other tag:";
}

void TestOutletAuthorization::remoteStart()
{
    QFETCH(ChargeState, state);
    QFETCH(QString, idTag);
    QFETCH(QString, reservation);
    QFETCH(bool, taken);
    QFETCH(QString, logged);

    QVERIFY(m_fx.build(mainIni(1)));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    if (!reservation.isEmpty())
        QVERIFY(outlet->reserveNow(2, reservation, QDateTime::currentDateTimeUtc().addSecs(600),
                                   QString()));
    outlet->setChargeState(state);
    QVERIFY(m_fx.clearDaemonCalls());
    MessageLog log;

    // The answer to the caller must agree with what happens: true goes with one authorization and
    // a stored tag, false with neither.
    QCOMPARE(outlet->remoteStart(idTag), taken);
    QVERIFY2(log.contains(QtInfoMsg, logged), qPrintable(logged));
    QCOMPARE(m_fx.daemonCalls(),
             taken ? QStringList{QStringLiteral("AuthorizeOutlet(1)")} : QStringList());
    if (taken) {
        // The expected text goes through IdToken as well, so both sides have the same notation
        // whatever IdToken does to it.
        QCOMPARE(outlet->authorizedTag()->toString(), IdToken(idTag).toString());
        // The source tells the tag from one shown at a reader.
        QCOMPARE(outlet->authorizedTag()->authorizationSource(),
                 IdToken::AuthorizationSource::RemoteStart);
    } else {
        QVERIFY(!outlet->authorizedTag()->isValid());
    }
}

// Which tag a session gets when the vehicle starts to charge: the one authorized before, the open
// tag in open mode, or no session at all in normal mode without an authorization.
void TestOutletAuthorization::sessionTag_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("remoteTag"); // empty: the session starts without a tag
    // Empty: no session may come about.
    QTest::addColumn<QString>("sessionTag");
    QTest::addColumn<QString>("logged");
    QTest::newRow("an authorized tag") << 1 << "AB12CD34"
                                       << "AB12CD34"
                                       << "";
    // A vehicle charging that nobody authorized (one an earlier run let charge): no session
    // under the open tag, and its authorization withdrawn.
    QTest::newRow("normal mode without tag")
        << 1 << ""
        << ""
        << "Vehicle charging without an authorization of this run";
    QTest::newRow("open mode without tag") << 0 << ""
                                           << "OPEN0001"
                                           << "Setting OpenTag in AuthMode Open: \"OPEN0001\"";
}

void TestOutletAuthorization::sessionTag()
{
    QFETCH(int, mode);
    QFETCH(QString, remoteTag);
    QFETCH(QString, sessionTag);
    QFETCH(QString, logged);

    // The text of mainIni ends in another section, so the open tag needs an [outlet] header of its
    // own.
    QVERIFY(m_fx.build(mainIni(mode) + "[outlet]\n1\\opentag=OPEN0001\n"));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    if (!remoteTag.isEmpty())
        QVERIFY(outlet->remoteStart(remoteTag));
    MessageLog log;
    // Drops the remote start's authorization, so that the calls below stem from the start of
    // charging.
    QVERIFY(m_fx.clearDaemonCalls());
    outlet->setChargeState(ChargeState::ActiveCharging);
    // Without an authorization in normal mode the outlet must refuse the session, warn and
    // withdraw. The calls are searched rather than compared as a whole, so further calls do not
    // matter.
    if (sessionTag.isEmpty()) {
        QVERIFY(!outlet->session()->isValid());
        QVERIFY(log.contains(QtWarningMsg, logged));
        QVERIFY(m_fx.daemonCalls().contains(QStringLiteral("DeAuthorizeOutlet(1)")));
        return;
    }
    const std::shared_ptr<IdToken> tag = outlet->session()->tag();
    QCOMPARE(tag->toString(), sessionTag);
    QCOMPARE(outlet->session()->connectorId(), 1);
    if (remoteTag.isEmpty()) {
        QCOMPARE(tag->authorizationSource(), IdToken::AuthorizationSource::OpenTag);
        QVERIFY(log.contains(mode == 1 ? QtWarningMsg : QtInfoMsg, logged));
        // The open tag is the session's alone.
        QVERIFY(!outlet->authorizedTag()->isValid());
    } else {
        // The same object, not just an equal text: the session takes over the tag that authorized
        // the outlet.
        QCOMPARE(tag, outlet->authorizedTag());
    }

    // The central system's answer replaces the tag of a running session only.
    outlet->session()->start(Energy(0), Energy(0));
    // The session was started just before, so the new tag replaces the old one; this is logged as
    // critical.
    outlet->updateSessionTag(IdToken(QStringLiteral("CS000001")));
    QCOMPARE(outlet->session()->tag()->toString(), QStringLiteral("CS000001"));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("updateSessionTag is being updated to")));
    *outlet->session() = ChargeSession();
    // The session has just been replaced by an empty one, so the call has nothing to update and
    // leaves a warning.
    outlet->updateSessionTag(IdToken(QStringLiteral("CS000002")));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("updateSessionTag No session!")));
}

// What an outlet reports when the connection is lost and it could not authenticate anyone: an
// alarm, a temporary disablement or nothing, depending on two settings. The last two columns are
// the expected results.
void TestOutletAuthorization::authenticationAbility_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("general");
    QTest::addColumn<bool>("allowUnknown");
    QTest::addColumn<bool>("operative");
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<bool>("disabled");

    const QByteArray faulted = "FaultedWhenTxnStartNotPossible=true\n";
    const QByteArray unavailable = "UnavailableWhenTxnStartNotPossible=true\n";
    QTest::newRow("faulted") << 1 << faulted << false << true << false << true << false;
    QTest::newRow("unavailable") << 1 << unavailable << false << true << false << false << true;
    // With both settings on, the alarm is raised and the outlet is not disabled as well.
    QTest::newRow("faulted wins") << 1 << faulted + unavailable << false << true << false << true
                                  << false;
    QTest::newRow("neither") << 1 << QByteArray() << false << true << false << false << false;
    // With unknown tags allowed offline a session can still start, so there is nothing to report.
    QTest::newRow("unknown tags allowed offline")
        << 1 << faulted << true << true << false << false << false;
    // The open mode needs no tag, so the lost connection does not prevent a session.
    QTest::newRow("open mode") << 0 << faulted << false << true << false << false << false;
    // While a session runs, the outlet does not report that none can be started.
    QTest::newRow("a session runs") << 1 << faulted << false << true << true << false << false;
    // Unknown tags are allowed here, yet the alarm is raised, because the outlet itself is
    // inoperative. The setting marks 0 as operative and connector 1 as not.
    QTest::newRow("inoperative outlet") << 1 << faulted + "availability=0.Operative,1.Inoperative\n"
                                        << true << false << false << true << false;
}

// Takes the connection away, checks the report, brings the connection back and checks that nothing
// of it remains.
void TestOutletAuthorization::authenticationAbility()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, general);
    QFETCH(bool, allowUnknown);
    QFETCH(bool, operative);
    QFETCH(bool, session);
    QFETCH(bool, alarm);
    QFETCH(bool, disabled);

    QVERIFY(m_fx.build(mainIni(mode, general,
                               allowUnknown ? "AllowOfflineTxForUnknownId=true"
                                            : "AllowOfflineTxForUnknownId=false")));
    EmbeddedOutlet* outlet = m_fx.outlet(1);
    // Makes sure that the availability line was understood; otherwise the last row would test
    // something else.
    QCOMPARE(outlet->isOperative(), operative);
    if (session)
        outlet->session()->start(Energy(0), Energy(0));
    // The backend's status is changed before the outlet is told, so that both agree when the
    // outlet looks at it.
    m_fx.backend.setRegistrationStatus(Backend::Offline);
    MessageLog log;

    outlet->handleBackendStatusChanged(false);
    const QString raised = QStringLiteral("SetAlarmState(1, (36), true)");
    QCOMPARE(m_fx.daemonCalls(), alarm ? QStringList{raised} : QStringList());
    // The reasons are a set of bits; only the one for missing authentication is examined here.
    QCOMPARE((outlet->temporarilyDisabledReasons() &
              TemporaryDisableReason::SessionAuthenticationNotPossible) != 0,
             disabled);
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Backend status: Disconnected")));

    // The central system's return clears both.
    QVERIFY(m_fx.clearDaemonCalls());
    m_fx.backend.setRegistrationStatus(Backend::OnlineAccepted);
    outlet->handleBackendStatusChanged(true);
    // The alarm is cleared in every row, even where it had not been raised.
    QCOMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("SetAlarmState(1, (36), false)")});
    // Compared as a whole this time: no reason of any kind may be left.
    QCOMPARE(outlet->temporarilyDisabledReasons(), 0);
}

// Runs the tests with a QCoreApplication, which gives the event loop that the waits and bus
// signals need without a display. The moc file has to be included below because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestOutletAuthorization)
#include "tst_outletauthorization.moc"
