// A program stopped by SIGTERM in the middle of a job of its own, with the real programs on a
// private bus and the strict central system on loopback: a firmware download from a server
// that takes the connection and never answers, one that waits for its retrieve date, an
// installation the system manager never ends, a diagnostics upload to a silent server, and
// Portvane writing an image into a control unit. Each
// ends with exit status 0, says nothing of the job as it goes, leaves no part of a file behind,
// and the restarted program reports the job as a fresh start does.

#include "busnames.h"
#include "centralsystempeer.h"
#include "firmwarefixture.h"
#include "freeport.h"
#include "ocusimnames.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QDateTime>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Runs Vantrel and Portvane as child processes, brings one of them into a job through a
// central-system call or simulator presets, and ends it by SIGTERM or SIGKILL once there is proof
// that the job is under way. The stations, peer and local HTTP servers are set up once and shared
// by the rows, so init() restarts whatever a row left stopped and takes new marks. A mark is the
// length of a growing list, of station calls or error lines, and later searches begin there so
// that older entries cannot satisfy them. The exit status and the leftover files are judged first,
// then the program is started again and asked what it makes of the interrupted job.
constexpr int StepTimeoutMs = 15000;
constexpr int Port = 1;

// sigtermDuringJob() has a case for each value; sigkillDuringTransfer() handles FirmwareDownload
// in one branch and treats whatever else it is given as a diagnostics upload, so a new row there
// needs its own branch.
enum class Job {
    FirmwareDownload,
    FirmwareRetrieveDate,
    FirmwareInstallation,
    DiagnosticsUpload,
    ControlUnitFirmware
};
const QString UpgradePresets = QStringLiteral("org.vantrel.sim.Upgrade");

// Intel HEX data records of 16 bytes each, then the end-of-file record.
QByteArray hexImage(int records)
{
    // Record 1, for example, has address 0x0010 and data bytes 10 to 1F, and comes out as
    // :10001000, the data, then the checksum 68. The 16-bit address wraps at 4096 records; the 400
    // used here end at address 0x18F0.
    QByteArray text;
    for (int record = 0; record < records; ++record) {
        QByteArray body;
        const quint16 address = quint16(record * 16);
        // Byte count, address with the high byte first, and record type 0 for data. The type has
        // to be the character '\0': a string literal "\0" would append nothing.
        body.append(char(16)).append(char(address >> 8)).append(char(address & 0xff)).append('\0');
        for (int i = 0; i < 16; ++i)
            body.append(char((record * 16 + i) & 0xff));
        quint8 sum = 0;
        for (const char byte : std::as_const(body))
            sum += quint8(byte);
        // The checksum makes all bytes of the record add up to 0 modulo 256. For record 1 the sum
        // is 408, kept as 0x98 in eight bits, which gives 0x68; a sum of 0 gives 0x100, which the
        // cast brings back to 0.
        body.append(char(quint8(0x100 - sum)));
        text += ':' + body.toHex().toUpper() + '\n';
    }
    return text + ":00000001FF\n";
}
} // namespace

// addColumn<Job>() and QFETCH carry the enum through Qt's meta-type system. The macro specializes
// a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Job)

class TestJobsAtStop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test calls this before every data row, not just once per test function.
    void init();
    void cleanupTestCase();

    void sigtermDuringJob_data();
    void sigtermDuringJob();
    void sigkillDuringTransfer_data();
    void sigkillDuringTransfer();

private:
    // SIGTERM; the exit status it ended with, -1 when it did not end.
    int _terminate(const QString& program);
    bool _start(const QString& program);
    void _waitForRegistration();
    QStringList _linesSince(const QString& program, qsizetype mark);
    QString _reportedStatus(const QString& notification);
    bool _silentServerReached() const { return m_silentConnections > 0; }
    bool _unitSet(const char* name, const QVariant& value);
    bool _upgradeSet(const char* name, const QVariant& value);

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    // Takes every connection and never answers.
    QTcpServer m_silentServer;
    // Answers with the head of a large file, then sends nothing more.
    QTcpServer m_stallingServer;
    // The accepted sockets of both servers, kept so that the connections stay open until init() or
    // cleanupTestCase() deletes them.
    QList<QTcpSocket*> m_held;
    int m_silentConnections = 0;
    // A package that passes its digest check, served over HTTP.
    QTemporaryDir m_served;
    FileServer m_fileServer;
    // Number of station calls seen when the row began; a search from here cannot take a
    // notification of an earlier row for one of its own.
    qsizetype m_callMark = 0;
    // The station's calls before the running Vantrel started.
    qsizetype m_bootMark = 0;
};

void TestJobsAtStop::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));

    // The order matters: the peer has to be listening before its URL goes into vantrel.ini, and
    // the programs start last, when the configuration and all the servers are in place.
    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 60, 11);
    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           m_peer->url(), QStringLiteral("CP-JOBS")));

    QVERIFY(m_silentServer.listen(QHostAddress::LocalHost, freeServerPort()));
    connect(&m_silentServer, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting connections, hence the loop.
        // Nothing is read or written, so a client gets its connection and then waits for an
        // answer.
        while (QTcpSocket* socket = m_silentServer.nextPendingConnection()) {
            ++m_silentConnections;
            m_held << socket;
        }
    });
    QVERIFY(m_stallingServer.listen(QHostAddress::LocalHost, freeServerPort()));
    connect(&m_stallingServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_stallingServer.nextPendingConnection()) {
            m_held << socket;
            // Announces 1048576 bytes and sends 4096, so the client has something to write to disk
            // and goes on waiting for the other 1044480.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: 1048576\r\n\r\n" +
                          QByteArray(4096, 'x'));
        }
    });
    QVERIFY(
        makePackages(m_served.path(),
                     QJsonObject{{"good.bin", QJsonObject{{"meta", R"({"version": "2.4.1"})"}}}}));
    QVERIFY(m_fileServer.start(m_served.path()));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
}

void TestJobsAtStop::init()
{
    // An empty program pointer means not running. A row that failed between stopping a program and
    // starting it again leaves it so, and the next row still gets both programs.
    for (const QString& program : {QStringLiteral("Portvane"), QStringLiteral("Vantrel")})
        if (!m_station.program(program))
            QVERIFY(_start(program));
    _waitForRegistration();
    // Taken after registration, so that the BootNotification and whatever else came before it lie
    // outside the row's searches.
    m_callMark = m_peer->stationCalls().size();
    m_silentConnections = 0;
    // Deleting the sockets closes the connections of the previous row; the list is cleared at once
    // because its pointers are dangling from then on.
    qDeleteAll(m_held);
    m_held.clear();
}

void TestJobsAtStop::cleanupTestCase()
{
    // The programs stop while the peer and the held connections still exist, so they do not see
    // their servers vanish first.
    m_station.stopPrograms();
    m_peer.reset();
    qDeleteAll(m_held);
}

int TestJobsAtStop::_terminate(const QString& program)
{
    // The duration is only logged; no limit on it is checked here. The program object is left in
    // place so that the caller can still read its error lines, and the caller resets it
    // afterwards.
    QElapsedTimer stopping;
    stopping.start();
    const int status = m_station.terminate(program);
    qInfo().noquote() << program << "ended with" << status << "after" << stopping.elapsed() << "ms";
    if (status != 0)
        qInfo().noquote() << m_station.program(program)->errorOutput();
    return status;
}

bool TestJobsAtStop::_start(const QString& program)
{
    // Taken before the start, since a BootNotification could otherwise arrive ahead of the mark
    // and be missed. Starting Portvane leaves the mark alone, as Vantrel's run goes on.
    if (program == u"Vantrel")
        m_bootMark = m_peer->stationCalls().size();
    QString error;
    if (m_station.startProgram(program, &error))
        return true;
    qWarning().noquote() << error;
    return false;
}

void TestJobsAtStop::_waitForRegistration()
{
    // The station's BootNotification of this run has been accepted.
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::chargingEnabled(m_station.vantrel()), StepTimeoutMs);
    // Searching from m_bootMark lets this be called at any time in a run: for a Vantrel that
    // registered long ago the call is found at once. A failed QVERIFY leaves only this helper, not
    // the function that called it.
    QVERIFY(!SessionSteps::waitForCallSince(*m_peer, m_bootMark, QStringLiteral("BootNotification"),
                                            {}, StepTimeoutMs)
                 .isEmpty());
}

QStringList TestJobsAtStop::_linesSince(const QString& program, qsizetype mark)
{
    return m_station.program(program)->errorLines().mid(mark);
}

// What the station answers a trigger for the notification with.
QString TestJobsAtStop::_reportedStatus(const QString& notification)
{
    // The mark comes before the trigger, because the notification may already be there by the time
    // the answer has been handled.
    const qsizetype mark = m_peer->stationCalls().size();
    const QJsonObject answer = m_peer->waitForAnswer(
        m_peer->call(QStringLiteral("TriggerMessage"), {{"requestedMessage", notification}}));
    // The text returned here matches no status, so the caller's comparison fails and shows the
    // reason.
    if (answer.value("result").toObject().value("status").toString() != u"Accepted")
        return QStringLiteral("trigger not accepted");
    const QJsonArray call =
        SessionSteps::waitForCallSince(*m_peer, mark, notification, {}, StepTimeoutMs);
    return SessionSteps::payloadOf(call).value("status").toString();
}

bool TestJobsAtStop::_unitSet(const char* name, const QVariant& value)
{
    // SetProperty takes a D-Bus variant, and the wrapped value travels with the type it has in the
    // QVariant: 262 goes out as an integer, the version hash as a string.
    return succeeded(m_station.ocu().control().SetProperty(
        OcuSimNames::unitPath(Port), OcuSimNames::UnitInterface, QString::fromLatin1(name),
        QDBusVariant(value)));
}

bool TestJobsAtStop::_upgradeSet(const char* name, const QVariant& value)
{
    return succeeded(m_station.sysManager().control().SetProperty(
        SysManagerPaths::System, UpgradePresets, QString::fromLatin1(name), QDBusVariant(value)));
}

void TestJobsAtStop::sigtermDuringJob_data()
{
    QTest::addColumn<Job>("job");
    QTest::newRow("firmware download from a silent server") << Job::FirmwareDownload;
    QTest::newRow("firmware download waiting for its date") << Job::FirmwareRetrieveDate;
    QTest::newRow("firmware installation without an end") << Job::FirmwareInstallation;
    QTest::newRow("diagnostics upload to a silent server") << Job::DiagnosticsUpload;
    QTest::newRow("control unit firmware transfer") << Job::ControlUnitFirmware;
}

void TestJobsAtStop::sigtermDuringJob()
{
    QFETCH(Job, job);
    const QString silentUrl =
        QStringLiteral("http://127.0.0.1:%1/").arg(m_silentServer.serverPort());
    const QString image = m_station.root() + QStringLiteral("/mnt/data/sw/upgrade.bin");
    const QString unitImage = m_station.root() + QStringLiteral("/usr/share/firmware/qlb_firmware");
    QString program = QStringLiteral("Vantrel");
    // Texts that must not appear in the error lines written between the signal and the exit. The
    // control unit case adds none, so the loop over them does nothing there.
    QStringList quiet;

    switch (job) {
    case Job::FirmwareDownload:
    case Job::FirmwareRetrieveDate: {
        // One hour ahead is far beyond the 15 s of any single wait, so the download stays pending
        // throughout the row. With UTC the text ends in Z and does not depend on the local time
        // zone.
        const QDateTime retrieve =
            QDateTime::currentDateTimeUtc().addSecs(job == Job::FirmwareRetrieveDate ? 3600 : 0);
        const QJsonObject answer = m_peer->waitForAnswer(
            m_peer->call(QStringLiteral("UpdateFirmware"),
                         {{"location", silentUrl + QStringLiteral("image.bin")},
                          {"retrieveDate", retrieve.toString(Qt::ISODateWithMs)}}));
        QCOMPARE(answer.value("event").toString(), QStringLiteral("callResult"));
        if (job == Job::FirmwareDownload) {
            QVERIFY(!SessionSteps::waitForCallSince(
                         *m_peer, m_callMark, QStringLiteral("FirmwareStatusNotification"),
                         [](const QJsonObject& p) {
                             return p.value("status").toString() == u"Downloading";
                         },
                         StepTimeoutMs)
                         .isEmpty());
            // The status alone only announces the download; the connection shows that the transfer
            // has really begun and is waiting for the server.
            QTRY_VERIFY_WITH_TIMEOUT(_silentServerReached(), StepTimeoutMs);
        } else {
            // There is no connection to wait for before the date is due, so the log line serves as
            // the sign that the job is scheduled.
            QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                          .errorLines()
                                          .filter(QStringLiteral("Firmware download will start in"))
                                          .isEmpty(),
                                     StepTimeoutMs);
        }
        quiet << QStringLiteral("FirmwareDownloadFailed");
        break;
    }
    case Job::FirmwareInstallation: {
        // The system manager takes the image and, within the test, neither ends nor writes a
        // status.
        QVERIFY(_upgradeSet("StatusDelayMs", 3600000));
        const QJsonObject answer = m_peer->waitForAnswer(m_peer->call(
            QStringLiteral("UpdateFirmware"),
            {{"location", QStringLiteral("http://127.0.0.1:%1/good.bin").arg(m_fileServer.port())},
             {"retrieveDate", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}}));
        QCOMPARE(answer.value("event").toString(), QStringLiteral("callResult"));
        QVERIFY(
            !SessionSteps::waitForCallSince(
                 *m_peer, m_callMark, QStringLiteral("FirmwareStatusNotification"),
                 [](const QJsonObject& p) { return p.value("status").toString() == u"Installing"; },
                 StepTimeoutMs)
                 .isEmpty());
        // Installing is what the station reports; the recorded call proves that the system manager
        // has been asked, which is the state the signal is meant to hit.
        QTRY_VERIFY_WITH_TIMEOUT(
            SessionSteps::received(m_station.sysManager(), QStringLiteral("PerformUpgrade")),
            StepTimeoutMs);
        quiet << QStringLiteral("InstallationFailed") << QStringLiteral("No installation result");
        break;
    }
    case Job::DiagnosticsUpload: {
        const QJsonObject answer = m_peer->waitForAnswer(
            m_peer->call(QStringLiteral("GetDiagnostics"), {{"location", silentUrl}}));
        // An answer without a file name offers no diagnostics, and there would be no upload to
        // interrupt.
        QVERIFY(!answer.value("result").toObject().value("fileName").toString().isEmpty());
        QVERIFY(
            !SessionSteps::waitForCallSince(
                 *m_peer, m_callMark, QStringLiteral("DiagnosticsStatusNotification"),
                 [](const QJsonObject& p) { return p.value("status").toString() == u"Uploading"; },
                 StepTimeoutMs)
                 .isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(_silentServerReached(), StepTimeoutMs);
        quiet << QStringLiteral("curl failed");
        break;
    }
    case Job::ControlUnitFirmware: {
        // An image newer than the unit's, written slowly enough to be cut short.
        program = QStringLiteral("Portvane");
        // Portvane is stopped first so that it finds the new image and the presets when it starts,
        // and begins the transfer from there.
        const int status = _terminate(program);
        m_station.program(program).reset();
        QCOMPARE(status, 0);
        QVERIFY(m_station.writeFile(QStringLiteral("/usr/share/firmware/qlb_firmware.hex"),
                                    hexImage(400)));
        QVERIFY(m_station.writeFile(QStringLiteral("/usr/share/firmware/qlb_firmware.version"),
                                    "262\n3\ndef5678\n"));
        // These three presets repeat the three lines of the .version file just written, 262, 3 and
        // def5678; change them together.
        QVERIFY(_unitSet("ImageSoftwareRevision", 262));
        QVERIFY(_unitSet("ImageVersionAdd", 3));
        QVERIFY(_unitSet("ImageVersionSha", QStringLiteral("def5678")));
        QVERIFY(_unitSet("FileRecordDelayMs", 100));
        // Forgets earlier calls, so that a WriteFileRecord seen below was made by the run started
        // next.
        QVERIFY(succeeded(m_station.ocu().control().ClearCalls()));
        QVERIFY(_start(program));
        QTRY_VERIFY_WITH_TIMEOUT(
            SessionSteps::received(m_station.ocu(), QStringLiteral("WriteFileRecord(81,")),
            StepTimeoutMs);
        break;
    }
    }
    if (QTest::currentTestFailed())
        return;

    // Taken with the job under way and just before the signal, so only what the program says while
    // stopping is judged.
    const qsizetype mark = m_station.program(program)->errorLines().size();
    const int status = _terminate(program);
    const QStringList stopping = _linesSince(program, mark);
    // The lines are copied before the reset, which gives up the object holding them. The checks
    // come after it: if one fails, the row returns with an empty pointer and init() starts the
    // program anew.
    m_station.program(program).reset();
    QCOMPARE(status, 0);
    for (const QString& line : std::as_const(quiet))
        QVERIFY2(stopping.filter(line).isEmpty(), qPrintable(stopping.join(u'\n')));

    // What a fresh start finds and reports.
    if (job == Job::ControlUnitFirmware) {
        // Without the delay the restarted Portvane can write the whole image within one step
        // timeout.
        QVERIFY(_unitSet("FileRecordDelayMs", 0));
        QVERIFY(_start(program));
        QTRY_VERIFY_WITH_TIMEOUT(!m_station.portvane()
                                      .errorLines()
                                      .filter(QStringLiteral("Firmware upgrade successful"))
                                      .isEmpty(),
                                 StepTimeoutMs);
        // Removes the image so that a later start of Portvane finds no upgrade to make. Vantrel
        // ran on through this row, so there is no status to ask it for.
        QVERIFY(QFile::remove(unitImage + QStringLiteral(".hex")));
        QVERIFY(QFile::remove(unitImage + QStringLiteral(".version")));
        return;
    }
    if (job == Job::FirmwareInstallation) {
        // The image stays with the system manager, which installs it.
        QVERIFY(QFileInfo::exists(image));
        // Nothing installs the image within the test, so it is deleted here; later rows expect
        // this folder to be empty.
        QVERIFY(QFile::remove(image));
    } else {
        // Checked while Vantrel is down: an empty folder now is the work of the stopping run, not
        // of the clean-up at the next start.
        QVERIFY(!QFileInfo::exists(image));
        QCOMPARE(QDir(QFileInfo(image).path()).entryList(QDir::Files), QStringList());
    }
    m_callMark = m_peer->stationCalls().size();
    QVERIFY(_start(program));
    _waitForRegistration();
    // Triggers the notification that belongs to the interrupted job; Idle means that the new run
    // does not regard it as still going on or as failed.
    QCOMPARE(_reportedStatus(job == Job::DiagnosticsUpload
                                 ? QStringLiteral("DiagnosticsStatusNotification")
                                 : QStringLiteral("FirmwareStatusNotification")),
             QStringLiteral("Idle"));
}

void TestJobsAtStop::sigkillDuringTransfer_data()
{
    QTest::addColumn<Job>("job");
    QTest::addColumn<QString>("removal");
    QTest::newRow("firmware download cut short")
        << Job::FirmwareDownload << "Removed the partial firmware image";
    QTest::newRow("diagnostics upload to a silent server")
        << Job::DiagnosticsUpload << "Removed the diagnostics archives";
}

// A killed run cleans nothing up: the next start does, and says so once.
void TestJobsAtStop::sigkillDuringTransfer()
{
    QFETCH(Job, job);
    QFETCH(QString, removal);
    const QString folder = m_station.root() + QStringLiteral("/mnt/data/sw");
    // Reads the folder anew at each call and counts hidden files too, so a temporary file with a
    // leading dot does not go unnoticed.
    const auto files = [&] {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden);
    };
    if (job == Job::FirmwareDownload) {
        // Uses the stalling server, not the silent one, because part of the image has to be on
        // disk when the program is killed.
        const QJsonObject answer = m_peer->waitForAnswer(m_peer->call(
            QStringLiteral("UpdateFirmware"),
            {{"location",
              QStringLiteral("http://127.0.0.1:%1/image.bin").arg(m_stallingServer.serverPort())},
             {"retrieveDate", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}}));
        QCOMPARE(answer.value("event").toString(), QStringLiteral("callResult"));
        // The size of a missing file is 0, so this waits for both the file and its first bytes. A
        // new QFileInfo at each try avoids a cached size.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("/upgrade.bin")).size() > 0,
                                 StepTimeoutMs);
    } else {
        const QJsonObject answer = m_peer->waitForAnswer(m_peer->call(
            QStringLiteral("GetDiagnostics"),
            {{"location",
              QStringLiteral("http://127.0.0.1:%1/").arg(m_silentServer.serverPort())}}));
        QVERIFY(!answer.value("result").toObject().value("fileName").toString().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(_silentServerReached(), StepTimeoutMs);
    }
    // Without a leftover at this point, the empty folder after the restart would prove nothing.
    QVERIFY(!files().isEmpty());

    QVERIFY(m_station.killProgram(QStringLiteral("Vantrel")));
    QVERIFY(_start(QStringLiteral("Vantrel")));
    _waitForRegistration();
    QCOMPARE(files(), QStringList());
    // The removal text differs by row, and exactly one line may carry it: none would mean a silent
    // clean-up, two a repeated one.
    QCOMPARE(m_station.vantrel().errorLines().filter(removal).size(), 1);
    // Nothing of the killed run's transfer writes there again.
    QTest::qWait(500);
    QCOMPARE(files(), QStringList());
}

// Creates a QCoreApplication: the servers in this process and the waits need an event loop, but no
// display.
QTEST_GUILESS_MAIN(TestJobsAtStop)
#include "tst_jobsatstop.moc"
