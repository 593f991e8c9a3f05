#include "busnames.h"
#include "dbusmeter.h"
#include "kntestsupport.h"
#include "kntimings.h"
#include "messagelog.h"
#include "peercalls.h"
#include "standin.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

using kirnet::energy_meter::DbusMeter;
using kirnet::energy_meter::MeterStatus;
using namespace std::chrono_literals;

namespace {
// The one path that _preset() gives an answer for.
const QString Path = QStringLiteral("modbus/1/5");
const QString Preset = QStringLiteral("org.vantrel.sim.Meter");
} // namespace

// The meter over the outlet daemon's measurement service, on the outlet daemon's stand-in.
class TestDbusMeter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void identification_data();
    void identification();
    void readings();
    void nanKeepsEarlierValue();
    void unknownPath();
    void hungService();
    void disabledOnDelete();

private:
    // The stand-in answers the path with this info text and these values (JSON null is NaN).
    void _preset(const QString& info, const QJsonObject& values);
    int _calls(const QString& member);
    // Waits until the meter has polled its values n more times.
    bool _waitForPolls(int more);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
};

void TestDbusMeter::initTestCase()
{
    QVERIFY(m_bus.start());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
    KnTimings::MeterPoll = 100ms;
    KnTimings::MeterInfoRetry = 150ms;
    PeerCalls::setTimeoutMs(300);
}

// A test that failed halfway may have left the service hung, so that is undone first. The calls
// are cleared last, so the counts of the coming test start at zero.
void TestDbusMeter::init()
{
    QVERIFY(succeeded(m_outletd->control().SetHung(false)));
    _preset(QStringLiteral("EM580:1234"), QJsonObject{{QStringLiteral("power"), 1500.0}});
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
}

// Sends one JSON text with the path as its key, such as
// {"modbus/1/5":{"info":"EM580:1234","values":{"power":1500}}}.
void TestDbusMeter::_preset(const QString& info, const QJsonObject& values)
{
    const QJsonObject all{
        {Path, QJsonObject{{QStringLiteral("info"), info}, {QStringLiteral("values"), values}}}};
    QVERIFY(succeeded(m_outletd->control().SetProperty(
        SlaveControllerPaths::MeasurementManager, Preset, QStringLiteral("PathMeters"),
        QDBusVariant(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact))))));
}

// The dot before and the bracket after the name make it match a whole member: "info" doesn't count
// a call whose name merely ends in "info". A failed reply has an empty list and counts as 0.
int TestDbusMeter::_calls(const QString& member)
{
    QDBusPendingReply<QStringList> reply = m_outletd->control().Calls();
    reply.waitForFinished();
    int count = 0;
    for (const QString& call : reply.value())
        count += call.contains(QLatin1Char('.') + member + QLatin1Char('(')) ? 1 : 0;
    return count;
}

// Counts from the calls already made, so earlier polls don't satisfy it. A call is counted when
// the service gets it, which may be before the meter has read the answer. That is why tests ask
// for two more polls after changing a preset.
bool TestDbusMeter::_waitForPolls(int more)
{
    const int target = _calls(QStringLiteral("metervalues")) + more;
    return QTest::qWaitFor([&] { return _calls(QStringLiteral("metervalues")) >= target; }, 3000);
}

// An info is taken apart only when it has exactly one colon, and a serial without a model is
// enough. If both ids stay empty, as for ":" or "a:b:c", the meter is expected to ask again. Texts
// without a colon must also leave a log message.
void TestDbusMeter::identification_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("meterId");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<bool>("askedAgain");
    QTest::addColumn<QString>("logged");

    QTest::newRow("model and serial") << "EM580:1234"
                                      << "EM580"
                                      << "1234" << false << "";
    QTest::newRow("serial only") << ":1234"
                                 << ""
                                 << "1234" << false << "";
    QTest::newRow("colon alone") << ":"
                                 << ""
                                 << "" << true << "";
    QTest::newRow("two colons") << "a:b:c"
                                << ""
                                << "" << true << "";
    QTest::newRow("no colon") << "EM580"
                              << ""
                              << "" << true << "Unexpected format: ";
    QTest::newRow("N/A") << "N/A"
                         << ""
                         << "" << true << "No meter info provided";
    QTest::newRow("empty") << ""
                           << ""
                           << "" << true << "No meter info provided";
}

void TestDbusMeter::identification()
{
    QFETCH(QString, info);
    QFETCH(QString, meterId);
    QFETCH(QString, deviceId);
    QFETCH(bool, askedAgain);
    QFETCH(QString, logged);

    _preset(info, QJsonObject{{QStringLiteral("power"), 100.0}});
    MessageLog log;
    DbusMeter meter(Path, 5);
    QVERIFY(QTest::qWaitFor([&] { return _calls(QStringLiteral("info")) >= 1; }, 3000));
    // Long enough for two retries.
    QTest::qWait(400);
    QCOMPARE(meter.meterId(), meterId);
    QCOMPARE(meter.deviceId(), deviceId);
    // The colon is there even when both ids are empty, so "N/A" reads back as ":".
    QCOMPARE(meter.info(), meterId + QLatin1Char(':') + deviceId);
    // The calls were cleared in init(), so more than one info call means that the meter asked
    // again.
    QCOMPARE(_calls(QStringLiteral("info")) > 1, askedAgain);
    // The start of the expected text also picks the severity: "Unexpected format" must be
    // critical, a missing info just a warning. Rows without a text check that no critical message
    // names DbusMeter.
    if (!logged.isEmpty())
        QVERIFY(log.contains(
            logged.startsWith(QLatin1String("Unexpected")) ? QtCriticalMsg : QtWarningMsg, logged));
    else
        QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("DbusMeter")));
}

void TestDbusMeter::readings()
{
    TestClocks clocks;
    _preset(QStringLiteral("EM580:1"),
            QJsonObject{{QStringLiteral("current1"), 10.5},
                        {QStringLiteral("current2"), QStringLiteral("11")},
                        {QStringLiteral("voltage3"), 231.0},
                        {QStringLiteral("total_energy"), 12.3456},
                        {QStringLiteral("frequency"), 50.0},
                        {QStringLiteral("power"), 2400.0},
                        {QStringLiteral("last_update"), 5000000000.0}});
    DbusMeter meter(Path, 5);
    // Power shows that the values have arrived. The other readings are checked right after it
    // without another wait, so they must come from the same answer.
    QVERIFY(QTest::qWaitFor([&] { return meter.power() == 2400.0; }, 3000));
    QCOMPARE(meter.current(Phase::L1), 10.5);
    // A text for a number, and a key left out, read as no value.
    QVERIFY(std::isnan(meter.current(Phase::L2)));
    QVERIFY(std::isnan(meter.current(Phase::L3)));
    QVERIFY(std::isnan(meter.current(Phase::None)));
    QCOMPARE(meter.voltage(Phase::L3), 231.0);
    // The value is scaled by 1000 and rounded: 12.3456 becomes 12345.6 and then 12346, where
    // cutting off would give 12345.
    QCOMPARE(meter.totalEnergy(), std::optional<std::int32_t>(12346));
    QCOMPARE(meter.frequency(), 50.0);
    QCOMPARE(meter.interval(), 1);
    QCOMPARE(meter.path(), Path);
    // Past 2038 in 32 bits.
    QCOMPARE(meter.lastUpdate().time_since_epoch(), std::chrono::seconds(5000000000LL));
    QCOMPARE(meter.status(), MeterStatus::Connected);

    // Power stays the same, so there is no change to wait for and the polls are counted instead. A
    // missing last_update must clear the earlier time.
    _preset(QStringLiteral("EM580:1"), QJsonObject{{QStringLiteral("power"), 2400.0}});
    QVERIFY(_waitForPolls(2));
    QCOMPARE(meter.lastUpdate(), DbusMeter::WallTime{});
}

// A null QJsonValue arrives as NaN. The meter goes on showing the last good power of 1500 for a
// while, although the service answers each poll: 5 s later it still holds, and at 6 s it turns
// into NaN and the status into Faulty.
void TestDbusMeter::nanKeepsEarlierValue()
{
    TestClocks clocks;
    DbusMeter meter(Path, 5);
    QVERIFY(QTest::qWaitFor([&] { return meter.power() == 1500.0; }, 3000));
    // Waits for the identification as well, so it is finished before the answers change.
    QVERIFY(QTest::qWaitFor([&] { return !meter.meterId().isEmpty(); }, 3000));
    _preset(QStringLiteral("EM580:1234"), QJsonObject{{QStringLiteral("power"), QJsonValue()}});
    QVERIFY(_waitForPolls(2));
    clocks.advance(5s);
    QCOMPARE(meter.power(), 1500.0);
    QCOMPARE(meter.status(), MeterStatus::Connected);
    clocks.advance(1s);
    QVERIFY(std::isnan(meter.power()));
    QCOMPARE(meter.status(), MeterStatus::Faulty);
}

void TestDbusMeter::unknownPath()
{
    DbusMeter meter(QStringLiteral("modbus/1/99"), 5);
    QVERIFY(QTest::qWaitFor([&] { return _calls(QStringLiteral("metervalues")) >= 2; }, 3000));
    QVERIFY(std::isnan(meter.current(Phase::L1)));
    QVERIFY(std::isnan(meter.power()));
    QCOMPARE(meter.status(), MeterStatus::NotFound);
}

void TestDbusMeter::hungService()
{
    TestClocks clocks;
    DbusMeter meter(Path, 5);
    QVERIFY(QTest::qWaitFor([&] { return meter.status() == MeterStatus::Connected; }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return !meter.meterId().isEmpty(); }, 3000));
    QVERIFY(succeeded(m_outletd->control().SetHung(true)));

    // The loop keeps running while the calls stay unanswered.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::qWait(700);
    // A 50 ms timer has room for 14 ticks in 700 ms, and 10 leave some slack for a slow machine.
    // One call that blocked the loop for its full 300 ms would leave time for only about 8.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    // Takes the last good reading past the age at which it stops counting, without waiting real
    // seconds.
    clocks.advance(6s);
    QCOMPARE(meter.status(), MeterStatus::Faulty);
    QVERIFY(succeeded(m_outletd->control().SetHung(false)));
}

// Deleting the meter must tell the service to disable the path. The first poll is awaited so that
// the meter is at work before it goes, and the wait afterwards gives the call time to arrive.
// Unlike _calls(), this compares the whole entry, arguments included.
void TestDbusMeter::disabledOnDelete()
{
    auto meter = std::make_unique<DbusMeter>(Path, 5);
    QVERIFY(QTest::qWaitFor([&] { return _calls(QStringLiteral("metervalues")) >= 1; }, 3000));
    meter.reset();
    QVERIFY(QTest::qWaitFor(
        [&] {
            QDBusPendingReply<QStringList> reply = m_outletd->control().Calls();
            reply.waitForFinished();
            return reply.value().contains(
                QStringLiteral("com.orvex.slavecontroller.MeasurementManager.setDisabled(\"%1\", "
                               "true)")
                    .arg(Path));
        },
        3000));
}

// Needs an event loop for D-Bus and timers but no display. The moc output is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestDbusMeter)
#include "tst_dbusmeter.moc"
