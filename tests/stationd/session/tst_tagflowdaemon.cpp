// The station controller started from the example settings with the platform stand-ins: a tag
// in the local list, presented on the RFID reader stand-in, authorizes the outlet at the
// outlet daemon, and the indicator daemon is told along the way.

#include "busnames.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");

QStringList callsOf(StandIn& standIn)
{
    QDBusPendingReply<QStringList> calls = standIn.control().Calls();
    calls.waitForFinished();
    return calls.value();
}
} // namespace

class TestTagFlowDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void settingsAreReadAfterLoading();
    void listedTagAuthorizesTheOutlet();
    void sharedReaderServesEveryOutlet();
    void unknownTagIsRefused();
    void storesSwitchedOffStayOffAfterRestart();
    void cleanupTestCase();

private:
    void _startStation();
    void _presentTag(int reader, const QString& tag);

    StationRun m_run;
    // Short names for the run's programs.
    std::unique_ptr<StandIn>& m_outletd = m_run.standIn(QStringLiteral("vt-sim-outletd"));
    std::unique_ptr<StandIn>& m_rfidd = m_run.standIn(QStringLiteral("vt-sim-rfidd"));
    std::unique_ptr<StandIn>& m_leds = m_run.standIn(QStringLiteral("vt-sim-ledmanager"));
    std::unique_ptr<ProgramRunner>& m_vantrel = m_run.program(QStringLiteral("Vantrel"));
};

void TestTagFlowDaemon::initTestCase()
{
    QString error;
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    QVERIFY2(m_run.start(options, &error), qPrintable(error));

    // No central system is configured, so the local list may be changed over the bus.
    QDBusInterface tokens(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
                          StationCoreInterfaces::DatabaseManagerTokens,
                          QDBusConnection::systemBus());
    const QDBusReply<void> added = tokens.call(QStringLiteral("addTag"), Tag, 0);
    QVERIFY2(added.isValid(), qPrintable(added.error().message()));
}

void TestTagFlowDaemon::_startStation()
{
    QString error;
    QVERIFY2(m_run.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
}

// A setting read before the files are loaded would keep its default for good.
void TestTagFlowDaemon::settingsAreReadAfterLoading()
{
    const QStringList early =
        m_vantrel->errorLines().filter(QStringLiteral("Read before the settings files are loaded"));
    QVERIFY2(early.isEmpty(), qPrintable(early.join(QLatin1Char('\n'))));
}

void TestTagFlowDaemon::_presentTag(int reader, const QString& tag)
{
    QVERIFY(succeeded(m_rfidd->control().EmitSignal(RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                                                    QStringLiteral("TagsReceived"),
                                                    {reader, QStringLiteral("0x") + tag, 2})));
}

void TestTagFlowDaemon::listedTagAuthorizesTheOutlet()
{
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    QVERIFY(succeeded(m_leds->control().ClearCalls()));
    _presentTag(1, Tag);
    QTRY_VERIFY2(!callsOf(*m_outletd).filter(QStringLiteral(".AuthorizeOutlet(1)")).isEmpty(),
                 qPrintable(callsOf(*m_outletd).join(QLatin1Char('\n'))));
    // The reader's own LED shows the accepted tag (indication 1).
    QTRY_VERIFY2(!callsOf(*m_leds).filter(QStringLiteral(".indicateRfid(1)")).isEmpty(),
                 qPrintable(callsOf(*m_leds).join(QLatin1Char('\n'))));
}

// The example platform has one reader for both outlets (hwfeatures/rfid_devices 1): a tag
// read as reader 2 is the shared reader's, for whichever outlet takes it, not outlet 2's alone.
void TestTagFlowDaemon::sharedReaderServesEveryOutlet()
{
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    _presentTag(2, Tag);
    QTRY_VERIFY2(!callsOf(*m_outletd).filter(QStringLiteral(".AuthorizeOutlet(1)")).isEmpty(),
                 qPrintable(callsOf(*m_outletd).join(QLatin1Char('\n'))));
}

void TestTagFlowDaemon::unknownTagIsRefused()
{
    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    _presentTag(2, QStringLiteral("DEADBEEF"));
    QTRY_VERIFY(!m_vantrel->errorLines().filter(QStringLiteral("DEADBEEF")).isEmpty());
    QTest::qWait(500);
    QVERIFY(callsOf(*m_outletd).filter(QStringLiteral("AuthorizeOutlet")).isEmpty());
}

// Switched off in vantrel.ini, the local list stays off after a restart: the listed tag is then
// unknown, and with no central system it is refused. The configured retry interval is used.
void TestTagFlowDaemon::storesSwitchedOffStayOffAfterRestart()
{
    m_vantrel->stop();
    {
        QSettings settings(m_run.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ocpp/LocalAuthListEnabled"), false);
        settings.setValue(QStringLiteral("ocpp/AuthorizationCacheEnabled"), false);
        settings.setValue(QStringLiteral("ocpp/TransactionMessageRetryInterval"), 120);
    }
    _startStation();
    QVERIFY(!m_vantrel->errorLines()
                 .filter(QStringLiteral("Transaction message retry interval 120000 ms"))
                 .isEmpty());

    QVERIFY(succeeded(m_outletd->control().ClearCalls()));
    _presentTag(1, Tag);
    QTRY_VERIFY(!m_vantrel->errorLines().filter(Tag).isEmpty());
    QTest::qWait(500);
    QVERIFY(callsOf(*m_outletd).filter(QStringLiteral("AuthorizeOutlet")).isEmpty());
}

void TestTagFlowDaemon::cleanupTestCase()
{
    m_vantrel.reset();
}

QTEST_GUILESS_MAIN(TestTagFlowDaemon)
#include "tst_tagflowdaemon.moc"
