// A settings change on a station whose disk holds another program's unwritten data: the save
// flushes what it wrote and nothing else, so neither its caller nor another client of the bus
// waits for that data.

#include "busnames.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {
constexpr qint64 AnswerBudgetMs = 500;
// As much as a firmware image arriving and a day of logs leave in the page cache.
constexpr int DirtyMegabytes = 1536;

QDBusMessage configurationCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::ConfigurationManager,
        StationCoreInterfaces::ConfigurationManager, method);
    call.setArguments(arguments);
    return call;
}

// A field of /proc/meminfo in MB; -1 when it is not there.
qint64 memInfoMegabytes(const char* field)
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

// The round trip of one setParameter; -1 when it was not answered with success.
qint64 timedSetParameter(const QString& key, const QString& value)
{
    QElapsedTimer timer;
    timer.start();
    const QDBusMessage reply = QDBusConnection::systemBus().call(
        configurationCall(QStringLiteral("setParameter"), {key, value}), QDBus::Block, 30000);
    const qint64 elapsed = timer.elapsed();
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) {
        qWarning().noquote() << "setParameter" << key << reply.errorMessage();
        return -1;
    }
    return elapsed;
}
} // namespace

class TestSettingsSave : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void saveWaitsForNoOtherData();

private:
    QString _dirtyFile() const { return m_station.root() + QStringLiteral("/other-program.bin"); }

    StationRun m_station;
};

void TestSettingsSave::initTestCase()
{
    QString error;
    QVERIFY2(m_station.start(StationRun::Options(), &error), qPrintable(error));
}

void TestSettingsSave::cleanup()
{
    // Unwritten pages of a removed file are dropped, not written.
    QFile::remove(_dirtyFile());
}

void TestSettingsSave::saveWaitsForNoOtherData()
{
    // Idle, for the record.
    QList<qint64> idle;
    for (int i = 0; i < 5; ++i)
        idle << timedSetParameter(QStringLiteral("ocpp/LightIntensity"), QString::number(60 + i));
    QVERIFY(!idle.contains(-1));
    std::sort(idle.begin(), idle.end());

    // Another program writes on the data folder's file system and flushes nothing.
    QProcess writer;
    writer.start(QStringLiteral("dd"),
                 {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + _dirtyFile(),
                  QStringLiteral("bs=1M"), QStringLiteral("count=%1").arg(DirtyMegabytes),
                  QStringLiteral("status=none")});
    QVERIFY(writer.waitForFinished(120000));
    QCOMPARE(writer.exitCode(), 0);
    // What the kernel writes back at once, past its background limit, is on its way; the rest
    // stays unwritten. The journal's commit of the blocks it took is the test's own wait.
    QElapsedTimer settling;
    settling.start();
    for (int quiet = 0; quiet < 3 && settling.elapsed() < 30000; QTest::qWait(100))
        quiet = memInfoMegabytes("Writeback") < 16 ? quiet + 1 : 0;
    {
        QFile own(m_station.root() + QStringLiteral("/test-own.txt"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("commit\n");
        own.flush();
        QCOMPARE(::fsync(own.handle()), 0);
    }
    const qint64 unwritten = memInfoMegabytes("Dirty");
    // A flush of the whole file system by another program leaves nothing to wait for.
    if (unwritten < 512)
        QSKIP(qPrintable(QStringLiteral("only %1 MB left unwritten").arg(unwritten)));

    // Another client reads a setting in a loop, on a connection of its own, meanwhile.
    std::atomic<bool> stop = false;
    std::atomic<qint64> slowestRead = 0;
    std::atomic<int> reads = 0;
    std::thread reader([&] {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("reader"));
        while (!stop) {
            QElapsedTimer timer;
            timer.start();
            const QDBusMessage reply = bus.call(
                configurationCall(QStringLiteral("valueString"), {QStringLiteral("HostName")}),
                QDBus::Block, 30000);
            const qint64 elapsed = timer.elapsed();
            if (reply.type() == QDBusMessage::ReplyMessage)
                ++reads;
            slowestRead = std::max<qint64>(slowestRead, elapsed);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("reader"));
    });
    QTest::qWait(50);
    const qint64 dirty =
        timedSetParameter(QStringLiteral("ocpp/LightIntensity"), QStringLiteral("42"));
    QTest::qWait(50);
    stop = true;
    reader.join();

    qInfo() << "setParameter idle median" << idle.at(idle.size() / 2) << "ms, max"
            << idle.constLast() << "ms; with" << DirtyMegabytes << "MB written," << unwritten
            << "MB unwritten:" << dirty << "ms; slowest concurrent valueString"
            << slowestRead.load() << "ms of" << reads << "reads";
    QVERIFY(dirty >= 0);
    QVERIFY(reads > 0);
    QVERIFY2(dirty < AnswerBudgetMs, qPrintable(QString::number(dirty)));
    QVERIFY2(slowestRead < AnswerBudgetMs, qPrintable(QString::number(slowestRead.load())));
    // Answered once stored.
    QCOMPARE(QSettings(m_station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat)
                 .value(QStringLiteral("ocpp/LightIntensity"))
                 .toString(),
             QStringLiteral("42"));
}

QTEST_GUILESS_MAIN(TestSettingsSave)
#include "tst_settingssave.moc"
