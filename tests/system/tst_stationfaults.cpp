// The station controller on an operator's worst day, with the real programs: secrets set over the
// bus never land in a file others may read, a hung system manager holds no bus method, and a
// full data disk is never silent: a settings write, a central system's charging profile or
// availability, is on the disk before its answer or refused, a session record is kept and written
// once space returns, with the station's storage alarm up meanwhile.

#include "busnames.h"
#include "centralsystempeer.h"
#include "kestrandrun.h"
#include "sessionsteps.h"
#include "stationrun.h"
#include "webapptestsupport.h"
#include "webtestsupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

namespace {
// Presented in both session cases and filtered on by _sessionRows(true). It has to be in the local
// list before the disk is first filled, so initTestCase adds it.
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
// An upper limit for the polling macros, not a fixed wait: a step goes on as soon as its condition
// holds.
constexpr int StepTimeoutMs = 15000;
// The station's storage alarm: the generic alarm on the station itself.
constexpr int StorageAlarm = 0;

// Returned as a temporary so that the object is built straight in the caller. QDBusInterface is a
// QObject and cannot be copied, so returning a named local would not compile.
QDBusInterface configuration()
{
    return QDBusInterface(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                          StationCoreInterfaces::ConfigurationManager,
                          QDBusConnection::systemBus());
}

QDBusInterface tokens()
{
    return QDBusInterface(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
                          StationCoreInterfaces::DatabaseManagerTokens,
                          QDBusConnection::systemBus());
}

// The numbers of the active alarms, read by hand from an array of structures. An empty list means
// no alarm, while a failed call, a time-out after 5 s or a reply without arguments gives {-1}.
QList<int> stationAlarms()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::AlarmManager, StationCoreInterfaces::AlarmManager,
        QStringLiteral("GetActiveAlarms"));
    // The cast makes the argument a D-Bus byte. A plain 0 would go out as a 32-bit integer, and a
    // raw message is not converted to fit the method's signature.
    call << QVariant::fromValue(uchar(0));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
    QList<int> alarms;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {-1};
    // Must stay const: on a QDBusArgument the const overloads of beginArray and beginStructure
    // read, while the others are for writing.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        // The alarm number is the first field of the structure. endStructure skips whatever fields
        // follow, so they need not be named here.
        int alarm = 0;
        argument.beginStructure();
        argument >> alarm;
        argument.endStructure();
        alarms << alarm;
    }
    argument.endArray();
    return alarms;
}

// A file that is absent or cannot be opened reads as empty. For _openHolders it then holds no
// secret, and for the profiles file it parses to an empty array.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small tmpfs as the data folder, with what the folder held; filled and emptied at will.
class DataDisk {
public:
    // Covers a run that ends before cleanupTestCase. After a normal cleanup the folder name is
    // already empty and this does nothing.
    ~DataDisk() { unmount(); }

    // Copies the folder aside, mounts the tmpfs over it and copies the content back, because the
    // mount hides what was there. On failure the reason is filled in, and the full-disk cases
    // later skip with that text.
    bool mount(const QString& folder, QString* reason)
    {
        // Holds the copy only for the length of this call; it is deleted on return, after the
        // content has been put on the tmpfs.
        QTemporaryDir saved;
        if (!saved.isValid() || !_copy(folder, saved.path())) {
            *reason = QStringLiteral("cannot keep the data folder aside");
            return false;
        }
        // The size limit is what makes a full disk quick to reach: 4 MiB is at most 64 of the 64
        // KiB blocks that fill() writes. Without the privilege to mount, the call fails and the
        // folder stays as it was.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=4m") != 0) {
            *reason = QStringLiteral("mounting a tmpfs needs CAP_SYS_ADMIN: ") +
                      QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // Set once the mount has succeeded and before the copy back, so that a failed copy still
        // leaves a mount that unmount() knows of.
        m_folder = folder;
        if (!_copy(saved.path(), folder)) {
            *reason = QStringLiteral("cannot seed the tmpfs");
            return false;
        }
        return true;
    }

    // May be called twice, as cleanupTestCase and the destructor both do, since the folder name
    // marks whether there is a mount. MNT_DETACH takes the mount out of the tree even if some
    // process still has a file open on it; a plain unmount would fail as busy.
    void unmount()
    {
        if (m_folder.isEmpty())
            return;
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        m_folder.clear();
    }

    // Writes until the disk refuses a byte more.
    bool fill()
    {
        // WriteOnly truncates an earlier filler, so fill() can be repeated: the second call takes
        // back the old filler's room together with what the station has given up since.
        QFile filler(_filler());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'x');
        // The flush is needed because QFile buffers: a write may succeed into memory, and the lack
        // of space shows only when the data reaches the file system.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // The blocks stop with up to 64 KiB left over. Single bytes take that rest, so that even a
        // small settings file finds no room.
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
        return true;
    }

    // Removing the filler returns its space at once, while the files the station wrote meanwhile
    // stay.
    void release() { QFile::remove(_filler()); }

private:
    // The -a keeps modes and owners, which _openHolders checks on the files that hold a secret.
    // The trailing "/." copies the content, hidden files included, and not the folder itself into
    // the target.
    static bool _copy(const QString& from, const QString& to)
    {
        return QProcess::execute(QStringLiteral("cp"),
                                 {QStringLiteral("-a"), from + QStringLiteral("/."), to}) == 0;
    }
    QString _filler() const { return m_folder + QStringLiteral("/filler"); }

    QString m_folder;
};
} // namespace

// Qt Test runs the slots in the order of declaration, and here the order counts.
// fullDiskNeverSilent expects exactly one closed session of Tag, so it comes before the other case
// that starts one; the last case points the station at a central system, which closes the local
// doors the earlier ones use.
class TestStationFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void secretsNeverReadableByOthers_data();
    void secretsNeverReadableByOthers();
    void hungSystemManagerHoldsNoBusMethod();
    void fullDiskNeverSilent();
    void fullDiskThenKilledKeepsWhatWasAcknowledged();
    void fullDiskEveryDoorRefusesOrKeeps();

private:
    // The jar is both read and written, so the cookie from the login in initTestCase goes with
    // each later request. Without that login the web doors would be asked as a stranger.
    CurlAnswer _post(const QString& path, const QByteArray& body)
    {
        return curl(
            {"-b", m_jar, "-c", m_jar, "--data-binary", QString::fromUtf8(body),
             QStringLiteral("https://127.0.0.1:%1/api/%2").arg(m_kestrand.httpsPort()).arg(path)});
    }
    QString _dataFolder() const { return m_station.root() + QStringLiteral("/mnt/data"); }
    QStringList _openHolders(const QByteArray& value, int* holders);
    // Rows in the accounting table, or -1 when the database cannot be opened or queried. Callers
    // check their first count for >= 0, so that a later "one more" is not reckoned from -1.
    int _sessionRows(bool closedOnly);
    QString _integrity();

    // Spends the settings' reserve on a first write, then fills the disk again.
    void _fillPastReserve(const QString& minimumStatusDuration);

    StationRun m_station;
    // Configured only for the doors of the central system, as it closes the local ones.
    std::unique_ptr<CentralSystemPeer> m_peer;
    // Members are destroyed in reverse order, so the mount goes before the station whose folder it
    // covers.
    DataDisk m_disk;
    // Empty when the tmpfs is mounted, otherwise the reason why not. The three full-disk cases
    // skip on it, the other two run either way.
    QString m_noDisk;
    KestrandRun m_kestrand;
    QString m_jar;
};

// The mount comes after prepare(), which sets up the station's folder, and before startPrograms().
// A program started earlier would keep its files open underneath the mount and never meet the full
// disk.
void TestStationFaults::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    options.generalSettings = "DelayedChargingRandomRange=0\n";
    options.vantrelEnvironment = {
        {QStringLiteral("VT_STORAGE_RETRY_MAX_MS"), QStringLiteral("300")}};
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    // Only a warning, so that an ordinary user without mount rights can still run the secrets and
    // hung-manager cases.
    if (!m_disk.mount(_dataFolder(), &m_noDisk))
        qWarning() << "No full-disk test:" << m_noDisk;
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    // No central system is configured, so the local list may be changed over the bus.
    QDBusInterface list = tokens();
    // Done while there is room: the later cases fill the disk before they present the tag, and an
    // addTag then is refused.
    const QDBusReply<void> added = list.call(QStringLiteral("addTag"), Tag, 0);
    QVERIFY2(added.isValid(), qPrintable(added.error().message()));

    // The web's own cookie jar stays off the data disk.
    m_peer = std::make_unique<CentralSystemPeer>();
    // Started early, but the station does not know of it until the last case writes its address
    // into vantrel.ini.
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 60, 11);

    m_jar = m_station.root() + QStringLiteral("/cookies");
    // The users file is there before the web server starts, and the login then fills the cookie
    // jar. A failed login ends the setup here instead of showing later as refusals at the web
    // doors.
    QVERIFY(writeUsersFile(m_station.etc() + QStringLiteral("/zadevivezava.auth"),
                           {{"admin", "vantrel-web"}}));
    QVERIFY2(m_kestrand.start(m_station.root(), QStringLiteral("127.0.0.1"), &error),
             qPrintable(error));
    QCOMPARE(
        _post(QStringLiteral("status/login"), R"({"username":"admin","password":"vantrel-web"})")
            .status,
        200);
}

// The programs and the database connection go first and the mount last, as they use files on it.
// Each step also copes with a setup that stopped half way: removing an unknown connection,
// resetting an empty pointer and unmounting nothing have no effect.
void TestStationFaults::cleanupTestCase()
{
    m_kestrand.stop();
    QSqlDatabase::removeDatabase(QStringLiteral("faults"));
    m_station.stopPrograms();
    m_peer.reset();
    m_disk.unmount();
}

// The rows cover both bus methods that store a secret. No value is contained in another, so a file
// found by its content belongs to the row under test even though the earlier rows' secrets are
// still on the disk.
void TestStationFaults::secretsNeverReadableByOthers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString parameter = QStringLiteral("setParameter");
    const QString writeOnly = QStringLiteral("setWriteOnly");
    QTest::newRow("pre-shared key") << parameter << "KirnetClientPresharedKey"
                                    << "5ec0de01a1b2c3d4e5f60718293a4b5c";
    QTest::newRow("payment secret") << parameter << "adhoc/WebPaymentsSharedSecret"
                                    << "5ec0de02a1b2c3d4e5f60718293a4b5c";
    QTest::newRow("modem APN password") << parameter << "interface/modem/apn/password"
                                        << "5ec0de03-apn-password";
    QTest::newRow("PPP password") << parameter << "interface/ppp0/password"
                                  << "5ec0de04-ppp-password";
    QTest::newRow("authorization key") << writeOnly << "ocpp/AuthorizationKey"
                                       << "5EC0DE05A1B2C3D4E5F60718293A4B5C";
    QTest::newRow("MQTT password") << writeOnly << "Automation/MqttPassword"
                                   << "5ec0de06-mqtt-password";
    QTest::newRow("Wi-Fi passphrase") << writeOnly << "interface/wlan0/passphrase"
                                      << "5ec0de07-passphrase";
}

// Sets one secret over the bus and then searches the whole data folder for its text. It does not
// rely on knowing which file the value goes to, so a stray copy or temporary file is found as
// well.
void TestStationFaults::secretsNeverReadableByOthers()
{
    QFETCH(QString, method);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QDBusInterface settings = configuration();
    const QDBusMessage reply = settings.call(method, key, value);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // setParameter can answer normally and still say false, so its result is checked too.
    // setWriteOnly has no result; there the reply itself is the success.
    if (method == u"setParameter")
        QVERIFY(reply.arguments().value(0).toBool());

    // Saved at once or on the next pass of the event loop.
    int holders = 0;
    QStringList open;
    // The search is repeated on each poll. Asking for at least one holder matters: before the
    // value is saved the list is empty as well, and that must not count as a pass.
    QTRY_VERIFY_WITH_TIMEOUT(
        (open = _openHolders(value.toUtf8(), &holders)).isEmpty() && holders > 0, StepTimeoutMs);
    QVERIFY2(open.isEmpty(), qPrintable(open.join(u", ")));
}

void TestStationFaults::hungSystemManagerHoldsNoBusMethod()
{
    // From here the system manager does not answer until SetHung(false), and what the station
    // controller does on its own bus methods is measured meanwhile.
    QVERIFY(succeeded(m_station.sysManager().control().SetHung(true)));
    std::atomic<bool> stop = false;
    // Both are shared with the status thread, hence atomic: the main thread sets one and reads the
    // other.
    std::atomic<int> statusAnswers = 0;
    // Another client asks for the system status in a loop, on a connection of its own.
    std::thread statusLoop([&] {
        // A connection with a name of its own is separate from the shared systemBus() one. The
        // long blocking calls made here therefore cannot delay the main thread's calls on the
        // client side and spoil the measured times.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("status"));
        while (!stop) {
            const QDBusMessage call = QDBusMessage::createMethodCall(
                BusNames::StationCore, StationCorePaths::ConfigurationManager,
                StationCoreInterfaces::ConfigurationManager, QStringLiteral("systemStatus"));
            // Only real replies count. An error or a time-out after 10 s is passed over and the
            // loop asks again.
            if (bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage)
                ++statusAnswers;
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("status"));
    });

    // Over more than one time-out of the system manager.
    QList<qint64> latencies;
    QElapsedTimer span;
    span.start();
    // With the 25 ms pause the loop makes at most about 200 calls in its 5 s, fewer if the calls
    // are slow. The answers are timed one by one, and a call that errors fails the case whatever
    // its time.
    while (span.elapsed() < 5000) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            BusNames::StationCore, StationCorePaths::ConfigurationManager,
            StationCoreInterfaces::ConfigurationManager, QStringLiteral("numOutlets"));
        QElapsedTimer one;
        one.start();
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 10000);
        latencies << one.elapsed();
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QTest::qWait(25);
    }
    // The flag has to be set before the join, which then waits for the call under way, at most its
    // 10 s. Joining before the manager is let go means that the counted answers came while it
    // hung.
    stop = true;
    statusLoop.join();
    QVERIFY(succeeded(m_station.sysManager().control().SetHung(false)));

    std::sort(latencies.begin(), latencies.end());
    // The index is rounded down and stays below the size. With 200 samples it is 190, the 191st
    // value, so nine slower calls are tolerated; with one sample it is 0.
    const qint64 p95 = latencies.at(qsizetype(latencies.size() * 95 / 100));
    qInfo() << latencies.size() << "numOutlets, p95" << p95 << "ms, max" << latencies.constLast()
            << "ms;" << statusAnswers << "systemStatus answers";
    QVERIFY2(p95 < 100, qPrintable(QString::number(p95)));
    // Two answers show that systemStatus kept returning while the manager hung, and not just once.
    QVERIFY(statusAnswers >= 2);
}

// The files below the data folder that hold the value and that others may read, or that are
// not in the settings group where the system has one.
QStringList TestStationFaults::_openHolders(const QByteArray& value, int* holders)
{
    // Null on a system without that group, in which case only the mode bits are judged.
    const struct group* settingsGroup = ::getgrnam("configfiles");
    QStringList open;
    *holders = 0;
    // Hidden files are asked for explicitly, as a temporary or backup copy may start with a dot
    // and would otherwise be missed.
    QDirIterator files(_dataFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!contentOf(path).contains(value))
            continue;
        // Counted before the access check, so the caller can tell "saved and closed to others"
        // from "not saved yet".
        ++*holders;
        struct stat status {};
        // A file that cannot be examined counts as open, for example one that was renamed between
        // the read and this call; the caller's next poll looks again. Any read, write or execute
        // bit for others is enough, so 0640 passes and 0644 does not.
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 ||
            (status.st_mode & S_IRWXO) != 0 ||
            (settingsGroup && status.st_gid != settingsGroup->gr_gid))
            open << QStringLiteral("%1 (%2)").arg(path).arg(status.st_mode & 07777, 4, 8);
    }
    return open;
}

// The connection is made on the first call and reused under its name until cleanupTestCase. It is
// read-only, so the test can neither create nor change the station's database, and it waits up to
// 5 s for a lock the station holds.
int TestStationFaults::_sessionRows(bool closedOnly)
{
    // The false keeps this from opening anything: it only looks up the name, and an invalid result
    // means that the connection has not been added yet.
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("faults"), false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("faults"));
        db.setDatabaseName(m_station.dbPath() + QStringLiteral("/vantrel.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.isOpen() && !db.open())
        return -1;
    QSqlQuery query(db);
    // A session still running has no stop time. The comparison leaves out an empty text and also
    // NULL, which is never "not equal" in SQL.
    const QString condition =
        closedOnly ? QStringLiteral(" WHERE stopTimestamp != '' AND idTag = '%1'").arg(Tag)
                   : QString();
    if (!query.exec(QStringLiteral("SELECT count(*) FROM accounting") + condition) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Uses the connection that _sessionRows set up, so that has to be called first. SQLite answers
// with the single row "ok" or with a list of problems; a failed query gives an empty string, which
// fails the comparison with "ok" too.
QString TestStationFaults::_integrity()
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("faults"));
    QSqlQuery query(db);
    return query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next()
               ? query.value(0).toString()
               : QString();
}

// Vantrel's writes; the web's password change is the web backend's own file.
void TestStationFaults::fullDiskNeverSilent()
{
    if (!m_noDisk.isEmpty())
        QSKIP(qPrintable(m_noDisk));
    const QString etc = m_station.etc();
    // The disk may be filled only once the station has come this far in its start. The limit is
    // three steps, 45 s, as the programs may still be starting.
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             3 * StepTimeoutMs);
    const int rowsBefore = _sessionRows(false);
    QVERIFY(rowsBefore >= 0);
    // The alarm has to be down beforehand, otherwise seeing it after the refused tag would prove
    // nothing.
    QVERIFY(!stationAlarms().contains(StorageAlarm));
    QVERIFY(m_disk.fill());

    // A tag over the bus (as the web's addtag sends it): refused to its caller.
    QDBusInterface list = tokens();
    const QDBusReply<void> refused =
        list.call(QStringLiteral("addTag"), QStringLiteral("0BADF00D"), 0);
    QVERIFY2(!refused.isValid(), "a tag the database did not store was acknowledged");
    QTRY_VERIFY(stationAlarms().contains(StorageAlarm));

    // Settings: the first takes the space held back for the settings files, the next the room
    // that left; each is on the disk before its answer.
    QDBusInterface settings = configuration();
    // The reply must be valid and its value true: a false here would be a refusal, although the
    // reserve should have made room for this write.
    const QDBusReply<bool> parameter =
        settings.call(QStringLiteral("setParameter"), QStringLiteral("HostName"),
                      QStringLiteral("full-disk-host"));
    QVERIFY(parameter.isValid() && parameter.value());
    const QDBusReply<void> writeOnly =
        settings.call(QStringLiteral("setWriteOnly"), QStringLiteral("Automation/MqttPassword"),
                      QStringLiteral("full-disk-password"));
    QVERIFY2(writeOnly.isValid(), qPrintable(writeOnly.error().message()));

    // A whole session, started and stopped: kept in memory, no row yet.
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), Port, QStringLiteral("Authorized")),
        StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpC));
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_station.vantrel().errorLines().filter(QStringLiteral("registerStart")).isEmpty(),
        StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), Port, QStringLiteral("Available")),
        StepTimeoutMs);
    // Stored at once in the space the station holds back for it; the alarm stays up.
    QCOMPARE(_sessionRows(false), rowsBefore + 1);
    QVERIFY(stationAlarms().contains(StorageAlarm));

    // Space returns: everything kept is written, the alarm clears.
    m_disk.release();
    QTRY_VERIFY_WITH_TIMEOUT(!stationAlarms().contains(StorageAlarm), StepTimeoutMs);
    // Counts closed sessions of Tag in the whole table and not relative to rowsBefore, which holds
    // because no earlier case presents that tag.
    QTRY_COMPARE_WITH_TIMEOUT(_sessionRows(true), 1, StepTimeoutMs);
    QCOMPARE(_integrity(), QStringLiteral("ok"));
    // The files are read directly and not asked for over the bus, where a value held only in
    // memory would look stored. The status check also catches a file cut short so that it no
    // longer parses.
    const QSettings main(etc + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
    QCOMPARE(main.status(), QSettings::NoError);
    QCOMPARE(main.value(QStringLiteral("HostName")).toString(), QStringLiteral("full-disk-host"));
    const QSettings secrets(etc + QStringLiteral("/writeonly.ini"), QSettings::IniFormat);
    QCOMPARE(secrets.status(), QSettings::NoError);
    QCOMPARE(secrets.value(QStringLiteral("Automation/MqttPassword")).toString(),
             QStringLiteral("full-disk-password"));
    // The log says what was not stored.
    const QStringList lines = m_station.vantrel().errorLines();
    QVERIFY(!lines.filter(QStringLiteral("the reserved space is given to the station's writes"))
                 .isEmpty());
    QVERIFY(!lines.filter(QStringLiteral("Not stored, refused to the caller:"))
                 .filter(u"0BADF00D")
                 .isEmpty());
    // The refused tag is not there, and a tag added now is.
    const QDBusReply<QVariantList> tags = list.call(QStringLiteral("getTags"));
    QVERIFY(tags.isValid());
    for (const QVariant& tag : tags.value())
        QVERIFY(qdbus_cast<QVariantMap>(tag).value(QStringLiteral("uid")).toString() !=
                QStringLiteral("0BADF00D"));
    // The same tag as the refused one, to show that the refusal left nothing behind that blocks
    // it. It stays in the list from here on, which is why the last case uses other tags.
    const QDBusReply<void> added =
        list.call(QStringLiteral("addTag"), QStringLiteral("0BADF00D"), 0);
    QVERIFY2(added.isValid(), qPrintable(added.error().message()));
}

// Vantrel killed while the disk is still full: what it answered with success is on the disk.
void TestStationFaults::fullDiskThenKilledKeepsWhatWasAcknowledged()
{
    if (!m_noDisk.isEmpty())
        QSKIP(qPrintable(m_noDisk));
    const QString etc = m_station.etc();
    // The space given up in the last case is held again once the disk has room.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo(etc + QStringLiteral("/storage.reserve")).size() > 0 &&
            QFileInfo(m_station.dbPath() + QStringLiteral("/storage.reserve")).size() > 0,
        StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!stationAlarms().contains(StorageAlarm), StepTimeoutMs);
    const int rowsBefore = _sessionRows(false);
    QVERIFY(rowsBefore >= 0);
    QVERIFY(m_disk.fill());

    QDBusInterface settings = configuration();
    const QDBusReply<bool> parameter = settings.call(
        QStringLiteral("setParameter"), QStringLiteral("HostName"), QStringLiteral("killed-host"));
    QVERIFY(parameter.isValid() && parameter.value());
    const QDBusReply<void> writeOnly =
        settings.call(QStringLiteral("setWriteOnly"), QStringLiteral("Automation/MqttPassword"),
                      QStringLiteral("killed-password"));
    QVERIFY2(writeOnly.isValid(), qPrintable(writeOnly.error().message()));

    // The log still holds the previous case's session. With 120 lines so far, mid(120) is empty
    // until new ones come, so an old "Authorized" or "registerStart" cannot satisfy the waits
    // below.
    const int mark = int(m_station.vantrel().errorLines().size());
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::reached(m_station.vantrel().errorLines().mid(mark), Port,
                                                   QStringLiteral("Authorized")),
                             StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpC));
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .mid(mark)
                                  .filter(QStringLiteral("registerStart"))
                                  .isEmpty(),
                             StepTimeoutMs);

    // Killed in the middle of the session, with no chance to write anything on the way out. Space
    // is freed before the restart, so that what is missing afterwards was never stored and not
    // merely refused again.
    QVERIFY(m_station.killProgram(QStringLiteral("Vantrel")));
    m_disk.release();
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA));
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));

    // Rows are counted without asking for a stop time, as the session was open when the program
    // died. A second row for the same session would fail as well.
    QCOMPARE(_sessionRows(false), rowsBefore + 1);
    const QSettings main(etc + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
    QCOMPARE(main.value(QStringLiteral("HostName")).toString(), QStringLiteral("killed-host"));
    const QSettings secrets(etc + QStringLiteral("/writeonly.ini"), QSettings::IniFormat);
    QCOMPARE(secrets.value(QStringLiteral("Automation/MqttPassword")).toString(),
             QStringLiteral("killed-password"));
    QCOMPARE(_integrity(), QStringLiteral("ok"));
}

// Once the space held back for the settings is spent and the disk is full again, every door that
// writes a setting (and the web's tag) either refuses with the disk-full error or, after a kill,
// freed space and a restart, holds what it answered.
void TestStationFaults::fullDiskEveryDoorRefusesOrKeeps()
{
    if (!m_noDisk.isEmpty())
        QSKIP(qPrintable(m_noDisk));
    const QString etc = m_station.etc();
    QDBusInterface settings = configuration();
    // The value differs from the "8" of the second round, so both first writes really change the
    // file.
    _fillPastReserve(QStringLiteral("9"));
    // A failed QVERIFY inside a helper returns from the helper only. Without this check the case
    // would go on with a disk that is not in the state it needs.
    if (QTest::currentTestFailed())
        return;

    // One form for the answers of the bus, the web and the central system. An answer that is
    // neither accepted nor diskFull is a refusal that does not say why, and counts as wrong.
    struct Answer {
        bool accepted = false;
        // OCPP has no word for it: there a refusal is Rejected or a CALLERROR.
        bool diskFull = false;
        QString text;
    };
    // value(0) of an empty reply is an invalid variant and not a Bool, so a method without a
    // result counts as accepted. A Bool counts by its value: setParameter answering false is no
    // acceptance, and no disk-full refusal either.
    const auto bus = [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage) {
            // A method without a result answers with nothing; setParameter with its success.
            const QVariant result = reply.arguments().value(0);
            return Answer{result.typeId() != QMetaType::Bool || result.toBool(), false,
                          QStringLiteral("reply ") + result.toString()};
        }
        return Answer{false, reply.errorName() == StationCoreErrors::DiskFull,
                      reply.errorName() + QStringLiteral(": ") + reply.errorMessage()};
    };
    // Status 200 alone is not enough, as a body that contains "Failed" is a refusal. Only 507
    // together with the disk-full text counts as having named the cause.
    const auto web = [](const CurlAnswer& answer) {
        const bool accepted = answer.status == 200 && !answer.body.contains("Failed");
        return Answer{accepted, answer.status == 507 && answer.body.contains("The disk is full"),
                      QString::number(answer.status) + QLatin1Char(' ') +
                          QString::fromUtf8(messageOf(answer))};
    };
    const auto stored = [&etc](const QString& file, const QString& key) {
        return QSettings(etc + QLatin1Char('/') + file, QSettings::IniFormat).value(key).toString();
    };
    // Asks the running station, which by then has been restarted and so has read its list again. A
    // failed call gives an empty list, and the tag then counts as lost.
    const auto listed = [](const QString& tag) {
        QDBusInterface list = tokens();
        const QDBusReply<QVariantList> tags = list.call(QStringLiteral("getTags"));
        return std::any_of(tags.value().cbegin(), tags.value().cend(), [&](const QVariant& entry) {
            return qdbus_cast<QVariantMap>(entry).value(QStringLiteral("uid")).toString() == tag;
        });
    };
    const QString main = QStringLiteral("vantrel.ini");
    const QString secrets = QStringLiteral("writeonly.ini");
    // A request and the check that belongs to it. They run far apart, with the kill and restart
    // between, and refer to locals of the test by reference, so a Door must not outlive it.
    struct Door {
        const char* name;
        std::function<Answer()> ask;
        std::function<bool()> holds;
    };
    // The doors write different keys or tags, so none hides the loss of another's value. Their
    // values also differ from those of the earlier cases: an old "killed-host" cannot pass for
    // "door-host".
    const QList<Door> localDoors{
        {"bus setParameter ocpp/LightIntensity",
         [&] {
             return bus(settings.call(QStringLiteral("setParameter"),
                                      QStringLiteral("ocpp/LightIntensity"), QStringLiteral("55")));
         },
         [&] {
             return stored(main, QStringLiteral("ocpp/LightIntensity")) == u"55";
         }},
        {"bus setParameter HostName",
         [&] {
             return bus(settings.call(QStringLiteral("setParameter"), QStringLiteral("HostName"),
                                      QStringLiteral("door-host")));
         },
         [&] {
             return stored(main, QStringLiteral("HostName")) == u"door-host";
         }},
        {"bus setWriteOnly",
         [&] {
             return bus(settings.call(QStringLiteral("setWriteOnly"),
                                      QStringLiteral("Automation/MqttPassword"),
                                      QStringLiteral("door-password")));
         },
         [&] {
             return stored(secrets, QStringLiteral("Automation/MqttPassword")) == u"door-password";
         }},
        {"web userLimits",
         [&] {
             return web(_post(QStringLiteral("config/userLimits"),
                              R"({"outlet1":{"min":"7","max":"15"}})"));
         },
         [&] {
             // Both limits come from one request and must both be there; one without the other
             // counts as lost.
             return stored(main, QStringLiteral("outlet/1/UserMinAssignment")) == u"7" &&
                    stored(main, QStringLiteral("outlet/1/UserMaxAssignment")) == u"15";
         }},
        {"web config/update",
         [&] {
             return web(
                 _post(QStringLiteral("config/update"), R"({"General":{"LogLevel":"debug"}})"));
         },
         [&] {
             return stored(main, QStringLiteral("LogLevel")) == u"debug";
         }},
        {"web config/updatewriteonly",
         [&] {
             return web(
                 _post(QStringLiteral("config/updatewriteonly"),
                       R"({"ems":{"EhubPassword":{"changeValue":true,"value":"door-hub"}}})"));
         },
         [&] {
             return stored(secrets, QStringLiteral("ems/EhubPassword")) == u"door-hub";
         }},
        {"web addtag",
         [&] {
             // The tag is sent with a 0x in front and looked up without it, as the list holds the
             // bare digits.
             return web(_post(QStringLiteral("tags/addtag"), R"({"tag":"0x0BADF00E","evseid":0})"));
         },
         [&] {
             return listed(QStringLiteral("0BADF00E"));
         }},
        {"bus addTag",
         [&] {
             QDBusInterface list = tokens();
             return bus(list.call(QStringLiteral("addTag"), QStringLiteral("0BADF00F"), 0));
         },
         [&] {
             return listed(QStringLiteral("0BADF00F"));
         }},
    };
    // Every door is asked and checked, so that a failure names each that is wrong.
    QStringList wrong;
    // Asks all doors on the full disk, kills the station, frees the space, restarts it and
    // compares. Wrong doors are collected, while a failed kill or restart ends only this lambda,
    // which is why its callers look at currentTestFailed().
    const auto askKillAndCheck = [&](const QList<Door>& doors) {
        QList<Answer> answers;
        for (const Door& door : doors) {
            answers << door.ask();
            qInfo().noquote() << door.name << "on the full disk:" << answers.constLast().text;
            if (!answers.constLast().accepted && !answers.constLast().diskFull)
                wrong << QStringLiteral("%1 refused without saying the disk is full: %2")
                             .arg(QLatin1String(door.name), answers.constLast().text);
        }

        QVERIFY(m_station.killProgram(QStringLiteral("Vantrel")));
        m_disk.release();
        QString error;
        QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));

        for (qsizetype i = 0; i < doors.size(); ++i) {
            // Only accepted doors are checked: a refusal promises nothing about the value.
            if (answers.at(i).accepted && !doors.at(i).holds())
                wrong << QStringLiteral("%1 answered %2 and lost the value")
                             .arg(QLatin1String(doors.at(i).name), answers.at(i).text);
        }
    };
    askKillAndCheck(localDoors);
    if (QTest::currentTestFailed())
        return;
    // The write that used up the reserve was answered with success too, and must have outlived the
    // same kill.
    QCOMPARE(stored(main, QStringLiteral("ocpp/MinimumStatusDuration")), QStringLiteral("9"));

    // The central system's doors, on a station that now has one.
    QVERIFY(m_station.terminate(QStringLiteral("Vantrel")) == 0);
    m_station.program(QStringLiteral("Vantrel")).reset();
    QVERIFY(SessionSteps::useCentralSystem(etc + QLatin1Char('/') + main, m_peer->url(),
                                           QStringLiteral("CP-FAULTS")));
    // Taken before the start, so that a BootNotification sent at once is not missed. Once it has
    // come the station is connected and can be called.
    const qsizetype callMark = m_peer->stationCalls().size();
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    QVERIFY(!SessionSteps::waitForCallSince(*m_peer, callMark, QStringLiteral("BootNotification"),
                                            {}, StepTimeoutMs)
                 .isEmpty());
    // Maps an OCPP answer onto the form the other doors use. Scheduled counts as accepted, since a
    // station may put off a change of availability until a transaction ends. Any other status,
    // such as Unknown for a profile that was not found, is neither accepted nor a disk-full
    // refusal.
    const auto ocpp = [this](const QString& action, const QJsonObject& payload) {
        const QJsonObject event = m_peer->waitForAnswer(m_peer->call(action, payload));
        if (event.value("event").toString() == u"callResult") {
            const QString status = event.value("result").toObject().value("status").toString();
            return Answer{status == u"Accepted" || status == u"Scheduled", status == u"Rejected",
                          QStringLiteral("result ") + status};
        }
        // A CALLERROR carries its code; a call without an answer none.
        return Answer{false, !event.value("code").toString().isEmpty(),
                      event.value("event").toString() + QLatin1Char(' ') +
                          event.value("code").toString() + QStringLiteral(": ") +
                          event.value("message").toString()};
    };
    // The stack level is a parameter because in OCPP 1.6 a profile with the same purpose and level
    // replaces the old one. With 31 at level 2 and 32 at level 1 both can exist, so setting 32
    // cannot remove 31 and make the clear look stored.
    const auto setProfile = [&](int id, int stackLevel) {
        const QJsonObject schedule{
            {"chargingRateUnit", "A"},
            {"startSchedule", SessionSteps::now()},
            {"chargingSchedulePeriod", QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 10}}}}};
        return ocpp(
            QStringLiteral("SetChargingProfile"),
            {{"connectorId", 0},
             {"csChargingProfiles", QJsonObject{{"chargingProfileId", id},
                                                {"stackLevel", stackLevel},
                                                {"chargingProfilePurpose", "TxDefaultProfile"},
                                                {"chargingProfileKind", "Absolute"},
                                                {"chargingSchedule", schedule}}}});
    };
    const auto storedProfiles = [&etc] {
        QList<int> ids;
        for (const QJsonValue& each :
             QJsonDocument::fromJson(contentOf(etc + QStringLiteral("/profiles.json"))).array())
            ids << each.toObject().value("chargingProfileId").toInt();
        return ids;
    };
    // QSettings splits a value with commas into a list and gives a single entry as plain text;
    // joining brings both to one string to search.
    const auto availability = [&] {
        return QSettings(etc + QLatin1Char('/') + main, QSettings::IniFormat)
            .value(QStringLiteral("availability"))
            .toStringList()
            .join(u',');
    };
    // One profile to clear, stored while there is room.
    QVERIFY(setProfile(31, 2).accepted);
    // Shows that 31 really is in the file. Otherwise its absence after the clear would prove
    // nothing.
    QCOMPARE(storedProfiles(), QList<int>{31});
    // The restarted station first has to take its reserve again, which the helper waits for.
    _fillPastReserve(QStringLiteral("8"));
    if (QTest::currentTestFailed())
        return;

    const QList<Door> centralSystemDoors{
        {"OCPP SetChargingProfile TxDefaultProfile", [&] { return setProfile(32, 1); },
         [&] {
             return storedProfiles().contains(32);
         }},
        {"OCPP ClearChargingProfile by id",
         [&] {
             return ocpp(QStringLiteral("ClearChargingProfile"), {{"id", 31}});
         },
         [&] {
             return !storedProfiles().contains(31);
         }},
        {"OCPP ChangeAvailability Inoperative",
         [&] {
             return ocpp(QStringLiteral("ChangeAvailability"),
                         {{"connectorId", 2}, {"type", "Inoperative"}});
         },
         [&] {
             return availability().contains(QStringLiteral("2.Inoperative"));
         }},
    };
    askKillAndCheck(centralSystemDoors);
    if (QTest::currentTestFailed())
        return;
    // Judged after both rounds, so one run reports the wrong doors of the local side and of the
    // central system together.
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u"; ")));
}

// The first write takes the space held back and is on the disk at once; then the disk is full.
void TestStationFaults::_fillPastReserve(const QString& minimumStatusDuration)
{
    const QString etc = m_station.etc();
    // Leaves the station with the settings' reserve spent, the alarm up and no room. It starts
    // from the opposite state, reserve held and alarm down, so that the changes seen below come
    // from this fill and not from an earlier one.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(etc + QStringLiteral("/storage.reserve")).size() > 0,
                             StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!stationAlarms().contains(StorageAlarm), StepTimeoutMs);
    QVERIFY(m_disk.fill());

    QDBusInterface settings = configuration();
    const QDBusReply<bool> first =
        settings.call(QStringLiteral("setParameter"), QStringLiteral("ocpp/MinimumStatusDuration"),
                      minimumStatusDuration);
    QVERIFY2(first.isValid() && first.value(), qPrintable(first.error().message()));
    // The reserve file going away is the sign that its space was given to the write.
    QTRY_VERIFY(!QFileInfo::exists(etc + QStringLiteral("/storage.reserve")));
    QTRY_VERIFY(stationAlarms().contains(StorageAlarm));
    // The write needs less than the reserve gave up. The second fill takes what is left, so the
    // next write finds neither free space nor a reserve.
    QVERIFY(m_disk.fill());
}

// An event loop without a GUI is enough, and the test needs no display. The moc file is included
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStationFaults)
#include "tst_stationfaults.moc"
