// The station as its own site controller with a stored tree whose fallbacks do not fit its
// fuse: two outlets of 6 A fallback below 10 A, the station holding the 6 A an earlier tree gave
// it. Vantrel logs the fuse and the sum, raises the load-balancing configuration alarm, and runs
// the tree with 0 A as the outlets' fallback: a vehicle gets the fuse while Vantrel runs, and
// when Vantrel hangs the outlet daemon's lease falls to 0 A, not to the 6 A that would sum above
// the fuse with the other outlet's.

#include "alarmtypes.h"
#include "busnames.h"
#include "sessionsteps.h"
#include "shareddbustypes.h"
#include "sitecontroller.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QSettings>
#include <QTest>

#include <csignal>

namespace {
constexpr int StepTimeoutMs = 30000;
constexpr int FuseAmps = 10;
constexpr int MinimumAmps = 6;
// 30 s of time-out, 3 s at the scale.
const QString TimeScale = QStringLiteral("0.1");
constexpr int TimeoutMs = 3000;
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=10\nparent=main\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
const QString Line = QStringLiteral("the fallback currents below fuse main sum to 12 A on L1, "
                                    "above its rating of 10 A");

double lastOffer(StationRun& station, int port)
{
    return SiteController::Offers::read(station).offered(port);
}

// The station's own alarms (connector 0), {-1} without an answer.
QList<Alarms::AlarmType> stationAlarms()
{
    QDBusInterface alarms(BusNames::StationCore, StationCorePaths::AlarmManager,
                          StationCoreInterfaces::AlarmManager, QDBusConnection::systemBus());
    const QDBusReply<QList<Alarms::AlarmType>> reply =
        alarms.call(QStringLiteral("GetActiveAlarms"), QVariant::fromValue(uchar(0)));
    return reply.isValid() ? reply.value() : QList<Alarms::AlarmType>{Alarms::AlarmType(-1)};
}

int linesWith(ProgramRunner& program, const QString& text)
{
    return int(program.errorLines().filter(text).size());
}
} // namespace

class TestSiteTreeCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { registerSharedDBusTypes(); }
    void fallbacksAboveTheFuse();
    void cleanup();

private:
    StationRun m_station;
};

void TestSiteTreeCheck::cleanup()
{
    if (m_station.program(QStringLiteral("Vantrel"))) {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VT_DUMP_LOG"))
            qInfo().noquote() << m_station.vantrel().errorOutput();
        // A stopped program cannot end.
        ::kill(pid_t(m_station.vantrel().pid()), SIGCONT);
    }
    m_station.stopPrograms();
}

void TestSiteTreeCheck::fallbacksAboveTheFuse()
{
    QString error;
    QVERIFY2(SiteController::prepare(m_station, Tree, FuseAmps, TimeScale, &error),
             qPrintable(error));
    {
        QSettings settings(m_station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
        settings.setValue("outlet/1/fallback_current", 6);
        settings.setValue("outlet/2/fallback_current", 6);
    }
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    ProgramRunner& vantrel = m_station.vantrel();
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(vantrel, Line + " - its outlets fall back to 0 A"), 1,
                              StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(stationAlarms().contains(Alarms::AlarmType::KnConfiguration),
                             StepTimeoutMs);

    // Load balancing goes on: the vehicle gets the whole fuse.
    StandIn& ocu = m_station.ocu();
    QVERIFY(SessionSteps::setCp(ocu, 1, SessionSteps::CpB));
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_station, 1) >= MinimumAmps, StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(ocu, 1, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_station, 1), double(FuseAmps), StepTimeoutMs);
    // The station now holds 0 A as its fallback.
    for (const char* port : {"Port 1", "Port 2"})
        QTRY_COMPARE_WITH_TIMEOUT(
            linesWith(vantrel, QStringLiteral("%1 fallback current 0 A").arg(port)), 1,
            StepTimeoutMs);

    // Vantrel hung: the lease runs out and the unit falls to that fallback.
    QVERIFY(::kill(pid_t(vantrel.pid()), SIGSTOP) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_station, 1), 0.0, TimeoutMs + 10000);
    QCOMPARE(linesWith(m_station.portvane(), QStringLiteral("Port 1 falls back to")), 1);
    QVERIFY(::kill(pid_t(vantrel.pid()), SIGCONT) == 0);
}

QTEST_GUILESS_MAIN(TestSiteTreeCheck)
#include "tst_sitetreecheck.moc"
