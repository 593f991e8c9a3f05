// DiagnosticsHandler against a PUT server on loopback, the system manager stand-in and a
// recording backend: where the archive goes and under which name, the statuses of each road,
// and what curl is given.

#include "busnames.h"
#include "childguard.h"
#include "dbusmanager.h"
#include "diagnosticshandler.h"
#include "messagelog.h"
#include "recordingbackend.h"
#include "standin.h"
#include "systemclock.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString Presets = QStringLiteral("org.vantrel.sim.Diagnostics");

// A clock that stands still at 2024-05-01 09:07 UTC, so that file names made from the present time
// can be compared whole, as in "since-boot-2024-05-01-09-07".
class SetClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return QDateTime(QDate(2024, 5, 1), QTime(9, 7), Qt::UTC);
    }
};

// A time on the day before SetClock's, so a name that wrongly used the present time would show:
// at(8, 30) has to appear as 2024-04-30-08-30.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 4, 30), QTime(hour, minute), Qt::UTC);
}
} // namespace

class TestDiagnosticsHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void uploads_data();
    void uploads();
    void assemblyFailures_data();
    void assemblyFailures();
    void onlyNetworkLocations();
    void retriesReachCurl();

private:
    QList<int> _statuses() const;
    QString _location(const QString& path) const;

    TestBus m_bus;
    StandIn m_sysManager{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    // The folder the PUT server stores into; uploads() looks for the archive here.
    QTemporaryDir m_stored;
    QProcess m_server;
    int m_port = 0;
    RecordingBackend m_backend;
    // Read through the station link at the time of use, so a test changes the identity by
    // assigning to this member, without setting the link again.
    QString m_identity = QStringLiteral("ST-1");
    SetClock m_clock;
};

void TestDiagnosticsHandler::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_sysManager.start(), qPrintable(m_sysManager.errorOutput()));
    // The stand-in writes the archive below its own root; the station reads it there too.
    qputenv("VT_ROOT", QFile::encodeName(m_sysManager.root()));
    QVERIFY(QDir().mkpath(m_sysManager.root() + QStringLiteral("/mnt/data/sw")));
    ChildGuard::guard(m_server);
    m_server.start(
        QStringLiteral("node"),
        {TestPaths::source(QStringLiteral("tests/stationd/services/diagnostics/putserver.js")),
         m_stored.path()});
    QVERIFY(m_server.waitForStarted(5000));
    // The server announces its port in its first line of output; waiting for a whole line keeps
    // readLine() from returning half a number.
    QVERIFY(QTest::qWaitFor([this] { return m_server.canReadLine(); }, 10000));
    // Takes what follows the first blank, so a line like "word 40123" gives 40123. Text that is no
    // number gives 0, which the next check refuses.
    m_port =
        QString::fromLatin1(m_server.readLine()).section(QLatin1Char(' '), 1).trimmed().toInt();
    QVERIFY(m_port > 0);
    SystemClock::install(&m_clock);
    // The handler is a single shared instance, and these lambdas capture this test object;
    // cleanupTestCase() takes the link away again.
    DiagnosticsHandler::instance().setStationLink({[this] { return m_identity; },
                                                   [this]() -> Backend* {
                                                       return &m_backend;
                                                   }});
}

void TestDiagnosticsHandler::init()
{
    m_backend.clear();
    m_identity = QStringLiteral("ST-1");
    DiagnosticsHandler& handler = DiagnosticsHandler::instance();
    handler.resetRequest();
    handler.setStopTime(QDateTime());
    // assemblyFailures() sets other answers, so the one that lets the assembly succeed is put back
    // each time.
    QVERIFY(succeeded(m_sysManager.control().SetProperty(SysManagerPaths::System, Presets,
                                                         QStringLiteral("Answer"),
                                                         QDBusVariant(QStringLiteral("true")))));
    QVERIFY(succeeded(m_sysManager.control().ClearCalls()));
    // A request still running from the test before would show here, not as a puzzling status later
    // on.
    QCOMPARE(handler.state(), DiagnosticsHandler::Idle);
}

void TestDiagnosticsHandler::cleanupTestCase()
{
    DiagnosticsHandler::instance().setStationLink({});
    // The installed clock is a member of this object, so it is taken out before the object goes.
    SystemClock::install(nullptr);
    m_server.kill();
    m_server.waitForFinished(2000);
}

// Turns the recorded calls into their numbers in the order they were made:
// "notifyDiagnosticsStatus 1" followed by "notifyDiagnosticsStatus 2" gives {1, 2}.
QList<int> TestDiagnosticsHandler::_statuses() const
{
    QList<int> statuses;
    for (const QString& call :
         m_backend.callsStartingWith(QStringLiteral("notifyDiagnosticsStatus ")))
        statuses << call.section(QLatin1Char(' '), 1).toInt();
    return statuses;
}

QString TestDiagnosticsHandler::_location(const QString& path) const
{
    // The path brings its own leading slash, so none stands between the port and %2.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void TestDiagnosticsHandler::uploads_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("stop");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // A null QDateTime means that the limit is not set. With neither limit the name carries the
    // clock's time after "since-boot".
    QTest::newRow("since boot") << "ST-1" << QDateTime() << QDateTime() << "/in"
                                << "diagnostics-for-ST-1-since-boot-2024-05-01-09-07.tgz";
    // The slash at the end must not change the target: uploads() looks for the file in the same
    // "in" folder as for "/in".
    QTest::newRow("trailing slash, until only")
        << "ST-1" << QDateTime() << at(8, 30) << "/in/"
        << "diagnostics-for-ST-1-until-2024-04-30-08-30.tgz";
    QTest::newRow("since and until") << "ST-1" << at(6, 0) << at(8, 30) << "/in"
                                     << "diagnostics-for-ST-1-since-2024-04-30-06-00-until-2024-"
                                        "04-30-08-30.tgz";
    // The identity can neither leave the folder nor end the URL's path.
    QTest::newRow("unsafe identity") << "a/../b#c" << QDateTime() << QDateTime() << "/in"
                                     << "diagnostics-for-a_.._b_c-since-boot-2024-05-01-09-07.tgz";
}

void TestDiagnosticsHandler::uploads()
{
    QFETCH(QString, identity);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, stop);
    QFETCH(QString, path);
    QFETCH(QString, name);
    m_identity = identity;
    DiagnosticsHandler& handler = DiagnosticsHandler::instance();
    handler.setStartTime(start);
    handler.setStopTime(stop);
    handler.handleDiagRequest(_location(path));
    // Name and state are compared as soon as the call returns: the name is settled when the
    // request is taken, while the archive is still being assembled.
    QCOMPARE(handler.fileName(), name);
    QCOMPARE(handler.state(), DiagnosticsHandler::Assembling);
    // A good upload reports 1 and then 2. Comparing the whole list also catches a status that is
    // sent twice or out of order.
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 2}), 10000);
    const QString stored = m_stored.filePath(QStringLiteral("in/") + name);
    QVERIFY2(QFile::exists(stored), qPrintable(stored));
    QVERIFY(QFile(stored).size() > 0);
    // The station's own copy has to be gone once the upload is done.
    QVERIFY(!QFile::exists(m_sysManager.root() + QStringLiteral("/mnt/data/sw/") + name));
    QCOMPARE(handler.state(), DiagnosticsHandler::Idle);
}

void TestDiagnosticsHandler::assemblyFailures_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("late");
    QTest::addColumn<QString>("critical");
    // Each row fails in the assembly, before any upload: the answer is false, the answer is true
    // but no archive was written, or no answer comes in time.
    QTest::newRow("false") << "false" << false << "Assembling failed";
    QTest::newRow("true without a file") << "nofile" << false << "Diagnostics file does not exist";
    QTest::newRow("late") << "true" << true << "Dbus Error";
}

void TestDiagnosticsHandler::assemblyFailures()
{
    QFETCH(QString, answer);
    QFETCH(bool, late);
    QFETCH(QString, critical);
    QVERIFY(succeeded(m_sysManager.control().SetProperty(
        SysManagerPaths::System, Presets, QStringLiteral("Answer"), QDBusVariant(answer))));
    if (late) {
        DiagnosticsHandler::setAssemblyWait(300ms);
        QVERIFY(succeeded(m_sysManager.control().SetHung(true)));
    }
    // Created before the request, so that it is there when the critical message is written.
    MessageLog log;
    DiagnosticsHandler::instance().handleDiagRequest(_location(QStringLiteral("/in")));
    // A lone 3, without the 1 that comes first when an upload is tried.
    QTRY_COMPARE(_statuses(), QList<int>{3});
    QVERIFY(log.contains(QtCriticalMsg, critical));
    if (late) {
        QVERIFY(succeeded(m_sysManager.control().SetHung(false)));
        DiagnosticsHandler::setAssemblyWait(0ms);
    }
    QCOMPARE(DiagnosticsHandler::instance().state(), DiagnosticsHandler::Idle);
}

// A 500 from the server, and a location that is no network one, which is never assembled.
void TestDiagnosticsHandler::onlyNetworkLocations()
{
    DiagnosticsHandler& handler = DiagnosticsHandler::instance();
    handler.handleDiagRequest(_location(QStringLiteral("/fail")));
    // Here the assembly succeeds and the upload is refused, so 1 comes before the 3.
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 3}), 10000);

    // Both records are emptied, so that the statuses and the assembly call of the first request
    // are not counted for the second.
    m_backend.clear();
    QVERIFY(succeeded(m_sysManager.control().ClearCalls()));
    handler.handleDiagRequest(QStringLiteral("file:///etc"));
    // Compared without waiting: the refusal is reported before handleDiagRequest() returns.
    QCOMPARE(_statuses(), QList<int>{3});
    QTest::qWait(200);
    QDBusPendingReply<QStringList> calls = m_sysManager.control().Calls();
    calls.waitForFinished();
    QVERIFY(calls.value().filter(QStringLiteral("AssembleDiagnostics")).isEmpty());
}

// After resetRequest with nothing set, curl gets 0 and 0; the password is neither on its
// command line nor in any log line.
void TestDiagnosticsHandler::retriesReachCurl()
{
    MessageLog log;
    const QString secret = QStringLiteral("pw-8831");
    // The password travels in the user part of the URL, and the upload still has to succeed with
    // it.
    DiagnosticsHandler::instance().handleDiagRequest(
        QStringLiteral("http://user:%1@127.0.0.1:%2/in").arg(secret).arg(m_port));
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 2}), 10000);
    // The options are read from the handler's debug output, not from the curl process itself.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("--retry 0 --retry-delay 0 --silent")));
    // Goes through the messages of all levels, since the location could slip into any of them; a
    // failure prints the message concerned.
    for (const MessageLog::Entry& entry : log.entries())
        QVERIFY2(!entry.text.contains(secret), qPrintable(entry.text));
}

QTEST_GUILESS_MAIN(TestDiagnosticsHandler)
#include "tst_diagnosticshandler.moc"
