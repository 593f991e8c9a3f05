// The development run as a new user meets it: scripts/run itself, in a folder of its own with
// private ports and its own bus, pointed at the strict central system. Its programs are
// supervised as their units say: a killed program comes back after its restart delay with the
// others untouched, the central system's soft reset restarts the station controller and its
// hard reset every program, each time with a new BootNotification. A fresh run has what the
// web backend's uploads and profiles need, reads the machine's uptime and tells a lasting
// condition once.

#include "centralsystempeer.h"
#include "devrun.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {
constexpr int BootTimeoutMs = 60000;
// A soft reset ends the controller 5 s after the call, a hard one asks 5 s after it.
constexpr int ResetTimeoutMs = 60000;

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
} // namespace

class TestDevRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void freshRunAnswers();
    void lastingConditionsAreToldOnce();
    void killedProgramComesBack_data();
    void killedProgramComesBack();
    void softResetRestartsTheController();
    void hardResetRestartsTheStation();
    void killedStandInComesBack();
    void oneSignalEndsTheRun();
    void siteControllerKeepsItsBroker();

private:
    bool _owned(const QString& busName);
    // The outlet daemon's charge state of the port (0 Available, 5 Disabled); -1 without one.
    int _chargeState(int port);
    QJsonArray _boot(int from);
    QJsonObject _call(const QString& action, const QJsonObject& payload);
    int _curl(const QStringList& arguments, QByteArray* body = nullptr);

    CentralSystemPeer m_peer;
    DevRun m_run;
    QString m_jar;
};

void TestDevRun::initTestCase()
{
    QVERIFY2(m_peer.start(), qPrintable(m_peer.error()));
    m_peer.setAnswer(QStringLiteral("BootNotification"),
                     {{"status", "Accepted"}, {"interval", 60}, {"currentTime", now()}});
    m_peer.setAnswer(QStringLiteral("Heartbeat"), {{"currentTime", now()}});
    m_peer.setAnswer(QStringLiteral("StatusNotification"), {});
    m_peer.setAnswer(QStringLiteral("MeterValues"), {});
    m_peer.setAnswer(QStringLiteral("SecurityEventNotification"), {});
    m_peer.setAnswer(QStringLiteral("FirmwareStatusNotification"), {});
    m_peer.setAnswer(QStringLiteral("DiagnosticsStatusNotification"), {});
    m_peer.setAnswer(QStringLiteral("DataTransfer"), {{"status", "UnknownVendorId"}});

    QString error;
    QVERIFY2(m_run.start({QStringLiteral("--central-system=") + m_peer.url()}, {}, &error),
             qPrintable(error));
    QVERIFY2(!_boot(0).isEmpty(), qPrintable(m_run.output()));
    m_jar = m_run.folder() + QStringLiteral("/jar");
}

void TestDevRun::cleanupTestCase()
{
    m_run.stop();
}

bool TestDevRun::_owned(const QString& busName)
{
    QDBusConnection bus = m_run.bus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(busName).value();
}

int TestDevRun::_chargeState(int port)
{
    QDBusInterface nodeManager(
        QStringLiteral("com.orvex.slavecontroller"), QStringLiteral("/nodemanager"),
        QStringLiteral("com.orvex.slavecontroller.nodemanager"), m_run.bus());
    const QDBusReply<QVariantMap> status =
        nodeManager.call(QStringLiteral("GetEvseStatus"), QVariant::fromValue(uchar(port)));
    return status.isValid() ? status.value().value(QStringLiteral("charge_state"), -1).toInt() : -1;
}

QJsonArray TestDevRun::_boot(int from)
{
    return m_peer.waitForStationCall(QStringLiteral("BootNotification"), BootTimeoutMs, from);
}

QJsonObject TestDevRun::_call(const QString& action, const QJsonObject& payload)
{
    return m_peer.waitForAnswer(m_peer.call(action, payload)).value("result").toObject();
}

int TestDevRun::_curl(const QStringList& arguments, QByteArray* body)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-sk"), QStringLiteral("-o"), QStringLiteral("-"),
                           QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                           QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("-b"),
                           m_jar, QStringLiteral("-c"), m_jar} +
                   arguments);
    if (!curl.waitForFinished(30000))
        return 0;
    QByteArray output = curl.readAllStandardOutput();
    const qsizetype end = output.lastIndexOf('\n');
    if (body)
        *body = output.left(end);
    return output.mid(end + 1).toInt();
}

void TestDevRun::freshRunAnswers()
{
    const QString api = QStringLiteral("https://127.0.0.1:%1/api").arg(m_run.httpsPort());
    QCOMPARE(_curl({QStringLiteral("-d"),
                    QStringLiteral(R"({"username":"admin","password":"vantrel-web"})"),
                    api + QStringLiteral("/status/login")}),
             200);
    const QString image = m_run.folder() + QStringLiteral("/image.bin");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QCOMPARE(_curl({QStringLiteral("-F"), QStringLiteral("fwfile=@") + image,
                    api + QStringLiteral("/fw/upload")}),
             200);
    QCOMPARE(_curl({api + QStringLiteral("/diagnostics/retrieve")}), 200);
    QByteArray profiles;
    QCOMPARE(_curl({api + QStringLiteral("/config/getChargingProfiles")}, &profiles), 200);

    // The machine's uptime, not a file below the run's root.
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_run.busAddress());
    environment.insert(QStringLiteral("VT_ROOT"), m_run.root());
    tool.setProcessEnvironment(environment);
    tool.start(TestPaths::program(QStringLiteral("Ostrel")),
               {QStringLiteral("show"), QStringLiteral("system-status")});
    QVERIFY(tool.waitForFinished(30000));
    const QString status = QString::fromUtf8(tool.readAllStandardOutput());
    const QRegularExpressionMatch uptime =
        QRegularExpression(QStringLiteral("System Uptime \\[s\\]:\\s*(\\d+)")).match(status);
    QVERIFY2(uptime.hasMatch(), qPrintable(status));
    QVERIFY2(uptime.captured(1).toLongLong() > 0, qPrintable(status));
}

void TestDevRun::lastingConditionsAreToldOnce()
{
    // A minute of the running station: the polls that repeat a warning come every few
    // seconds, so one that tells an unchanged condition again shows many times.
    QTest::qWait(int(qMax<qint64>(0, 60000 - m_run.elapsedMs())));
    for (const QString& program : {QStringLiteral("vantrel"), QStringLiteral("portvane"),
                                   QStringLiteral("kestrand"), QStringLiteral("flarion")}) {
        QMap<QString, int> warnings;
        for (const QString& line : m_run.logLines(program)) {
            if (QRegularExpression(QStringLiteral("^<[0-4]>")).match(line).hasMatch())
                ++warnings[line];
        }
        // Each of the two outlets may tell the same condition once in the same words.
        for (auto it = warnings.cbegin(); it != warnings.cend(); ++it)
            QVERIFY2(it.value() <= 2,
                     qPrintable(program + QStringLiteral(" told %1 times: ").arg(it.value()) +
                                it.key()));
    }
}

void TestDevRun::killedProgramComesBack_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("busName");
    QTest::newRow("Flarion") << "flarion"
                             << "com.halvern.ledmanager";
    QTest::newRow("Portvane") << "portvane"
                              << "com.orvex.slavecontroller";
    QTest::newRow("Kestrand") << "kestrand"
                              << "com.orvex.webbackend";
}

void TestDevRun::killedProgramComesBack()
{
    QFETCH(QString, program);
    QFETCH(QString, busName);
    const QStringList programs = DevRun::programs();
    QMap<QString, qint64> before;
    for (const QString& each : programs) {
        before.insert(each, m_run.pid(each));
        QVERIFY2(before.value(each) > 0, qPrintable(each));
    }
    QVERIFY(_owned(busName));
    const int delayMs = DevRun::restartDelayMs(program);

    QElapsedTimer killed;
    killed.start();
    QCOMPARE(::kill(pid_t(before.value(program)), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_run.pid(program) > 0 && m_run.pid(program) != before.value(program),
                             delayMs + 10000);
    // Started again once its unit's delay had passed, and said so.
    QVERIFY2(killed.elapsed() >= delayMs - 100, qPrintable(QString::number(killed.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(_owned(busName), 20000);
    QVERIFY(m_run.runLog().contains(program + QStringLiteral(" exited with status 137; starting "
                                                             "it again in")));
    for (const QString& each : programs) {
        if (each != program)
            QCOMPARE(m_run.pid(each), before.value(each));
    }
}

void TestDevRun::softResetRestartsTheController()
{
    const qint64 vantrel = m_run.pid(QStringLiteral("vantrel"));
    const qint64 portvane = m_run.pid(QStringLiteral("portvane"));
    const int from = m_peer.eventCount();
    QCOMPARE(_call(QStringLiteral("Reset"), {{"type", "Soft"}}).value("status").toString(),
             QStringLiteral("Accepted"));
    QVERIFY(!m_peer.waitForStationCall(QStringLiteral("BootNotification"), ResetTimeoutMs, from)
                 .isEmpty());
    QVERIFY(m_run.pid(QStringLiteral("vantrel")) != vantrel);
    QCOMPARE(m_run.pid(QStringLiteral("portvane")), portvane);
    QVERIFY(m_run.runLog().contains(QStringLiteral("Soft reset: restarting vantrel")));
    // The outlets the reset disabled in the outlet daemon are free to charge again.
    for (int port : {1, 2})
        QTRY_COMPARE_WITH_TIMEOUT(_chargeState(port), 0, 20000);
}

void TestDevRun::hardResetRestartsTheStation()
{
    QMap<QString, qint64> before;
    for (const QString& each : DevRun::programs())
        before.insert(each, m_run.pid(each));
    const int from = m_peer.eventCount();
    QCOMPARE(_call(QStringLiteral("Reset"), {{"type", "Hard"}}).value("status").toString(),
             QStringLiteral("Accepted"));
    QVERIFY(!m_peer.waitForStationCall(QStringLiteral("BootNotification"), ResetTimeoutMs, from)
                 .isEmpty());
    for (const QString& each : DevRun::programs()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_run.pid(each) > 0, 20000);
        QVERIFY2(m_run.pid(each) != before.value(each), qPrintable(each));
    }
    // One reboot: the requests the old controller repeated went with it.
    QTest::qWait(8000);
    QCOMPARE(int(m_run.runLog().count(QStringLiteral("Reset: restarting every program"))), 1);
}

void TestDevRun::killedStandInComesBack()
{
    // The platform's daemons are kept running as the programs are.
    const QString standIn = QStringLiteral("vt-sim-rfidd");
    const qint64 before = m_run.pid(standIn);
    QVERIFY2(before > 0, qPrintable(m_run.runLog()));
    QCOMPARE(::kill(pid_t(before), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_run.pid(standIn) > 0 && m_run.pid(standIn) != before, 15000);
    QVERIFY(m_run.runLog().contains(standIn + QStringLiteral(" exited with status 137; starting "
                                                             "it again in")));
}

void TestDevRun::oneSignalEndsTheRun()
{
    QVERIFY(!m_run.processes().isEmpty());
    QVERIFY2(m_run.interrupt(30000), qPrintable(m_run.runLog()));
    QTRY_VERIFY2_WITH_TIMEOUT(m_run.processes().isEmpty(), qPrintable(m_run.runLog()), 5000);
}

void TestDevRun::siteControllerKeepsItsBroker()
{
    m_run.stop();
    // The site's controller with the run's own station in its tree: it starts the station's
    // broker twice, and its site link connects to it (also after the soft reset with which the
    // station may take the tree's fuse).
    DevRun site;
    QVERIFY(site.place(QStringLiteral("/mnt/data/etc/kirnet.ini"),
                       "scheduler=EQUALWITHFEEDBACK\ncommunication_timeout=30\n"
                       "[main]\ntype=fuse\nrating=32\nparent=main\n"
                       "[DEV0000001]\ntype=station\nparent=main\nrating=25\n"
                       "outlet\\size=2\n"
                       "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=10\n"
                       "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=10\n"));
    QString error;
    QVERIFY2(site.start({}, {{QStringLiteral("localcontroller"), 1}}, &error), qPrintable(error));
    const int port = site.value(QStringLiteral("VT_MQTT_PORT")).toInt();
    QTest::qWait(int(qMax<qint64>(0, 10000 - site.elapsedMs())));
    const auto listening = [port] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(1000);
    };
    QVERIFY2(listening(), qPrintable(site.runLog()));
    QVERIFY2(!site.logLines(QStringLiteral("vantrel"))
                  .filter(QStringLiteral("_onConnected connected to"))
                  .isEmpty(),
             qPrintable(site.runLog()));
    // Still there a while later: no attempt is refused once the broker is up.
    const qsizetype refused = site.logLines(QStringLiteral("vantrel"))
                                  .filter(QStringLiteral("Connection refused"))
                                  .size();
    QTest::qWait(5000);
    QVERIFY(listening());
    QCOMPARE(site.logLines(QStringLiteral("vantrel"))
                 .filter(QStringLiteral("Connection refused"))
                 .size(),
             refused);
}

QTEST_GUILESS_MAIN(TestDevRun)
#include "tst_devrun.moc"
