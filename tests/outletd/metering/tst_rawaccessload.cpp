#include "busnames.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

bool toUnit81(const QString& call)
{
    return call.startsWith(u"modbus.") && (call.contains(u"(81,") || call.contains(u"(81)"));
}

} // namespace

// The real outlet daemon on the control-unit simulator while a client reads a register of an
// absent device in a loop: the control units keep most of the line and the bus service answers
// without waiting for it.
class TestRawAccessLoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void absentDeviceLeavesUnitsTheLine();

private:
    // Frames to control unit 81 the simulator saw during milliseconds.
    int unitFramesDuring(int milliseconds);
    void readAbsentRegister();

    StationRun m_run;
    std::unique_ptr<QDBusConnection> m_reader;
    bool m_reading = false;
    int m_rawAnswers = 0;
};

void TestRawAccessLoad::initTestCase()
{
    // Portvane alone on the control units, two outlets.
    StationRun::Options options = StationRun::vantrelAlone();
    options.controlUnits = true;
    options.programs = {QStringLiteral("Portvane")};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    QVERIFY(m_run.writeFile(QStringLiteral("/mnt/data/etc/vantrel.ini"), "[General]\n"));
    QVERIFY(m_run.writeFile(QStringLiteral("/mnt/data/etc/platform.ini"),
                            "[General]\n[outlet]\nsize=2\n"));
    QVERIFY(m_run.writeFile(QStringLiteral("/var/tmp/platform.conf"), "hw_rev=A\n"));
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
    m_reader = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_run.bus().address(), QStringLiteral("raw reader")));
    QVERIFY(m_reader->isConnected());
}

void TestRawAccessLoad::cleanupTestCase()
{
    m_reading = false;
    m_run.stopPrograms();
    m_reader.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("raw reader"));
}

int TestRawAccessLoad::unitFramesDuring(int milliseconds)
{
    if (!succeeded(m_run.ocu().control().ClearCalls()))
        return -1;
    QTest::qWait(milliseconds);
    const QStringList calls = m_run.ocu().control().Calls().value();
    return int(std::count_if(calls.cbegin(), calls.cend(), toUnit81));
}

void TestRawAccessLoad::readAbsentRegister()
{
    if (!m_reading)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
        SlaveControllerInterfaces::MeasurementManager, QStringLiteral("readModbusRegister"));
    call << QVariant::fromValue(ushort(3)) << QVariant::fromValue(ushort(1));
    auto* watcher = new QDBusPendingCallWatcher(m_reader->asyncCall(call, 30000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isValid() && watcher->reply().type() == QDBusMessage::ReplyMessage)
            ++m_rawAnswers;
        readAbsentRegister();
    });
}

void TestRawAccessLoad::absentDeviceLeavesUnitsTheLine()
{
    // Both units found and polled at their normal rate.
    QTRY_VERIFY_WITH_TIMEOUT(m_run.portvane().errorOutput().contains(
                                 QStringLiteral("[meter.ocu.82] useContext OCU Device Detected")),
                             10000);
    QTest::qWait(500);
    const int idle = unitFramesDuring(4000);
    QVERIFY2(idle > 20, qPrintable(QString::number(idle)));

    m_reading = true;
    readAbsentRegister();
    QDBusConnection status =
        QDBusConnection::connectToBus(m_run.bus().address(), QStringLiteral("status reader"));
    QList<qint64> latencies;
    const auto askStatus = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            BusNames::SlaveController, SlaveControllerPaths::NodeManager,
            SlaveControllerInterfaces::NodeManager, QStringLiteral("GetEvseStatus"));
        call << QVariant::fromValue(uchar(1));
        QElapsedTimer clock;
        clock.start();
        QDBusPendingCall pending = status.asyncCall(call, 5000);
        QTest::qWaitFor([&] { return pending.isFinished(); }, 5000);
        latencies << (pending.isFinished() && !pending.isError() ? clock.elapsed() : 5000);
    };

    // The first answer comes after all three attempts; the line is loaded from then on.
    QTRY_VERIFY_WITH_TIMEOUT(m_rawAnswers >= 1, 15000);
    QVERIFY(succeeded(m_run.ocu().control().ClearCalls()));
    // An attempt and its hold take longer on a loaded machine: the window lasts until two
    // attempts have been on the line.
    const auto absentAttempts = [](const QStringList& calls) {
        return int(std::count_if(calls.cbegin(), calls.cend(), [](const QString& call) {
            return call.startsWith(u"modbus.ReadHoldingRegisters(3,");
        }));
    };
    QStringList calls;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 30000) {
        askStatus();
        QTest::qWait(50);
        if (window.elapsed() < 4500)
            continue;
        calls = m_run.ocu().control().Calls().value();
        if (absentAttempts(calls) >= 2)
            break;
    }
    const qint64 loadedMs = window.elapsed();
    const int loaded = int(std::count_if(calls.cbegin(), calls.cend(), toUnit81));
    const int absent = absentAttempts(calls);
    m_reading = false;
    QDBusConnection::disconnectFromBus(QStringLiteral("status reader"));

    // The raw reads did reach the line, and the units kept at least half their rate.
    QVERIFY2(absent >= 2, qPrintable(QString::number(absent)));
    const double idleRate = idle / 4000.0;
    const double loadedRate = loaded / double(loadedMs);
    QVERIFY2(loadedRate >= idleRate / 2,
             qPrintable(QStringLiteral("idle %1/4000 ms, loaded %2/%3 ms")
                            .arg(idle)
                            .arg(loaded)
                            .arg(loadedMs)));
    std::sort(latencies.begin(), latencies.end());
    QVERIFY(latencies.size() >= 20);
    const qint64 p95 = latencies.at(qsizetype(latencies.size() * 95 / 100));
    qInfo("unit 81: idle %d frames/4000 ms, loaded %d/%lld ms; GetEvseStatus p95 %lld ms", idle,
          loaded, loadedMs, p95);
    QVERIFY2(p95 < 200, qPrintable(QStringLiteral("GetEvseStatus p95 %1 ms").arg(p95)));
}

QTEST_GUILESS_MAIN(TestRawAccessLoad)
#include "tst_rawaccessload.moc"
