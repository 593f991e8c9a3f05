// FirmwareUpgrade against a file server on loopback, the system manager and indicator
// stand-ins and a recording backend: the statuses of every road, what reaches the installer,
// the retrieve date, the LEDs of a local image, and the reboot once the outlets are free.

#include "busnames.h"
#include "dbusmanager.h"
#include "firmwarefixture.h"
#include "firmwareupgrade.h"
#include "messagelog.h"
#include "recordingbackend.h"
#include "standin.h"
#include "stationpaths.h"
#include "systemclock.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {
const QString PerformUpgrade = QStringLiteral("com.orvex.Upgrade.PerformUpgrade(false)");

// Follows the real time until a test sets "now"; an invalid QDateTime switches back to real time.
class SetClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return now.isValid() ? now : SystemClock::currentUtc();
    }
    QDateTime now;
};
} // namespace

class TestFirmwareUpgrade : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void downloadAndInstall_data();
    void downloadAndInstall();
    void requestWhileRunningIsRefused();
    void resultAfterADelay();
    void noResultInTime();
    void pastRetrieveDateStartsAtOnce();
    void retrieveDateMonthAhead();
    void localImageShowsOnTheLeds();
    void shellCharactersRunNothing();
    void passwordStaysHidden();
    void rebootRequiredReadsTheFirstLine_data();
    void rebootRequiredReadsTheFirstLine();
    void rebootWaitsForFreeOutlets();
    void startRemovesOnlyPartialImages_data();
    void startRemovesOnlyPartialImages();

private:
    QList<int> _statuses() const;
    QStringList _calls(StandIn& standIn);
    QString _url(const QString& file, bool secure = false) const;
    QString _cache() const { return m_root.filePath(QStringLiteral("mnt/data/sw")); }
    // Looks at files only; a directory that does not exist counts as empty too.
    bool _cacheEmpty() const { return QDir(_cache()).entryList(QDir::Files).isEmpty(); }
    void _finishInstallation(int resultCode);

    TestBus m_bus;
    QTemporaryDir m_root;
    QTemporaryDir m_served;
    StandIn m_sysManager{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    StandIn m_leds{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
    FileServer m_http;
    FileServer m_https;
    RecordingBackend m_backend;
    SetClock m_clock;
};

void TestFirmwareUpgrade::initTestCase()
{
    // Comes first, since the image cache and the upgrade status file are looked for below this
    // root.
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    QVERIFY(m_bus.start());
    QVERIFY2(m_sysManager.start(), qPrintable(m_sysManager.errorOutput()));
    QVERIFY2(m_leds.start(), qPrintable(m_leds.errorOutput()));
    const QString meta = QStringLiteral(R"({"platform": "zev", "version": "2.4.1"})");
    QVERIFY(makePackages(m_served.path(),
                         QJsonObject{
                             {"good.bin", QJsonObject{{"meta", meta}}},
                             {"wrong.bin", QJsonObject{{"meta", meta}, {"digest", "wrong"}}},
                             {"empty.bin", QJsonObject{{"meta", meta}, {"digest", "empty"}}},
                             {"truncated.bin", QJsonObject{{"meta", meta}, {"cut", 12000}}},
                         }));
    // Writes server.pem, server.key and ca.pem into the root. The https server is started with the
    // first two; ca.pem is what a row hands to the client to make it accept that server.
    QVERIFY(makeCertificates(m_root.path()));
    QVERIFY(m_http.start(m_served.path()));
    QVERIFY(m_https.start(m_served.path(), m_root.filePath(QStringLiteral("server.pem")),
                          m_root.filePath(QStringLiteral("server.key"))));
    // Only the pointer is handed over; cleanupTestCase() takes it back.
    SystemClock::install(&m_clock);
    FirmwareUpgrade::Timings timings;
    timings.rebootCheck = 100ms;
    // The longest single wait for a retrieve date. A date further ahead is reached in several
    // waits, which retrieveDateMonthAhead() relies on.
    timings.longestStartWait = 1h;
    FirmwareUpgrade::setTimings(timings);
    FirmwareUpgrade::instance().setBackend(&m_backend);
}

void TestFirmwareUpgrade::init()
{
    m_backend.clear();
    m_clock.now = QDateTime();
    // A row that trusted the test CA must not pass it on: "https, unknown CA" runs right after
    // "https, test CA" and has to fail.
    qunsetenv("CURL_CA_BUNDLE");
    FirmwareUpgrade::instance().resetRequest();
    // Without this, _finishInstallation() would find the PerformUpgrade of an earlier row and send
    // its result before the present upgrade has asked for one.
    QVERIFY(succeeded(m_sysManager.control().ClearCalls()));
    QVERIFY(succeeded(m_leds.control().ClearCalls()));
    // Stops here if the test before left an upgrade running, since a new request would then be
    // refused.
    QCOMPARE(FirmwareUpgrade::instance().state(), FirmwareUpgrade::Idle);
}

void TestFirmwareUpgrade::cleanupTestCase()
{
    // The clock is a member of this object and must not stay installed once the object is gone.
    SystemClock::install(nullptr);
}

void TestFirmwareUpgrade::startRemovesOnlyPartialImages_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<bool>("kept");
    // A complete image has to survive a start of the station, because the installer may still be
    // reading it.
    QTest::newRow("whole image, perhaps being installed") << "good.bin" << true;
    QTest::newRow("cut short") << "truncated.bin" << false;
    QTest::newRow("nothing of it yet") << "" << false;
}

void TestFirmwareUpgrade::startRemovesOnlyPartialImages()
{
    QFETCH(QString, served);
    QFETCH(bool, kept);
    const QString image = StationPaths::firmwareImage();
    QVERIFY(QDir().mkpath(_cache()));
    // QFile::copy() does not overwrite an existing file, so a leftover image would make the copy
    // fail.
    QFile::remove(image);
    if (served.isEmpty()) {
        // The file object goes out of scope at the end of this branch, which closes the empty file
        // before removePartialImage() looks at it.
        QFile empty(image);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QFile::copy(m_served.filePath(served), image));
    }
    FirmwareUpgrade::removePartialImage();
    QCOMPARE(QFileInfo::exists(image), kept);
    QFile::remove(image);
}

QList<int> TestFirmwareUpgrade::_statuses() const
{
    QList<int> statuses;
    // Takes the number after the first space: "notifyFirmwareStatus 4" gives 4. The order of the
    // calls is kept, so comparing the list also checks the sequence and that no status is reported
    // twice.
    for (const QString& call : m_backend.callsStartingWith(QStringLiteral("notifyFirmwareStatus ")))
        statuses << call.section(QLatin1Char(' '), 1).toInt();
    return statuses;
}

QStringList TestFirmwareUpgrade::_calls(StandIn& standIn)
{
    QDBusPendingReply<QStringList> reply = standIn.control().Calls();
    reply.waitForFinished();
    return reply.value();
}

QString TestFirmwareUpgrade::_url(const QString& file, bool secure) const
{
    return QStringLiteral("%1://127.0.0.1:%2/%3")
        .arg(secure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(secure ? m_https.port() : m_http.port())
        .arg(file);
}

// Plays the installer's part: waits for the request, then sends the result as a string, 0 as "0".
// A check that fails in here leaves only this helper, not the calling test.
void TestFirmwareUpgrade::_finishInstallation(int resultCode)
{
    // The result must not be sent before the installation was asked for. The waiting runs the
    // event loop, which the download needs in order to proceed.
    QTRY_VERIFY_WITH_TIMEOUT(_calls(m_sysManager).contains(PerformUpgrade), 10000);
    QVERIFY(succeeded(m_sysManager.control().EmitSignal(
        SysManagerPaths::System, QStringLiteral("com.orvex.Upgrade"),
        QStringLiteral("PerformUpgradeResult"), {QString::number(resultCode)})));
}

void TestFirmwareUpgrade::downloadAndInstall_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<QList<int>>("statuses");
    // Every road begins with 1. A failed download ends with 3, a finished one goes on to 2. An
    // image that is then refused ends with 6 and never reaches 4, the Installing state; after 4
    // the result decides, 5 for code 0 and 6 for the other codes tried.
    const QList<int> installed{1, 2, 4, 5};
    const QList<int> installFailed{1, 2, 4, 6};
    const QList<int> refused{1, 2, 6};
    const QList<int> downloadFailed{1, 3};
    // The ports in these locations are known only once the servers run. Qt Test calls this
    // function after initTestCase(), so they do.
    QTest::newRow("installed") << _url("good.bin") << false << 0 << installed;
    QTest::newRow("installer says 1") << _url("good.bin") << false << 1 << installFailed;
    QTest::newRow("installer says -1") << _url("good.bin") << false << -1 << installFailed;
    // "http" occurs only in the scheme of this location, so nothing else is changed by the
    // replacement.
    QTest::newRow("upper-case scheme")
        << _url("good.bin").replace("http", "HTTP") << false << 0 << installed;
    QTest::newRow("not found") << _url("missing.bin") << false << 0 << downloadFailed;
    QTest::newRow("wrong digest") << _url("wrong.bin") << false << 0 << refused;
    QTest::newRow("empty digest") << _url("empty.bin") << false << 0 << refused;
    QTest::newRow("truncated") << _url("truncated.bin") << false << 0 << refused;
    QTest::newRow("https, test CA") << _url("good.bin", true) << true << 0 << installed;
    // The same file and server as the row above, only without the CA: the certificate alone makes
    // the download fail.
    QTest::newRow("https, unknown CA") << _url("good.bin", true) << false << 0 << downloadFailed;
}

void TestFirmwareUpgrade::downloadAndInstall()
{
    QFETCH(QString, url);
    QFETCH(bool, withCa);
    QFETCH(int, resultCode);
    QFETCH(QList<int>, statuses);
    // Set before the request, so that the curl process started for the download inherits it.
    if (withCa)
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(m_root.filePath(QStringLiteral("ca.pem"))));
    MessageLog log;
    FirmwareUpgrade::instance().upgradeFirmware(url);
    // Only these roads wait for a result. On the others PerformUpgrade is never called, and
    // waiting for it would run into the time-out.
    if (statuses.contains(FirmwareUpgrade::Installing))
        _finishInstallation(resultCode);
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), statuses, 10000);
    QCOMPARE(FirmwareUpgrade::instance().state(), FirmwareUpgrade::Idle);
    // A road that ends before the installation must not have called the installer, and must leave
    // no image behind in the cache.
    if (!statuses.contains(FirmwareUpgrade::Installing)) {
        QVERIFY(!_calls(m_sysManager).contains(PerformUpgrade));
        QVERIFY(_cacheEmpty());
    }
    if (statuses == QList<int>{1, 3})
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("FirmwareDownloadFailed: exitCode=")));
    if (url.endsWith(u"missing.bin"))
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("404")));
}

void TestFirmwareUpgrade::requestWhileRunningIsRefused()
{
    MessageLog log;
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    upgrade.upgradeFirmware(_url("good.bin"));
    // The second request is made only when the first is certain to be in the middle of its
    // installation.
    QTRY_VERIFY_WITH_TIMEOUT(_calls(m_sysManager).contains(PerformUpgrade), 10000);
    QCOMPARE(upgrade.state(), FirmwareUpgrade::Installing);
    // Names another file, which would bring further statuses if the request were accepted.
    upgrade.upgradeFirmware(_url("wrong.bin"));
    QVERIFY(log.contains(
        QtCriticalMsg, QStringLiteral("Aborting new firmware upgrade request due to an ongoing")));
    QCOMPARE(_statuses(), (QList<int>{1, 2, 4}));
    _finishInstallation(0);
    QTRY_COMPARE(_statuses(), (QList<int>{1, 2, 4, 5}));
    // Gives a wrongly queued second upgrade time to show itself; without the wait the last
    // comparison would only repeat the one before.
    QTest::qWait(300);
    QCOMPARE(_statuses(), (QList<int>{1, 2, 4, 5}));
}

// The stand-in ends the installation by itself, a while after the request.
void TestFirmwareUpgrade::resultAfterADelay()
{
    const QString presets = QStringLiteral("org.vantrel.sim.Upgrade");
    // The delay keeps the list at 1, 2, 4 long enough for the polling comparison below to see it
    // before the 5 is added.
    QVERIFY(succeeded(m_sysManager.control().SetProperty(
        SysManagerPaths::System, presets, QStringLiteral("DelayMs"), QDBusVariant(300))));
    QVERIFY(succeeded(m_sysManager.control().SetProperty(SysManagerPaths::System, presets,
                                                         QStringLiteral("Result"),
                                                         QDBusVariant(QStringLiteral("0")))));
    FirmwareUpgrade::instance().upgradeFirmware(_url("good.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 2, 4}), 10000);
    QTRY_COMPARE(_statuses(), (QList<int>{1, 2, 4, 5}));
    QVERIFY(succeeded(m_sysManager.control().SetProperty(
        SysManagerPaths::System, presets, QStringLiteral("Result"), QDBusVariant(QString()))));
}

// A system manager that never sends the result does not keep the station from upgrading later.
void TestFirmwareUpgrade::noResultInTime()
{
    // A new Timings holds the default values, so the two that initTestCase() shortened have to be
    // given again; otherwise setTimings() would undo them.
    FirmwareUpgrade::Timings timings;
    timings.rebootCheck = 100ms;
    timings.longestStartWait = 1h;
    timings.resultWait = 300ms;
    FirmwareUpgrade::setTimings(timings);
    MessageLog log;
    FirmwareUpgrade::instance().upgradeFirmware(_url("good.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 2, 4, 6}), 10000);
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("No installation result from the system manager")));
    QCOMPARE(FirmwareUpgrade::instance().state(), FirmwareUpgrade::Idle);
    // Puts the default back, or the later tests would have to deliver their result within 300 ms.
    timings.resultWait = FirmwareUpgrade::Timings().resultWait;
    FirmwareUpgrade::setTimings(timings);
    // A result that comes after all is no longer taken.
    QVERIFY(succeeded(m_sysManager.control().EmitSignal(
        SysManagerPaths::System, QStringLiteral("com.orvex.Upgrade"),
        QStringLiteral("PerformUpgradeResult"), {QStringLiteral("0")})));
    // The signal is not awaited by anything, so it gets time to arrive before the statuses are
    // compared again.
    QTest::qWait(200);
    QCOMPARE(_statuses(), (QList<int>{1, 2, 4, 6}));
}

void TestFirmwareUpgrade::pastRetrieveDateStartsAtOnce()
{
    MessageLog log;
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    upgrade.setRetrieveDate(QDateTime::currentDateTimeUtc().addSecs(-60));
    // A file that is not served ends the upgrade with 1, 3: enough to prove the start, with no
    // installer to play.
    upgrade.upgradeFirmware(_url("missing.bin"));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("is in the past! Starting download NOW!")));
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 3}), 10000);
}

// A month is beyond a timer's range: the wait re-arms until the date has come.
void TestFirmwareUpgrade::retrieveDateMonthAhead()
{
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    m_clock.now = QDateTime::currentDateTimeUtc();
    // 30 days are 2,592,000,000 ms, more than the 2,147,483,647 that fit into a 32-bit int.
    upgrade.setRetrieveDate(m_clock.now.addDays(30));
    upgrade.upgradeFirmware(_url("missing.bin"));
    QVERIFY(upgrade.isStartPending());
    // Stands for the timer firing while the date is still ahead: the start must remain pending.
    // The method is called by its name in a string, so renaming it breaks this test at run time,
    // not at compile time.
    QMetaObject::invokeMethod(&upgrade, "_startDownload");
    QVERIFY(upgrade.isStartPending());
    QTest::qWait(100);
    QCOMPARE(_statuses(), QList<int>());
    // One second past the date, so the next call of _startDownload() has nothing left to wait for.
    m_clock.now = m_clock.now.addDays(30).addSecs(1);
    QMetaObject::invokeMethod(&upgrade, "_startDownload");
    QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 3}), 10000);
}

void TestFirmwareUpgrade::localImageShowsOnTheLeds()
{
    // A plain path without a scheme takes the same road, with the same statuses, as a download.
    FirmwareUpgrade::instance().upgradeFirmware(m_served.filePath(QStringLiteral("good.bin")));
    _finishInstallation(0);
    QTRY_COMPARE(_statuses(), (QList<int>{1, 2, 4, 5}));
    QStringList expected;
    // Each indication goes to both outlets before the next one follows: 5 on 1 and 2, then 6, then
    // 7, six calls in this order.
    for (const int indication : {5, 6, 7})
        for (const int port : {1, 2})
            expected << QStringLiteral("com.halvern.ledmanager.indicateOutlet(%1, %2)")
                            .arg(port)
                            .arg(indication);
    QTRY_COMPARE(_calls(m_leds).filter(QStringLiteral("indicateOutlet")), expected);
}

void TestFirmwareUpgrade::shellCharactersRunNothing()
{
    const QString marker = m_root.filePath(QStringLiteral("marker"));
    // Neither path names an existing file, so both fail as downloads. If a shell ever read one of
    // them, its touch command would create the marker.
    for (const QString& path :
         {m_served.path() + QStringLiteral("/x;touch ") + marker,
          m_served.path() + QStringLiteral("/$(touch ") + marker + QStringLiteral(")")}) {
        // init() runs once for the whole test, so the statuses of the first path have to be
        // cleared here before the second.
        m_backend.clear();
        FirmwareUpgrade::instance().upgradeFirmware(path);
        QTRY_COMPARE_WITH_TIMEOUT(_statuses(), (QList<int>{1, 3}), 10000);
    }
    QVERIFY(!QFile::exists(marker));
}

void TestFirmwareUpgrade::passwordStaysHidden()
{
    const QString secret = QStringLiteral("s3cr3t-pw");
    MessageLog log;
    FirmwareUpgrade::instance().upgradeFirmware(
        _url("good.bin")
            .replace(QStringLiteral("://"),
                     QStringLiteral("://user:") + secret + QStringLiteral("@")));
    _finishInstallation(0);
    QTRY_COMPARE(_statuses(), (QList<int>{1, 2, 4, 5}));
    // The command line is logged in full: the location is not on it.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\"-K\", \"-\"")));
    // Goes through the messages of every level, not just the line with the command.
    for (const MessageLog::Entry& entry : log.entries())
        QVERIFY2(!entry.text.contains(secret), qPrintable(entry.text));
}

void TestFirmwareUpgrade::rebootRequiredReadsTheFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("required");
    QTest::newRow("first line") << QByteArray("InstalledRebootRequired\n") << true;
    // The word may stand anywhere in the first line.
    QTest::newRow("within the first line") << QByteArray("state=InstalledRebootRequired\n") << true;
    // The same word one line further down does not count.
    QTest::newRow("second line") << QByteArray("Installed\nInstalledRebootRequired\n") << false;
    QTest::newRow("other case") << QByteArray("installedrebootrequired\n") << false;
    QTest::newRow("no file") << QByteArray() << false;
}

void TestFirmwareUpgrade::rebootRequiredReadsTheFirstLine()
{
    QFETCH(QByteArray, content);
    const QString path = m_root.filePath(QStringLiteral("var/volatile/fw-upgrade-status"));
    QFile::remove(path);
    // Empty content stands for the "no file" row, in which nothing is created.
    if (!content.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QCOMPARE(FirmwareUpgrade::upgradeStatusFileExists(), !content.isEmpty());
    QTEST(FirmwareUpgrade::isRebootRequired(), "required");
    // A status file left here would tell the tests that follow that a reboot is due.
    QFile::remove(path);
}

// Checks again at every (shortened) interval until no outlet is occupied, then reboots. The
// checks go on for the rest of the process, so this runs last.
void TestFirmwareUpgrade::rebootWaitsForFreeOutlets()
{
    const QString path = m_root.filePath(QStringLiteral("var/volatile/fw-upgrade-status"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("InstalledRebootRequired\n");
    // Closing writes out the buffered text, so the file is complete before the upgrade reads it.
    file.close();
    bool charging = true;
    int prepared = 0;
    // The first function says whether an outlet is occupied, the second counts how often the
    // station is told to prepare. Both refer to local variables of this test.
    FirmwareUpgrade::instance().setStationLink({[&charging] { return charging; },
                                                [&prepared] {
                                                    ++prepared;
                                                }});
    FirmwareUpgrade::instance().upgradeFirmware(_url("good.bin"));
    _finishInstallation(0);
    // Two preparations mean that the check was repeated while the outlet was still occupied; only
    // then does the absence of a ResetSystem call say anything.
    QTRY_VERIFY(prepared >= 2);
    QVERIFY(_calls(m_sysManager).filter(QStringLiteral("ResetSystem")).isEmpty());
    charging = false;
    QTRY_VERIFY(!_calls(m_sysManager)
                     .filter(QStringLiteral("ResetSystem(\"vantrel: Rebooting to complete new "
                                            "firmware installation\")"))
                     .isEmpty());
    // Must happen before the test returns: the checks go on, and the functions would refer to
    // variables that no longer exist.
    FirmwareUpgrade::instance().setStationLink({});
}

QTEST_GUILESS_MAIN(TestFirmwareUpgrade)
#include "tst_firmwareupgrade.moc"
