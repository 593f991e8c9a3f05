// The home power controller in the running station: Vantrel with "localcontroller" 2 beside the
// real Portvane, whose site meter at modbus/1/222 is the Node meter peer on the external line.

#include "meterpeer.h"
#include "stationrun.h"

#include <QDir>
#include <QTest>

namespace {
constexpr int MeterAddress = 222;
// The main meter's values stay readable 30 s after the meter fell silent.
constexpr int FailureTimeoutMs = 60000;
constexpr int StepTimeoutMs = 20000;
} // namespace

class TestHomeStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void availableCurrentFollowsTheMainMeter();
    void silentMeterIsAMeterFailure();

private:
    // The three phase currents of the main meter, in A.
    void _setSiteCurrent(int amperes);
    bool _vantrelLogged(const QString& text);

    StationRun m_station;
    MeterPeer m_meter;
    qsizetype m_vantrelMark = 0;
};

void TestHomeStation::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    // Fuse 25 A in the example settings.
    options.generalSettings = "localcontroller=2\nKNHomeMeterType=modbus\n";
    options.vantrelEnvironment = {{"QT_LOGGING_RULES", "pwrctl.kn-home.debug=true"}};
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    const QString root = m_station.root();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dev")));
    QVERIFY(m_meter.startRtu(root + QStringLiteral("/dev/ttyModbusExt")));
    QVERIFY(m_meter.command(QStringLiteral("unit %1 em340").arg(MeterAddress)));
    _setSiteCurrent(10);

    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
}

void TestHomeStation::cleanupTestCase()
{
    m_station.stopPrograms();
}

void TestHomeStation::_setSiteCurrent(int amperes)
{
    // Three 32-bit currents in mA, low word first.
    const int milliamperes = amperes * 1000;
    const QString value =
        QStringLiteral("%1 %2").arg(milliamperes & 0xffff).arg(milliamperes >> 16);
    QVERIFY(m_meter.command(QStringLiteral("set %1 0xc %2 %2 %2").arg(MeterAddress).arg(value)));
}

bool TestHomeStation::_vantrelLogged(const QString& text)
{
    return !m_station.vantrel().errorLines().mid(m_vantrelMark).filter(text).isEmpty();
}

void TestHomeStation::availableCurrentFollowsTheMainMeter()
{
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelLogged(QStringLiteral("Using home Kirnet Balancing")),
                             StepTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(
        _vantrelLogged(QStringLiteral("totalDraw: 10 10 10 available: 15 15 15")),
        qPrintable(m_station.vantrel().errorOutput().right(3000)), StepTimeoutMs);

    m_vantrelMark = m_station.vantrel().errorLines().size();
    _setSiteCurrent(20);
    QTRY_VERIFY2_WITH_TIMEOUT(
        _vantrelLogged(QStringLiteral("totalDraw: 20 20 20 available: 5 5 5")),
        qPrintable(m_station.vantrel().errorOutput().right(3000)), StepTimeoutMs);
    QVERIFY(!_vantrelLogged(QStringLiteral("MainMeterFailure")));
}

void TestHomeStation::silentMeterIsAMeterFailure()
{
    m_vantrelMark = m_station.vantrel().errorLines().size();
    m_meter.kill();
    QTRY_VERIFY2_WITH_TIMEOUT(_vantrelLogged(QStringLiteral("Entering MainMeterFailure state.")),
                              qPrintable(m_station.vantrel().errorOutput().right(3000)),
                              FailureTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        _vantrelLogged(QStringLiteral("Data read error. Phase  1  set to  12.5")), StepTimeoutMs);
}

QTEST_GUILESS_MAIN(TestHomeStation)
#include "tst_homestation.moc"
