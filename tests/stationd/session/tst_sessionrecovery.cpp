// The session manager after a restart: sessions left open are closed as power losses (with the
// signed meter data when the station has it), tags saved by a hard reset and closed sessions
// are offered to the outlets, and sessions recorded on an unset clock are shifted once it is set.

#include "sessionfixture.h"
#include "sessionstationlink.h"
#include "systemclock.h"

#include "messagelog.h"
#include "testbus.h"

#include <QHash>
#include <QSet>
#include <QTest>

namespace {
// Runs a session manager against a fake clock, a fake station and the fixture's recording backend,
// and checks which rows, log lines and backend calls result. Each test gets a new fixture, puts
// rows or tags in place, then starts the manager and mostly calls its set-up by hand, because what
// is stored before the start counts as left over from an earlier run. Retries and clock checks run
// on the event loop, so the tests poll for them. The log is captured from the point where a test
// creates it, and the counts of its lines stand for the number of attempts.
class FixedClock : public SystemClock {
public:
    QDateTime currentUtc() const override { return now; }
    // Stands still until a test assigns it, so a time difference computed from it is exact.
    QDateTime now = SessionFixture::at(12);
};

// Outlets with and without signed-meter sessions.
class FakeStation : public SessionStationLink {
public:
    bool hasOutlet(int port) const override { return outlets.contains(port); }
    // Three answers matter to the tests: no value when the port has no meter session, an empty
    // string when the session exists but its data is not there yet, and a text once the data has
    // arrived.
    std::optional<QString> meterSessionOcmf(int port) const override
    {
        if (!meterData.contains(port))
            return std::nullopt;
        return meterData.value(port);
    }
    void handleTimeChanged() override { ++timeChanges; }

    QSet<int> outlets;
    QHash<int, QString> meterData;
    int timeChanges = 0;
};

// Counts entries of exactly this type that contain the part; each match adds true as 1. Tests use
// it where a message must appear an exact number of times, which a plain contains would not show.
int count(const MessageLog& log, QtMsgType type, const QString& part)
{
    int found = 0;
    for (const MessageLog::Entry& entry : log.entries())
        found += entry.type == type && entry.text.contains(part);
    return found;
}
} // namespace

class TestSessionRecovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bus.start()); }
    void init();
    void cleanup();

    void emptyTable();
    void abandonedSessionsClosedAtOnce();
    void failedCloseIsRetried();
    void signedDataClose_data();
    void signedDataClose();
    void restartSessions();
    void clockSetDuringRun();
    void backendTimeChange_data();
    void backendTimeChange();

private:
    RecordingBackend& backend() { return m_f->backend; }
    // Looks the row up anew on each call, so a comparison sees what is stored now and not a copy
    // taken earlier.
    ChargeSession stored(int n) { return m_f->sessions->lookupSession(SessionFixture::uuid(n)); }
    // A session that starts and stops during this run.
    ChargeSession recordDuringRun(SessionManager& manager, int n, const QDateTime& start,
                                  const QDateTime& stop);

    TestBus m_bus;
    FixedClock m_clock;
    FakeStation m_station;
    std::unique_ptr<SessionFixture> m_f;
};

void TestSessionRecovery::init()
{
    // The clock is set and installed before the fixture is built, so code run by the fixture
    // already sees the fake time. Replacing the station drops the outlets, meter data and change
    // count of the previous test or data row.
    m_clock.now = SessionFixture::at(12);
    SystemClock::install(&m_clock);
    m_station = FakeStation();
    m_f = std::make_unique<SessionFixture>();
}

void TestSessionRecovery::cleanup()
{
    // The fixture goes first, while the fake clock is still installed; in the reverse order its
    // teardown would run without that clock.
    m_f.reset();
    SystemClock::install(nullptr);
}

ChargeSession TestSessionRecovery::recordDuringRun(SessionManager& manager, int n,
                                                   const QDateTime& start, const QDateTime& stop)
{
    ChargeSession session;
    session.setId(SessionFixture::uuid(n));
    session.setConnectorId(1);
    session.setStartTime(start);
    manager.registerStart(session);
    // An invalid stop time leaves the session registered as running. The returned copy keeps the
    // times as recorded, for comparison after a shift.
    if (stop.isValid()) {
        session.setStopTime(stop);
        manager.registerStop(session);
    }
    return session;
}

void TestSessionRecovery::emptyTable()
{
    SessionManager& manager = m_f->startManager();
    MessageLog log;
    manager.setup();
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("No active sessions were present at startup")));
    // The first trigger starts the export, not the start-up.
    QTest::qWait(100);
    QVERIFY(backend().calls.isEmpty());
    QVERIFY(!manager.takeRestartSession(1).tag()->isValid());
}

void TestSessionRecovery::abandonedSessionsClosedAtOnce()
{
    using F = SessionFixture;
    // The fourth argument is the transaction: 9 marks a reported start, 0 an unreported one. This
    // decides below whether the backend is first told of a stop or of a start.
    m_f->addSession(1, F::at(10), {}, 9, 1); // its start was reported
    m_f->addSession(2, F::at(11), {}, 0, 2);
    m_f->addSession(3, F::at(9), F::at(9, 30), 0, 1); // closed before: untouched
    // The daemon comes back three hours after the last update of the rows.
    m_clock.now = F::at(15);
    SessionManager& manager = m_f->startManager();
    // The mark is expected as soon as the manager is started, before its set-up runs, and on open
    // and closed rows alike.
    QVERIFY(stored(1).existedAtStartup());
    QVERIFY(stored(3).existedAtStartup());

    MessageLog log;
    manager.setup();
    QCOMPARE(count(log, QtInfoMsg, QStringLiteral("Closed abandoned session:")), 2);
    for (int n : {1, 2}) {
        const ChargeSession session = stored(n);
        QCOMPARE(session.stopReason(), StopReason::PowerLoss);
        // Stopped at the last update before the restart, not at the restart.
        QCOMPARE(session.stopTime(), F::at(12));
        QVERIFY(session.openChargeMeterRawData().isEmpty());
    }
    QCOMPARE(stored(3).stopTime(), F::at(9, 30));
    QCOMPARE(manager.takeRestartSession(1).id(), F::uuid(1));
    QCOMPARE(manager.takeRestartSession(2).id(), F::uuid(2));

    // The export starts at once: the reported session's stop, then the other's start.
    QCOMPARE(backend().calls, QStringList{QStringLiteral("stopTransaction")});
    QCOMPARE(backend().stoppedSessions.first().id(), F::uuid(1));
    QCOMPARE(backend().stoppedSessions.first().stopReason(), StopReason::PowerLoss);
    // The next call is expected only after this answer. Of the two unreported sessions, number 3,
    // started at 9:00, goes before number 2, started at 11:00.
    backend().answerStop(true);
    QTRY_COMPARE(backend().calls.size(), 2);
    QCOMPARE(backend().startedSessions.first().id(), F::uuid(3));
}

void TestSessionRecovery::failedCloseIsRetried()
{
    m_f->addSession(1, SessionFixture::at(10));
    SessionManager& manager = m_f->startManager();
    // The row is out of reach when the first run comes.
    const ChargeSession session = stored(1);
    // The copy above is taken first, so the same session can be put back later under the same id.
    m_f->sessions->removeSession(session.id());

    MessageLog log;
    manager.setup();
    QVERIFY(log.contains(QtWarningMsg,
                         QStringLiteral("Failed to close all abandoned sessions! Remaining: 1")));
    QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("Closed abandoned session:")));
    // A session that could not be closed is not offered to its outlet yet.
    QVERIFY(!manager.takeRestartSession(1).isValid());

    m_f->sessions->addSession(session);
    QTRY_VERIFY(log.contains(QtInfoMsg, QStringLiteral("Closed abandoned session:")));
    QCOMPARE(stored(1).stopReason(), StopReason::PowerLoss);
    QCOMPARE(manager.takeRestartSession(1).id(), session.id());
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral("All abandoned sessions closed")));
    // Checked after the final message, so a second close of the same row would be counted here.
    QCOMPARE(count(log, QtInfoMsg, QStringLiteral("Closed abandoned session:")), 1);
}

void TestSessionRecovery::signedDataClose_data()
{
    // With linked false the manager never gets a station link, and the expected message is the
    // same as for a missing outlet.
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("outlet");
    QTest::addColumn<bool>("meterSession");
    QTest::addColumn<QString>("message");
    QTest::newRow("data after the second run")
        << true << true << true << "meter session does not have OCMF data, connector";
    QTest::newRow("no meter session")
        << true << true << false << "no meter session exists for connector";
    QTest::newRow("no outlet") << true << false << false << "no outlet exists for connector";
    QTest::newRow("station not built")
        << false << false << false << "no outlet exists for connector";
}

void TestSessionRecovery::signedDataClose()
{
    QFETCH(bool, linked);
    QFETCH(bool, outlet);
    QFETCH(bool, meterSession);
    QFETCH(QString, message);
    SessionFixture::useSettings(SessionFixture::RetryMs, true);
    m_f->addSession(1, SessionFixture::at(10));
    if (outlet)
        m_station.outlets.insert(1);
    // An empty string makes the meter session exist without data, which is the case that can still
    // succeed on a later run.
    if (meterSession)
        m_station.meterData.insert(1, QString());
    SessionManager& manager = m_f->startManager();
    if (linked)
        manager.setStationLink(&m_station);

    MessageLog log;
    manager.setup();
    // The first run waits for the outlets to get their signed data.
    QVERIFY(!log.contains(QtCriticalMsg, message));
    if (meterSession) {
        // The runs go on while this waits: a later one than the second may come first.
        QTRY_VERIFY(count(log, QtCriticalMsg, message) >= 2);
        const int failed = count(log, QtCriticalMsg, message);
        // At least 2 and at most 5 failures may have passed; at 6 the manager gives up and data
        // arriving afterwards would no longer be used.
        QVERIFY2(failed < 6, qPrintable(QString::number(failed)));
        // No events are processed between taking the count and this insert, so no run can fail in
        // between and the count must stay the same afterwards.
        m_station.meterData.insert(1, QStringLiteral("OCMF|{}|{}"));
        QTRY_VERIFY(
            log.contains(QtInfoMsg, QStringLiteral("Closed abandoned session (with OCMF data):")));
        QCOMPARE(count(log, QtCriticalMsg, message), failed);
        QCOMPARE(stored(1).stopReason(), StopReason::PowerLoss);
        QCOMPARE(stored(1).openChargeMeterRawData(), QStringLiteral("OCMF|{}|{}"));
        QCOMPARE(manager.takeRestartSession(1).openChargeMeterRawData(),
                 QStringLiteral("OCMF|{}|{}"));
        return;
    }
    QTRY_VERIFY(count(log, QtCriticalMsg, message) >= 2);
    // The sixth failing run gives up; the row stays open and its start is reported.
    QTRY_VERIFY(log.contains(QtCriticalMsg, QStringLiteral("Failed to close all abandoned sessions "
                                                           "after 6 attempts. Giving up and "
                                                           "starting export regardless")));
    QCOMPARE(count(log, QtCriticalMsg, message), 6);
    // Six failed attempts give five warnings that announce a retry, plus the one critical message
    // that ends them.
    QCOMPARE(count(log, QtWarningMsg, QStringLiteral("Failed to close all abandoned sessions!")),
             5);
    QVERIFY(!stored(1).stopTime().isValid());
    QCOMPARE(backend().calls, QStringList{QStringLiteral("startTransaction")});
    QVERIFY(!manager.takeRestartSession(1).isValid());
}

void TestSessionRecovery::restartSessions()
{
    using F = SessionFixture;
    ChargeSession cut = m_f->addSession(1, F::at(9), F::at(10), 0, 2);
    m_f->tokens->persistValidTag(cut);
    // Only the saved tag remains of this session, as the row is removed after the tag was taken
    // from it.
    m_f->sessions->removeSession(cut.id());
    m_f->addSession(2, F::at(10), {}, 0, 2); // left open on the same port
    SessionManager& manager = m_f->startManager();

    MessageLog log;
    manager.setup();
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Added: \"0x04A2B3C4\" on port 2")));
    // Set-up empties the stored tags once it has read them, so another restart would not offer
    // them again.
    QVERIFY(m_f->tokens->getPersistedTags().isEmpty());

    // The closed session first, once; then the saved tag, on every call.
    const ChargeSession closed = manager.takeRestartSession(2);
    QCOMPARE(closed.id(), F::uuid(2));
    QCOMPARE(closed.stopReason(), StopReason::PowerLoss);
    for (int call = 0; call < 2; ++call) {
        const ChargeSession tagOnly = manager.takeRestartSession(2);
        // The tag comes in a session that is itself not valid; only its connector and tag are
        // filled in. A caller has to look at the tag and not just at the validity of the session.
        QVERIFY(!tagOnly.isValid());
        QCOMPARE(tagOnly.connectorId(), 2);
        QCOMPARE(tagOnly.tag()->toString(), QStringLiteral("0X04A2B3C4"));
        QCOMPARE(tagOnly.tag()->evseId(), 2);
    }
    const ChargeSession none = manager.takeRestartSession(1);
    QCOMPARE(none.connectorId(), 0);
    QVERIFY(!none.tag()->isValid());
}

void TestSessionRecovery::clockSetDuringRun()
{
    using F = SessionFixture;
    const QDateTime unset(QDate(1970, 1, 1), QTime(0, 0, 30), Qt::UTC);
    m_clock.now = unset;
    // Ran from 00:00:05 to 00:00:10, while session 2 below runs from 00:00:40 to 00:01:40. All lie
    // in 1970, so only the run they belong to tells them apart.
    m_f->addSession(1, unset.addSecs(-25), unset.addSecs(-20)); // from before this run
    SessionManager& manager = m_f->startManager(false);
    manager.setStationLink(&m_station);
    const ChargeSession during = recordDuringRun(manager, 2, unset.addSecs(10), unset.addSecs(70));
    recordDuringRun(manager, 3, unset.addSecs(20), {}); // still running: its outlet corrects it

    // Checked again and again while the clock stays unset.
    MessageLog log;
    QTRY_VERIFY(count(log, QtDebugMsg, QStringLiteral("Checking for reasonable time")) >= 2);
    QCOMPARE(m_station.timeChanges, 0);

    m_clock.now = F::at(12);
    QTRY_COMPARE(m_station.timeChanges, 1);
    // The clock stood at 00:00:30 until it was set to 12:00:00, so session 2 moves from 00:00:40
    // to 12:00:10, and its stop from 00:01:40 to 12:01:10. The duration of 60 seconds is kept.
    const qint64 jump = unset.msecsTo(F::at(12));
    QCOMPARE(stored(2).startTime(), during.startTime().addMSecs(jump));
    QCOMPARE(stored(2).stopTime(), during.stopTime().addMSecs(jump));
    // Sessions 1 and 3 keep their times for different reasons: the first is from an earlier run,
    // the other is still open and left to the station, which was told of the change once.
    QCOMPARE(stored(1).startTime(), unset.addSecs(-25));
    QCOMPARE(stored(3).startTime(), unset.addSecs(20));

    // Once the clock is valid it is not checked again.
    const int checks = count(log, QtDebugMsg, QStringLiteral("Checking for reasonable time"));
    QTest::qWait(200);
    QCOMPARE(count(log, QtDebugMsg, QStringLiteral("Checking for reasonable time")), checks);
    QCOMPARE(m_station.timeChanges, 1);
}

void TestSessionRecovery::backendTimeChange_data()
{
    // In milliseconds: 3600000 is one hour. Only a positive change is expected to move a session.
    QTest::addColumn<qint64>("delta");
    QTest::addColumn<bool>("shifted");
    QTest::newRow("forward") << qint64(3600000) << true;
    QTest::newRow("none") << qint64(0) << false;
    QTest::newRow("backward") << qint64(-3600000) << false;
}

void TestSessionRecovery::backendTimeChange()
{
    QFETCH(qint64, delta);
    QFETCH(bool, shifted);
    backend().setRegistrationStatus(Backend::Offline);
    SessionManager& manager = m_f->startManager();
    const QDateTime unset(QDate(1970, 1, 1), QTime(0, 1, 0), Qt::UTC);
    const ChargeSession early = recordDuringRun(manager, 1, unset, unset.addSecs(60));
    const ChargeSession valid =
        recordDuringRun(manager, 2, SessionFixture::at(9), SessionFixture::at(10));

    // The rows are compared right after the signal without waiting, so the shift must be complete
    // when emit returns. Going forward, the early session moves from 00:01:00 to 01:01:00, while
    // the one with a valid date stays.
    emit backend().timeChanged(delta);
    QCOMPARE(stored(1).startTime(), early.startTime().addMSecs(shifted ? delta : 0));
    QCOMPARE(stored(1).stopTime(), early.stopTime().addMSecs(shifted ? delta : 0));
    QCOMPARE(stored(2).startTime(), valid.startTime());
}

// Provides an event loop without a GUI, which the timers and polling need. The moc include below
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSessionRecovery)
#include "tst_sessionrecovery.moc"
