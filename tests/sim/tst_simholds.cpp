#include "busnames.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTest>

// The waits the stand-ins hold on a test's word: a Wi-Fi join and a firmware installation's
// status file in the system manager, a reader test waiting for a tag at the RFID daemon.
class TestSimHolds : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // A string-based SLOT() connection needs a real slot to bind to. Being public keeps it out of
    // the run, since Qt Test takes private slots as tests.
    void ignoreTag() {}

private Q_SLOTS:
    void initTestCase();
    void heldJoinIsAnsweredOnRelease_data();
    void heldJoinIsAnsweredOnRelease();
    void heldUpgradeWritesItsStatusOnRelease();
    void listenersOfTheTagSignal();

private:
    bool setPreset(const QString& path, const QString& interface, const QString& name,
                   const QVariant& value);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_rfidd;
};

namespace {
const QString WifiPresets = QStringLiteral("org.vantrel.sim.Wifi");
const QString UpgradePresets = QStringLiteral("org.vantrel.sim.Upgrade");
// Long enough for an unheld answer to have come back on a loaded machine.
constexpr int UnansweredMs = 300;

QString simctl(const QStringList& arguments)
{
    QProcess process;
    process.start(TestPaths::program(QStringLiteral("simctl")), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

void TestSimHolds::initTestCase()
{
    QVERIFY(m_bus.start());
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                            {&m_rfidd, "vt-sim-rfidd", BusNames::Rfidd}},
                           &error),
             qPrintable(error));
    // The network that the joins name; its passphrase decides which data row succeeds. The call
    // uses m_sysManager, so it comes after startStandIns.
    QVERIFY(setPreset(SysManagerPaths::Wifi, WifiPresets, QStringLiteral("Networks"),
                      QStringLiteral(R"([{"ssid":"yard","passphrase":"secret1",)"
                                     R"("security":"WPA2","signalQuality":70}])")));
}

bool TestSimHolds::setPreset(const QString& path, const QString& interface, const QString& name,
                             const QVariant& value)
{
    return succeeded(
        m_sysManager->control().SetProperty(path, interface, name, QDBusVariant(value)));
}

void TestSimHolds::heldJoinIsAnsweredOnRelease_data()
{
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    // An empty error stands for a join that succeeds: one column gives both the expected isError()
    // and the message.
    QTest::newRow("joined") << "secret1" << QString() << "Connected";
    QTest::newRow("wrong passphrase") << "guess"
                                      << "Wrong passphrase for network yard"
                                      << "Disconnected";
}

void TestSimHolds::heldJoinIsAnsweredOnRelease()
{
    QFETCH(QString, passphrase);
    QFETCH(QString, error);
    QFETCH(QString, status);
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    // The "joined" row leaves Connected behind, so the status is put back before the next row.
    QVERIFY(setPreset(SysManagerPaths::Wifi, QStringLiteral("com.orvex.sysmanager.wifi"),
                      QStringLiteral("Status"), QStringLiteral("Disconnected")));
    QVERIFY(setPreset(SysManagerPaths::Wifi, WifiPresets, QStringLiteral("HoldJoins"), true));

    QDBusMessage call = QDBusMessage::createMethodCall(BusNames::SysManager, SysManagerPaths::Wifi,
                                                       QStringLiteral("com.orvex.sysmanager.wifi"),
                                                       QStringLiteral("Connect"));
    call << QStringLiteral("yard") << passphrase << QStringLiteral("WPA2");
    // The 10 s limit outlasts the 5 s of the QTRY below plus the 300 ms wait, so the hold itself
    // does not end in a timeout error.
    QDBusPendingCall join = bus.asyncCall(call, 10000);
    // Waits until the Connect is recorded, so that the silence measured next is that of a call
    // already received. The presets set since ClearCalls are not counted.
    QTRY_COMPARE(m_sysManager->control().Calls().value().size(), 1);
    QTest::qWait(UnansweredMs);
    QVERIFY(!join.isFinished());

    QVERIFY(setPreset(SysManagerPaths::Wifi, WifiPresets, QStringLiteral("HoldJoins"), false));
    join.waitForFinished();
    QCOMPARE(join.isError(), !error.isEmpty());
    QCOMPARE(join.error().message(), error);
    QDBusMessage read = QDBusMessage::createMethodCall(
        BusNames::SysManager, SysManagerPaths::Wifi,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    read << QStringLiteral("com.orvex.sysmanager.wifi") << QStringLiteral("Status");
    const QDBusMessage answer = bus.call(read, QDBus::Block, 2000);
    // Get answers with a variant inside the argument, hence the two steps of unwrapping. Without
    // an argument the result is an empty string, which matches neither status.
    QCOMPARE(qvariant_cast<QDBusVariant>(answer.arguments().value(0)).variant().toString(), status);
}

void TestSimHolds::heldUpgradeWritesItsStatusOnRelease()
{
    const QString statusFile =
        m_sysManager->root() + QStringLiteral("/var/volatile/fw-upgrade-status");
    QFile::remove(statusFile);
    // With no delay of its own, the status is kept back by HoldStatus alone, so 300 ms without a
    // file shows the hold at work.
    QVERIFY(setPreset(SysManagerPaths::System, UpgradePresets, QStringLiteral("StatusDelayMs"), 0));
    QVERIFY(setPreset(SysManagerPaths::System, UpgradePresets, QStringLiteral("HoldStatus"), true));
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::SysManager, SysManagerPaths::System, QStringLiteral("com.orvex.Upgrade"),
        QStringLiteral("PerformUpgrade"));
    call << false;
    // The call itself is answered; only the installation's end is held.
    QCOMPARE(QDBusConnection::systemBus().call(call, QDBus::Block, 2000).type(),
             QDBusMessage::ReplyMessage);
    QTest::qWait(UnansweredMs);
    QVERIFY(!QFile::exists(statusFile));

    QVERIFY(
        setPreset(SysManagerPaths::System, UpgradePresets, QStringLiteral("HoldStatus"), false));
    // The stand-in creates the file before it writes it, as the system manager may.
    const auto status = [&statusFile] {
        // A missing file and an empty one both read as an empty array, so the QTRY polls on
        // through the moment between creation and writing.
        QFile file(statusFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE(status(), QByteArray("InstalledRebootRequired"));
}

void TestSimHolds::listenersOfTheTagSignal()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QStringList arguments{QStringLiteral("listeners"), RfiddInterfaces::Rfid,
                                QStringLiteral("TagsReceived")};
    QCOMPARE(simctl(arguments), QString());
    QVERIFY(bus.connect(BusNames::Rfidd, RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                        QStringLiteral("TagsReceived"), this, SLOT(ignoreTag())));
    // The output is this connection's unique name, such as :1.7, and a line feed.
    QCOMPARE(simctl(arguments), bus.baseService() + QLatin1Char('\n'));
    QVERIFY(bus.disconnect(BusNames::Rfidd, RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                           QStringLiteral("TagsReceived"), this, SLOT(ignoreTag())));
    QTRY_COMPARE(simctl(arguments), QString());
}

QTEST_GUILESS_MAIN(TestSimHolds)
#include "tst_simholds.moc"
