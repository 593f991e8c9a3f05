// The home power controller in the running station: Vantrel with "localcontroller" 2 beside the
// real Portvane, whose site meter at modbus/1/222 is the Node meter peer on the external line.

#include "busnames.h"
#include "exampleroot.h"
#include "meterpeer.h"
#include "notifylistener.h"
#include "ocusimnames.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {
constexpr int MeterAddress = 222;
// The main meter's values stay readable 30 s after the meter fell silent.
constexpr int FailureTimeoutMs = 60000;
constexpr int StepTimeoutMs = 20000;

bool appendSettings(const QString& file, const QByteArray& lines)
{
    QFile settings(file);
    if (!settings.open(QIODevice::ReadOnly))
        return false;
    QByteArray content = settings.readAll();
    settings.close();
    // The keys go into the general group, ahead of any other.
    content.replace("[General]\n", "[General]\n" + lines);
    return settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           settings.write(content) == content.size();
}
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

    TestBus m_bus;
    NotifyListener m_notify;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_rfidd;
    std::unique_ptr<StandIn> m_leds;
    std::unique_ptr<StandIn> m_ocu;
    MeterPeer m_meter;
    std::unique_ptr<ProgramRunner> m_portvane;
    std::unique_ptr<ProgramRunner> m_vantrel;
    qsizetype m_vantrelMark = 0;
};

void TestHomeStation::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
    QString error;
    QVERIFY2(startStandIns(
                 {
                     {&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                     {&m_rfidd, "vt-sim-rfidd", BusNames::Rfidd},
                     {&m_leds, "vt-sim-ledmanager", BusNames::LedManager},
                     {&m_ocu, "vt-sim-ocu", OcuSimNames::Service},
                 },
                 &error),
             qPrintable(error));
    const QString root = m_ocu->root();
    QVERIFY(seedExampleRoot(root));
    // Fuse 25 A in the example settings.
    QVERIFY(appendSettings(root + QStringLiteral("/mnt/data/etc/vantrel.ini"),
                           "localcontroller=2\nKNHomeMeterType=modbus\n"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dev")));
    QVERIFY(m_meter.startRtu(root + QStringLiteral("/dev/ttyModbusExt")));
    QVERIFY(m_meter.command(QStringLiteral("unit %1 em340").arg(MeterAddress)));
    _setSiteCurrent(10);

    m_portvane = std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), root, &m_notify);
    m_portvane->setEnvironmentValue(QStringLiteral("QT_LOGGING_RULES"),
                                    QStringLiteral("modbus.debug=false"));
    m_portvane->start();
    QVERIFY2(m_portvane->waitForReady(), qPrintable(m_portvane->errorOutput()));

    m_vantrel = std::make_unique<ProgramRunner>(QStringLiteral("Vantrel"), root, &m_notify);
    m_vantrel->setEnvironmentValue(QStringLiteral("QT_LOGGING_RULES"),
                                   QStringLiteral("pwrctl.kn-home.debug=true"));
    m_vantrel->start({QStringLiteral("--dbpath=") + root + QStringLiteral("/mnt/data/etc/db")});
    QVERIFY2(m_vantrel->waitForReady(), qPrintable(m_vantrel->errorOutput()));
}

void TestHomeStation::cleanupTestCase()
{
    m_vantrel.reset();
    m_portvane.reset();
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
    return !m_vantrel->errorLines().mid(m_vantrelMark).filter(text).isEmpty();
}

void TestHomeStation::availableCurrentFollowsTheMainMeter()
{
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelLogged(QStringLiteral("Using home Kirnet Balancing")),
                             StepTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(
        _vantrelLogged(QStringLiteral("totalDraw: 10 10 10 available: 15 15 15")),
        qPrintable(m_vantrel->errorOutput().right(3000)), StepTimeoutMs);

    m_vantrelMark = m_vantrel->errorLines().size();
    _setSiteCurrent(20);
    QTRY_VERIFY2_WITH_TIMEOUT(
        _vantrelLogged(QStringLiteral("totalDraw: 20 20 20 available: 5 5 5")),
        qPrintable(m_vantrel->errorOutput().right(3000)), StepTimeoutMs);
    QVERIFY(!_vantrelLogged(QStringLiteral("MainMeterFailure")));
}

void TestHomeStation::silentMeterIsAMeterFailure()
{
    m_vantrelMark = m_vantrel->errorLines().size();
    m_meter.kill();
    QTRY_VERIFY2_WITH_TIMEOUT(_vantrelLogged(QStringLiteral("Entering MainMeterFailure state.")),
                              qPrintable(m_vantrel->errorOutput().right(3000)), FailureTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        _vantrelLogged(QStringLiteral("Data read error. Phase  1  set to  12.5")), StepTimeoutMs);
}

QTEST_GUILESS_MAIN(TestHomeStation)
#include "tst_homestation.moc"
