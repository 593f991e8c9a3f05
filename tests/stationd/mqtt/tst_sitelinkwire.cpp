#include "sitelinkwire.h"

#include <QTest>

#include <cmath>

using namespace SiteLinkWire;

class TestSiteLinkWire : public QObject {
    Q_OBJECT
private slots:
    void topics();
    void nodeTopic_data();
    void nodeTopic();
    void reportTopic_data();
    void reportTopic();
    void currents_data();
    void currents();
    void configuration();
    void commands_data();
    void commands();
};

void TestSiteLinkWire::topics()
{
    QCOMPARE(stationTopic(QStringLiteral("st1"), QStringLiteral("Version")),
             QStringLiteral("ZEV/st1/KN-V1/Version"));
    QCOMPARE(outletTopic(QStringLiteral("st1"), 2, QStringLiteral("State")),
             QStringLiteral("ZEV/st1/KN-V1/2/State"));
    QCOMPARE(phaseTopic(QStringLiteral("st1"), 1, QStringLiteral("Current"), 3),
             QStringLiteral("ZEV/st1/KN-V1/1/Current/3"));
}

void TestSiteLinkWire::nodeTopic_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("kind");
    QTest::newRow("five levels, port")
        << "ZEV/st1/KN-V1/2/AssignedCurrent" << true << 2 << "AssignedCurrent";
    QTest::newRow("four levels") << "ZEV/st1/KN-V1/StationFuse" << true << 0 << "StationFuse";
    QTest::newRow("four levels, number") << "ZEV/st1/KN-V1/1" << true << 0 << "1";
    QTest::newRow("five levels, no number") << "ZEV/st1/KN-V1/Command/x" << true << 0 << "Command";
    QTest::newRow("port beyond 32 bits")
        << "ZEV/st1/KN-V1/4294967297/AssignedCurrent" << true << 0 << "4294967297";
    QTest::newRow("three levels") << "ZEV/st1/KN-V1" << false << 0 << "";
    QTest::newRow("six levels") << "ZEV/st1/KN-V1/1/a/b" << false << 0 << "";
}

void TestSiteLinkWire::nodeTopic()
{
    QFETCH(QString, topic);
    QFETCH(bool, valid);
    QFETCH(int, port);
    QFETCH(QString, kind);
    const NodeTopic t = readNodeTopic(topic);
    QCOMPARE(t.valid, valid);
    QCOMPARE(t.port, port);
    QCOMPARE(t.kind, kind);
}

void TestSiteLinkWire::reportTopic_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("outlet");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("phase");
    QTest::newRow("station level") << "ZEV/st1/KN-V1/Version" << true << "st1:1"
                                   << "Version" << 0;
    QTest::newRow("port 2") << "ZEV/st1/KN-V1/2/State" << true << "st1:2"
                            << "State" << 0;
    QTest::newRow("other port is 1") << "ZEV/st1/KN-V1/7/State" << true << "st1:1"
                                     << "State" << 0;
    QTest::newRow("phase") << "ZEV/st1/KN-V1/2/Current/3" << true << "st1:2"
                           << "Current" << 3;
    QTest::newRow("phase out of range") << "ZEV/st1/KN-V1/1/EvUsesPhase/4" << true << "st1:1"
                                        << "EvUsesPhase" << 0;
    QTest::newRow("empty levels kept") << "ZEV//KN-V1//State" << true << ":1"
                                       << "State" << 0;
    QTest::newRow("three levels") << "ZEV/st1/KN-V1" << false << ""
                                  << "" << 0;
}

void TestSiteLinkWire::reportTopic()
{
    QFETCH(QString, topic);
    QFETCH(bool, valid);
    QFETCH(QString, outlet);
    QFETCH(QString, kind);
    QFETCH(int, phase);
    const ReportTopic t = readReportTopic(topic);
    QCOMPARE(t.valid, valid);
    QCOMPARE(t.outlet, outlet);
    QCOMPARE(t.kind, kind);
    QCOMPARE(t.phase, phase);
}

void TestSiteLinkWire::currents_data()
{
    QTest::addColumn<double>("amps");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("whole") << 16.0 << QByteArray("16");
    QTest::newRow("fraction") << 15.25 << QByteArray("15.25");
    QTest::newRow("six digits") << 12.3456789 << QByteArray("12.3457");
    QTest::newRow("large") << 12345678.0 << QByteArray("1.23457e+07");
    QTest::newRow("small") << 0.0000123 << QByteArray("1.23e-05");
    QTest::newRow("unknown") << std::nan("") << QByteArray("nan");
}

void TestSiteLinkWire::currents()
{
    QFETCH(double, amps);
    QFETCH(QByteArray, payload);
    QCOMPARE(currentPayload(amps), payload);
}

void TestSiteLinkWire::configuration()
{
    OutletConfiguration c;
    c.fuseRating = 32;
    c.minAllowedCurrent = 6;
    c.outletType = QStringLiteral("Evse");
    c.phaseConnected[0] = true;
    c.phaseConnected[2] = true;
    c.primaryPhase = 1;
    const QByteArray expected = "{\n"
                                "    \"FuseRating\": 32,\n"
                                "    \"MinAllowedCurrent\": 6,\n"
                                "    \"OutletType\": \"Evse\",\n"
                                "    \"PhaseConnectedL1\": true,\n"
                                "    \"PhaseConnectedL2\": false,\n"
                                "    \"PhaseConnectedL3\": true,\n"
                                "    \"PhaseSwitching\": false,\n"
                                "    \"PrimaryPhase\": 1\n"
                                "}\n";
    QCOMPARE(configurationPayload(c), expected);

    const OutletConfiguration back = readConfiguration(
        R"({"PrimaryPhase":2,"PhaseSwitching":true,"Platform":"ZEV","FuseRating":16})");
    QCOMPARE(back.fuseRating, 16);
    QCOMPARE(back.minAllowedCurrent, 0);
    QCOMPARE(back.primaryPhase, 2);
    QVERIFY(back.phaseSwitching);
    QVERIFY(!back.phaseConnected[0]);
    QCOMPARE(back.platform, QStringLiteral("ZEV"));
    QCOMPARE(readConfiguration("[1,2]").fuseRating, 0);
    QCOMPARE(readConfiguration("not json").outletType, QString());
}

void TestSiteLinkWire::commands_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("argument");
    QTest::newRow("upgrade") << QByteArray("FirmwareUpgrade,192.168.1.20") << "FirmwareUpgrade"
                             << "192.168.1.20";
    QTest::newRow("no comma") << QByteArray("FirmwareUpgrade") << "FirmwareUpgrade"
                              << "";
    QTest::newRow("extra fields") << QByteArray("FirmwareUpgrade,a,b") << "FirmwareUpgrade"
                                  << "a";
    QTest::newRow("lower case") << QByteArray("firmwareupgrade,a") << "firmwareupgrade"
                                << "a";
    QTest::newRow("empty") << QByteArray() << ""
                           << "";
}

void TestSiteLinkWire::commands()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, word);
    QFETCH(QString, argument);
    const Command c = readCommand(payload);
    QCOMPARE(c.word, word);
    QCOMPARE(c.argument, argument);
    QCOMPARE(firmwareUpgradeCommand(QStringLiteral("10.0.0.1"), true, 4657),
             QByteArray("FirmwareUpgrade,10.0.0.1"));
    QCOMPARE(firmwareUpgradeCommand(QStringLiteral("10.0.0.1"), false, 4657),
             QByteArray("FirmwareUpgrade,10.0.0.1:4657"));
}

QTEST_GUILESS_MAIN(TestSiteLinkWire)
#include "tst_sitelinkwire.moc"
