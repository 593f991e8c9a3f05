#include "capturedlog.h"
#include "configurationmanager.h"
#include "knutil.h"
#include "modbuspath.h"
#include "settingsfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(ModbusPath)
Q_DECLARE_METATYPE(QList<ModbusPath>)

namespace QTest {
template <> char* toString(const ModbusPath& path)
{
    return qstrdup(qPrintable(QStringLiteral("{%1, %2}").arg(path.channel).arg(path.address)));
}
} // namespace QTest

// Unit paths in their text form, and the feedback meters that the site's tree file names.
class TestModbusPath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toPathString_data();
    void toPathString();
    void fromPathString_data();
    void fromPathString();
    void feedbackMeters_data();
    void feedbackMeters();
    void unreadableTreeFile();
    void feedbackMetersOnlyWithLoadBalancing();
};

void TestModbusPath::toPathString_data()
{
    QTest::addColumn<ModbusPath>("path");
    QTest::addColumn<QString>("text");
    QTest::newRow("internal") << ModbusPath{Modbus::Internal, 81} << "modbus/2/81";
    QTest::newRow("external") << ModbusPath{Modbus::External, 222} << "modbus/1/222";
    QTest::newRow("invalid") << ModbusPath{Modbus::Invalid, 5} << "";
}

void TestModbusPath::toPathString()
{
    QFETCH(ModbusPath, path);
    QFETCH(QString, text);
    QCOMPARE(path.toPathString(), text);
}

void TestModbusPath::fromPathString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ModbusPath>("path");
    QTest::addColumn<QString>("reason");

    const ModbusPath invalid{Modbus::Invalid, 0};
    QTest::newRow("internal") << "modbus/2/1" << ModbusPath{Modbus::Internal, 1} << "";
    QTest::newRow("external") << "modbus/1/247" << ModbusPath{Modbus::External, 247} << "";
    QTest::newRow("highest address") << "modbus/1/255" << ModbusPath{Modbus::External, 255} << "";
    // Only the start of the first part is looked at.
    QTest::newRow("longer first part") << "modbusX/1/5" << ModbusPath{Modbus::External, 5} << "";
    QTest::newRow("channel 3") << "modbus/3/5" << invalid << "\"3\"  is not a valid channel";
    QTest::newRow("address 0") << "modbus/1/0" << invalid << "\"0\"  is not a valid address";
    QTest::newRow("address 256") << "modbus/1/256" << invalid << "\"256\"  is not a valid address";
    QTest::newRow("channel text") << "modbus/x/5" << invalid << "\"x\"  is not a number";
    QTest::newRow("address text") << "modbus/1/y" << invalid << "\"y\"  is not a number";
    QTest::newRow("four parts") << "modbus/1/5/7" << invalid << "Invalid format: \"modbus/1/5/7\"";
    QTest::newRow("bare word") << "modbus" << invalid << "Invalid format: \"modbus\"";
    QTest::newRow("upper case") << "Modbus/1/5" << invalid << "Invalid format: \"Modbus/1/5\"";
    QTest::newRow("tcp form") << "modbus/192.168.1.20" << invalid
                              << "Invalid format: \"modbus/192.168.1.20\"";
}

void TestModbusPath::fromPathString()
{
    QFETCH(QString, text);
    QFETCH(ModbusPath, path);
    QFETCH(QString, reason);

    CapturedLog log;
    QCOMPARE(ModbusPath::validPathString(text), reason.isEmpty());
    QCOMPARE(ModbusPath::fromPathString(text), path);
    if (reason.isEmpty()) {
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(path.toPathString(), text.replace(QStringLiteral("modbusX"), "modbus"));
        return;
    }
    const QString check =
        QStringLiteral("<3>[default] static bool ModbusPath::validPathString(const QString&) ") +
        reason;
    QCOMPARE(log.lines(),
             QStringList({check, check,
                          QStringLiteral("<3>[default] static ModbusPath "
                                         "ModbusPath::fromPathString(const QString&) Invalid "
                                         "path used! Expect trouble")}));
}

void TestModbusPath::feedbackMeters_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<QList<ModbusPath>>("rtu");
    QTest::addColumn<QStringList>("tcp");
    QTest::addColumn<int>("deprecated");
    QTest::addColumn<int>("invalid");

    QTest::newRow("rtu meters of two groups")
        << QByteArray("[fuse]\nmeter=modbus/1/5\n[grid]\nmeter=modbus/2/1\n")
        << QList<ModbusPath>{{Modbus::External, 5}, {Modbus::Internal, 1}} << QStringList{} << 0
        << 0;
    QTest::newRow("tcp meter") << QByteArray("[hall]\nmeter=modbus/192.168.1.20\n")
                               << QList<ModbusPath>{} << QStringList{QStringLiteral("192.168.1.20")}
                               << 0 << 1;
    QTest::newRow("ipv6 as written")
        << QByteArray("[hall]\nmeter=modbus/fe80::1\n") << QList<ModbusPath>{}
        << QStringList{QStringLiteral("fe80::1")} << 0 << 1;
    QTest::newRow("host name is neither") << QByteArray("[hall]\nmeter=modbus/host.example/1\n")
                                          << QList<ModbusPath>{} << QStringList{} << 0 << 1;
    QTest::newRow("older keys beside the current one")
        << QByteArray("[fuse]\nmeter=modbus/1/5\ngcumeter=modbus/1/6\nmeterpath=modbus/1/5\n")
        << QList<ModbusPath>{{Modbus::External, 5}, {Modbus::External, 6}, {Modbus::External, 5}}
        << QStringList{} << 2 << 0;
    QTest::newRow("older key only, not for tcp")
        << QByteArray("[fuse]\ngcumeter=modbus/192.168.1.20\n") << QList<ModbusPath>{}
        << QStringList{} << 1 << 1;
    QTest::newRow("kna meter") << QByteArray("[home]\nmeter=knair/1\n") << QList<ModbusPath>{}
                               << QStringList{} << 0 << 1;
    QTest::newRow("no groups") << QByteArray("[General]\nmeter=modbus/1/5\n") << QList<ModbusPath>{}
                               << QStringList{} << 0 << 0;
}

void TestModbusPath::feedbackMeters()
{
    QFETCH(QByteArray, tree);
    QFETCH(QList<ModbusPath>, rtu);
    QFETCH(QStringList, tcp);
    QFETCH(int, deprecated);
    QFETCH(int, invalid);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kirnet.ini"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(tree);
    out.close();

    CapturedLog log;
    QCOMPARE(KnUtil::_requiredFeedbackMeters(file), rtu);
    QCOMPARE(log.matching(QStringLiteral("Deprecated configuration format detected!")).size(),
             deprecated);
    QCOMPARE(log.matching(QStringLiteral("Invalid path used! Expect trouble")).size(), invalid);
    log.clear();
    QCOMPARE(KnUtil::_requiredTCPFeedbackMeters(file), tcp);
    QCOMPARE(log.lines(), QStringList());
}

void TestModbusPath::unreadableTreeFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kirnet.ini"));
    // A directory in place of the file.
    QVERIFY(QDir().mkpath(file));
    CapturedLog log;
    QCOMPARE(KnUtil::_requiredFeedbackMeters(file), QList<ModbusPath>());
    QCOMPARE(KnUtil::_requiredTCPFeedbackMeters(file), QStringList());
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("<3>[default] static QList<ModbusPath> "
                                         "KnUtil::_requiredFeedbackMeters(const QString&) Could "
                                         "not open kirnet configuration!"),
                          QStringLiteral("<3>[default] static QList<QString> "
                                         "KnUtil::_requiredTCPFeedbackMeters(const QString&) "
                                         "Could not open KIRNET configuration: \"%1\"")
                              .arg(file)}));
}

void TestModbusPath::feedbackMetersOnlyWithLoadBalancing()
{
    const QByteArray tree = "[fuse]\nmeter=modbus/1/5\n[hall]\nmeter=modbus/10.0.0.2\n";
    for (const bool full : {true, false}) {
        SettingsFixture files;
        QVERIFY(files.writeVantrelIni(full ? "[General]\nlocalcontroller=1\n"
                                           : "[General]\nlocalcontroller=2\n"));
        QVERIFY(files.writePlatformIni("[General]\n"));
        QVERIFY(files.writePlatformConf("hw_rev=A\n"));
        QVERIFY(files.write(QStringLiteral("/mnt/data/etc/kirnet.ini"), tree));
        const ConfigurationManager configuration;
        const QList<RequiredModbusMeter> rtu = configuration.requiredModbusMeters();
        const QStringList tcp = configuration.requiredTCPModbusMeters();
        if (full) {
            QCOMPARE(rtu, (QList<RequiredModbusMeter>{
                              {{Modbus::External, 5}, EnergyMeterType::ModbusMeter}}));
            QCOMPARE(tcp, QStringList{QStringLiteral("10.0.0.2")});
        } else {
            QVERIFY(rtu.isEmpty());
            QVERIFY(tcp.isEmpty());
        }
    }
}

QTEST_GUILESS_MAIN(TestModbusPath)
#include "tst_modbuspath.moc"
