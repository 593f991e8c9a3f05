// The one way wrapper calls wait and fail: error texts, statuses and log lines against the
// system manager stand-in made to answer with errors, late or with a wrong type, and a peer in
// the test for the answers no stand-in gives.

#include "busnames.h"
#include "dbuscall.h"
#include "dbusinstancemanager.h"
#include "dbustimings.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"
#include "webdbustestsupport.h"
#include "webtestsupport.h"

#include "comorvexsysteminterface.h"
#include "comorvextimeinterface.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// The generic error name. With a result expected its message reaches the client as "Error: ...",
// as resultErrors shows; without one the client gets only "DBus error", as callWithoutResult
// shows.
const QString Failed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
const QString TimeInterface = QStringLiteral("com.orvex.Time");
const QString SystemInterface = QStringLiteral("com.orvex.System");
const QString PeerName = QStringLiteral("org.vantrel.test.peer");
const QString WatchedName = QStringLiteral("org.vantrel.test.watched");

// Answers every call with an empty reply: a property read without value, a result missing.
class EmptyAnswers : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // A virtual object is handed the messages for its path whatever their interface or member, so
    // a Properties.Get arrives here too. The reply is well formed but carries no argument.
    // Returning true tells QtDBus that the message is dealt with; with false it would answer with
    // an error of its own, and propertyReads would land in the error branch instead of the empty
    // one.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        connection.send(message.createReply());
        return true;
    }
};

// The smallest wrapper: what the managers need of one.
struct TimeWrapper {
    TimeWrapper(const QString& service, const QString& path, const QDBusConnection& connection)
        : proxy(service, path, connection)
    {}
    // The proxy is a member and a QObject, destroyed right after this body on the same thread, so
    // the thread seen here is the one the proxy dies on. Anything but the application's thread is
    // counted.
    ~TimeWrapper()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++deletedOffMain;
    }
    ComOrvexTimeInterface proxy;
    // Atomic because the destructor may run on several caller threads at once, and static so that
    // the count outlives the wrappers. It is not reset between tests.
    static inline std::atomic<int> deletedOffMain{0};
};
} // namespace

class TestDBusCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void resultErrors_data();
    void resultErrors();
    void callWithoutResult_data();
    void callWithoutResult();
    void absentServiceFailsAtOnce();
    void propertyReads();
    void hungServiceEndsWithinBound();
    void simctlSetsAnswers();
    void manyCallersWhileTheServiceRestarts();

private:
    CallOutcome setTime();

    TestBus m_bus;
    StandIn m_sysManager{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    std::unique_ptr<LogCapture> m_log;
    // Not a usable connection yet: there is no bus to join until initTestCase has started m_bus,
    // and it is replaced there.
    QDBusConnection m_peer{QString()};
    EmptyAnswers m_empty;
};

void TestDBusCalls::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_sysManager.start(), qPrintable(m_sysManager.errorOutput()));
    // A connection with its own name, apart from the shared QDBusConnection::systemBus() that the
    // calls use, so caller and peer are two separate clients on the bus.
    m_peer = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("peer"));
    QVERIFY(m_peer.registerVirtualObject(QStringLiteral("/peer"), &m_empty));
    // The name is taken after the object is registered: whoever finds the name also finds /peer
    // behind it.
    QVERIFY(m_peer.registerService(PeerName));
    // The delays used by the tests depend on these bounds. The default call bound has to be longer
    // than the 200 ms row of resultErrors, far shorter than its 6000 ms row, and not below the 450
    // ms that hungServiceEndsWithinBound expects as a minimum.
    DBusTimings::set({500, 800, 1000});
}

void TestDBusCalls::init()
{
    // The old capture is dropped before the new one is made. With a plain assignment both would
    // exist for a moment, and the old one would be torn down after the new one was set up.
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
}

void TestDBusCalls::cleanup()
{
    m_sysManager.control()
        .ClearAnswer(SysManagerPaths::System, TimeInterface, QStringLiteral("SetTime"))
        .waitForFinished();
    m_sysManager.control()
        .ClearAnswer(SysManagerPaths::System, SystemInterface, QStringLiteral("SyncFileSystem"))
        .waitForFinished();
    // Needed even if hungServiceEndsWithinBound stops early at a failed check; otherwise later
    // calls would run into their bound.
    m_sysManager.control().SetHung(false).waitForFinished();
    m_log.reset();
}

CallOutcome TestDBusCalls::setTime()
{
    return runOffMain([] {
        ComOrvexTimeInterface time(BusNames::SysManager, SysManagerPaths::System,
                                   QDBusConnection::systemBus());
        // No manager is involved here, so the bound is set by hand. Without it the proxy would
        // wait for the D-Bus default of about 25 seconds, and the tests that demand an end within
        // 3000 ms would fail.
        time.setTimeout(DBusTimings::current().defaultCallMs);
        return QVariant(handleDbusError<bool>(time, time.SetTime(QStringLiteral("2026-01-01"))));
    });
}

// An empty text column means that the call must succeed. An empty logged column means only that
// the exact line is not compared; a failing row still has to log exactly one line.
void TestDBusCalls::resultErrors_data()
{
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<uint>("delayMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    QTest::newRow("failed gives its message")
        << Failed << "clock is locked" << QVariantList() << 0u << "Error: clock is locked"
        << "<3>[handleDbusError] Dbus internal error: clock is locked";
    // A write refused for want of space says so, as the web's own writes do.
    QTest::newRow("disk full") << StationCoreErrors::DiskFull
                               << "The disk is full: HostName was not stored" << QVariantList()
                               << 0u << "The disk is full: HostName was not stored"
                               << "<3>[handleDbusError] The disk is full: HostName was not stored";
    // Only the generic error's message is passed on to the client; other error names are hidden
    // behind "DBus error" while the log keeps "not you".
    QTest::newRow("another error") << "org.freedesktop.DBus.Error.AccessDenied"
                                   << "not you" << QVariantList() << 0u << "DBus error"
                                   << "<3>[handleDbusError] Dbus internal error: not you";
    // The reply arrives without an error but holds a string where handleDbusError<bool> wants a
    // bool. The logged message is then not one the test has set, so the column stays empty and
    // just the line's beginning is checked.
    QTest::newRow("wrong signature")
        << ""
        << "" << QVariantList{QStringLiteral("yes")} << 0u << "DBus error"
        << "";
    QTest::newRow("no value") << ""
                              << "" << QVariantList() << 0u << "DBus error"
                              << "";
    QTest::newRow("late within bound") << ""
                                       << "" << QVariantList{true} << 200u << ""
                                       << "";
    // A peer that does not answer in time is named, apart from the errors it answers with.
    QTest::newRow("past the bound")
        << ""
        << "" << QVariantList{true} << 6000u << "No answer from the system manager"
        << "<3>[handleDbusError] No answer from the system manager";
}

void TestDBusCalls::resultErrors()
{
    QFETCH(QString, errorName);
    QFETCH(QString, message);
    QFETCH(QVariantList, values);
    QFETCH(uint, delayMs);
    QFETCH(QString, text);
    QFETCH(QString, logged);
    // The preset must be confirmed before the call goes out, or SetTime could still get the normal
    // answer.
    QVERIFY(succeeded(m_sysManager.control().SetAnswer(SysManagerPaths::System, TimeInterface,
                                                       QStringLiteral("SetTime"), errorName,
                                                       message, values, delayMs)));

    const CallOutcome outcome = setTime();
    if (text.isEmpty()) {
        QVERIFY2(!outcome.threw, outcome.text.c_str());
        QCOMPARE(outcome.value, QVariant(true));
        return;
    }
    QVERIFY(outcome.threw);
    const bool noAnswer = text.startsWith(QLatin1String("No answer"));
    const bool diskFull = errorName == StationCoreErrors::DiskFull;
    // An example for each case: the 6000 ms row starts with "No answer" and must give 503, the
    // DiskFull row gives 507, and AccessDenied, the wrong type and the missing value all give 500.
    QCOMPARE(outcome.status, noAnswer ? 503 : diskFull ? 507 : 500);
    QCOMPARE(QString::fromStdString(outcome.text), text);
    // Every failure is logged with the bus error's message, whatever the client is told.
    const QStringList lines = m_log->lines();
    QCOMPARE(lines.size(), 1);
    // Timeouts and a full disk are logged with their own text right after the function name,
    // without the "Dbus internal error" words, so the two are left out of this check.
    if (!noAnswer && !diskFull)
        QVERIFY(
            lines.first().startsWith(QLatin1String("<3>[handleDbusError] Dbus internal error: ")));
    if (!logged.isEmpty())
        QCOMPARE(lines.first(), logged);
    // The late but successful 200 ms row has returned above, so this concerns the 6000 ms row.
    // Ending before 3000 ms shows that the caller gave up at its bound and did not sit out the
    // answer.
    if (delayMs > 0)
        QVERIFY2(outcome.elapsedMs < 3000, qPrintable(QString::number(outcome.elapsedMs)));
}

void TestDBusCalls::callWithoutResult_data()
{
    // There is no message column: every row uses "disk busy", so the rows show for which error
    // name that text reaches the client.
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("fails");

    QTest::newRow("failed is never shown") << Failed << QVariantList() << true;
    QTest::newRow("disk full is shown") << StationCoreErrors::DiskFull << QVariantList() << true;
    QTest::newRow("plain reply") << "" << QVariantList() << false;
    // The form of handleDbusError without a result type does not look at the reply's arguments, so
    // an unexpected 7 is no error, while the typed form rejects a wrong type.
    QTest::newRow("value ignored") << "" << QVariantList{7} << false;
}

void TestDBusCalls::callWithoutResult()
{
    QFETCH(QString, errorName);
    QFETCH(QVariantList, values);
    QFETCH(bool, fails);
    QVERIFY(succeeded(m_sysManager.control().SetAnswer(SysManagerPaths::System, SystemInterface,
                                                       QStringLiteral("SyncFileSystem"), errorName,
                                                       QStringLiteral("disk busy"), values, 0)));
    const CallOutcome outcome = runOffMain([] {
        ComOrvexSystemInterface system(BusNames::SysManager, SysManagerPaths::System,
                                       QDBusConnection::systemBus());
        handleDbusError(system, system.SyncFileSystem());
        // runOffMain wants a value back; an empty QVariant stands for a call that has none.
        return QVariant();
    });
    QCOMPARE(outcome.threw, fails);
    if (fails && errorName == StationCoreErrors::DiskFull) {
        QCOMPARE(outcome.status, 507);
        QCOMPARE(outcome.text, std::string("disk busy"));
    } else if (fails) {
        QCOMPARE(outcome.status, 500);
        QCOMPARE(outcome.text, std::string("DBus error"));
        QCOMPARE(m_log->lines(),
                 QStringList{"<3>[handleDbusError] Dbus internal error: disk busy"});
    }
}

void TestDBusCalls::absentServiceFailsAtOnce()
{
    const CallOutcome outcome = runOffMain([] {
        // No timeout is set on this proxy, so a call that really waited would take the long D-Bus
        // default. The 3000 ms limit below therefore shows that the missing name is reported by
        // the bus at once. The client's text uses the bus name itself, unlike the "the system
        // manager" of the known service.
        ComOrvexTimeInterface time(QStringLiteral("org.vantrel.test.absent"),
                                   SysManagerPaths::System, QDBusConnection::systemBus());
        return QVariant(handleDbusError<bool>(time, time.SetTime(QString())));
    });
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.status, 503);
    QCOMPARE(outcome.text, std::string("No answer from org.vantrel.test.absent"));
    QVERIFY2(outcome.elapsedMs < 3000, qPrintable(QString::number(outcome.elapsedMs)));
    // value(0) yields an empty string if nothing was logged, so the check fails there instead of
    // reading past the end of the list.
    QVERIFY(m_log->lines().value(0).contains(QLatin1String("org.vantrel.test.absent")));
}

void TestDBusCalls::propertyReads()
{
    const auto read = [](const QString& service, const QString& path, const QString& name) {
        // The names are copied into the inner lambda, since it runs on another thread. The
        // parameter order differs from the proxies above: interface first, then path, then
        // service.
        return runOffMain([=] {
            DBusPropertyInterface properties(SystemInterface, path, service,
                                             QDBusConnection::systemBus());
            return readDbusProperty(properties, name);
        });
    };
    CallOutcome outcome =
        read(BusNames::SysManager, SysManagerPaths::System, QStringLiteral("ProductionTestMode"));
    QVERIFY2(!outcome.threw, outcome.text.c_str());
    QCOMPARE(outcome.value, QVariant(false));
    QVERIFY(m_log->lines().isEmpty());

    outcome = read(BusNames::SysManager, SysManagerPaths::System, QStringLiteral("NoSuchThing"));
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.status, 500);
    QCOMPARE(outcome.text, std::string("DBus error"));
    // Only the start of the error name and the " : " before the message are fixed. Which D-Bus
    // error the service picks for an unknown property is left open.
    const QString line = m_log->lines().value(0);
    QVERIFY2(line.startsWith(QLatin1String("<3>[readDbusProperty] Dbus error: org.freedesktop."
                                           "DBus.Error.")) &&
                 line.contains(QLatin1String(" : ")),
             qPrintable(line));

    // A fresh capture, or the line logged for NoSuchThing would still be counted in the check that
    // the next read logs nothing.
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
    // The peer sends a valid reply without a value. That is not a bus error, so it gets its own
    // text and leaves no log line.
    outcome = read(PeerName, QStringLiteral("/peer"), QStringLiteral("Anything"));
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.text, std::string("DBus error, no property read"));
    QVERIFY(m_log->lines().isEmpty());
}

void TestDBusCalls::hungServiceEndsWithinBound()
{
    // This manager waits for a name nobody owns yet. It serves as a probe: it can become available
    // only if the main loop goes on delivering bus signals while the other call hangs.
    DBusInstanceManager<TimeWrapper> watched;
    watched.init(WatchedName, QStringLiteral("/"));
    QVERIFY(!watched.isAvailable());
    QVERIFY(succeeded(m_sysManager.control().SetHung(true)));

    // The name is owned through a separate connection, so its appearance reaches the watcher as a
    // signal from the bus.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("watched"));
    bool seenDuringWait = false;
    // registerService is invoked from the worker on an object of the main thread, so it is queued
    // there and runs only if the main loop turns. If the hanging SetTime blocked that loop, the
    // name would not appear and seenDuringWait would stay false.
    const CallOutcome outcome = runOffMain([&] {
        // The main loop answers the watcher meanwhile; this thread only waits.
        QMetaObject::invokeMethod(qApp, [&] { other.registerService(WatchedName); });
        QVariant value;
        try {
            ComOrvexTimeInterface time(BusNames::SysManager, SysManagerPaths::System,
                                       QDBusConnection::systemBus());
            time.setTimeout(DBusTimings::current().defaultCallMs);
            value = handleDbusError<bool>(time, time.SetTime(QString()));
        } catch (...) {
            // Sampled on the waiting thread the moment the call fails. A check after runOffMain
            // has returned could be met by a main loop that caught up only later, and would prove
            // nothing about the wait.
            seenDuringWait = watched.isAvailable();
            throw;
        }
        return value;
    });
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.status, 503);
    QCOMPARE(outcome.text, std::string("No answer from the system manager"));
    // The lower limit shows that the call really waited for its bound instead of failing at once
    // as for an absent service; the upper one shows that the bound held.
    QVERIFY2(outcome.elapsedMs >= 450 && outcome.elapsedMs < 3000,
             qPrintable(QString::number(outcome.elapsedMs)));
    QVERIFY(seenDuringWait);
    other.unregisterService(WatchedName);
    QDBusConnection::disconnectFromBus(QStringLiteral("watched"));
}

void TestDBusCalls::simctlSetsAnswers()
{
    const auto simctl = [this](const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
        process.setProcessEnvironment(environment);
        process.start(TestPaths::program(QStringLiteral("simctl")),
                      QStringList{QStringLiteral("answer"), SysManagerPaths::System, TimeInterface,
                                  QStringLiteral("SetTime")} +
                          arguments);
        // A program that does not start or does not finish gives -1, which matches none of the
        // exit codes expected below.
        return process.waitForFinished() ? process.exitCode() : -1;
    };
    QCOMPARE(simctl({QStringLiteral("error"), Failed, QStringLiteral("from simctl")}), 0);
    QCOMPARE(setTime().text, std::string("Error: from simctl"));
    // The late form takes a delay and then typed values: no delay here, and an int 4 where SetTime
    // must return a bool. The type mismatch gives the same text as the "wrong signature" row.
    QCOMPARE(simctl({QStringLiteral("late"), QStringLiteral("0"), QStringLiteral("i:4")}), 0);
    QCOMPARE(setTime().text, std::string("DBus error"));
    QCOMPARE(simctl({QStringLiteral("normal")}), 0);
    const CallOutcome normal = setTime();
    QVERIFY2(!normal.threw, normal.text.c_str());
    // "soon" is not a number for the delay, so the tool must refuse it with exit code 2.
    QCOMPARE(simctl({QStringLiteral("late"), QStringLiteral("soon")}), 2);
}

void TestDBusCalls::manyCallersWhileTheServiceRestarts()
{
    // Held by pointer so that it can be destroyed, with the wrapper it still holds, before the
    // deletions are counted at the end.
    auto manager = std::make_unique<DBusInstanceManager<TimeWrapper>>();
    manager->init(BusNames::SysManager, SysManagerPaths::System);
    QVERIFY(manager->isAvailable());
    // A weak pointer follows the first wrapper without keeping it alive; a shared one would stop
    // it from ever expiring.
    const std::weak_ptr<TimeWrapper> first = manager->getInstance();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            while (!stop) {
                // The wrapper is fetched anew in each round and released at its end. If the
                // manager has replaced it meanwhile, this thread may hold the last reference,
                // which is the case under test: the deletion must still happen on the main thread.
                std::shared_ptr<TimeWrapper> wrapper = manager->getInstance();
                try {
                    if (handleDbusError<bool>(wrapper->proxy, wrapper->proxy.SetTime(QString())))
                        ++answered;
                } catch (const HttpError&) {
                    // The name may be between owners.
                }
            }
        });
    }
    for (int restart = 0; restart < 10; ++restart) {
        // Each reclaim makes the name change owners while the eight threads are calling, so the
        // manager has to swap its wrapper under load.
        QVERIFY(succeeded(m_sysManager.control().ReclaimName()));
        // Turns the main loop so that the manager can hear of the owner change; a plain sleep
        // would hold those signals back.
        QTest::qWait(20);
    }
    stop = true;
    // The threads use manager, stop and answered by reference, so they must all have ended before
    // the manager is reset.
    for (std::thread& caller : callers)
        caller.join();
    QVERIFY(answered > 0);
    // Replaced wrappers let go on the callers' threads are deleted here, by the main loop.
    QTRY_VERIFY(first.expired());
    // Lets the manager's last wrapper go as well, so that the count below includes it.
    manager.reset();
    QCOMPARE(TimeWrapper::deletedOffMain.load(), 0);
}

// Creates a QCoreApplication without a GUI. The bus signals, the QTRY macros and the deferred
// deletions all need its event loop.
QTEST_GUILESS_MAIN(TestDBusCalls)
#include "tst_dbuscalls.moc"
