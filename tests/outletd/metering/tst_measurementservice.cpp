#include "notifylistener.h"
#include "programrunner.h"
#include "settingsfixture.h"
#include "testbus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// The outlet daemon's measurement service as another program on the bus sees it, asked with
// busctl: an outlet whose Modbus meter has not been found answers with unknown values.
class TestMeasurementService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void placeholderMeterValues();
    void meterList();

private:
    QJsonValue busctl(const QStringList& call);

    TestBus m_bus;
    NotifyListener m_notify;
    SettingsFixture m_files;
    std::unique_ptr<ProgramRunner> m_portvane;
    QString m_busctl;
};

void TestMeasurementService::initTestCase()
{
    m_busctl = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    QVERIFY2(!m_busctl.isEmpty(), "busctl (systemd) is not installed");
    QVERIFY(m_bus.start());
    QVERIFY(m_files.writeVantrelIni("[General]\n"));
    QVERIFY(m_files.writePlatformIni("[outlet]\nsize=1\n1\\energymeter=2\n"));
    QVERIFY(m_files.writePlatformConf("hw_rev=A\n"));
    m_portvane =
        std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), m_files.root(), &m_notify);
    m_portvane->start();
    QVERIFY2(m_portvane->waitForReady(), qPrintable(m_portvane->errorOutput()));
}

void TestMeasurementService::cleanupTestCase()
{
    m_portvane.reset();
}

QJsonValue TestMeasurementService::busctl(const QStringList& call)
{
    QProcess process;
    process.start(m_busctl, QStringList{QStringLiteral("--address=") + m_bus.address(),
                                        QStringLiteral("--json=short"), QStringLiteral("call"),
                                        QStringLiteral("com.orvex.slavecontroller"),
                                        QStringLiteral("/MeasurementManager"),
                                        QStringLiteral("com.orvex.slavecontroller."
                                                       "MeasurementManager")} +
                                call);
    if (!process.waitForFinished(5000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

void TestMeasurementService::placeholderMeterValues()
{
    const QJsonObject reply =
        busctl({QStringLiteral("metervalues"), QStringLiteral("s"), QStringLiteral("modbus/2/1")})
            .toObject();
    QCOMPARE(reply.value(QStringLiteral("type")).toString(), QStringLiteral("a{sv}"));
    const QJsonObject values = reply.value(QStringLiteral("data")).toArray().at(0).toObject();

    QStringList doubles{QStringLiteral("total_energy"),   QStringLiteral("total_energy_exported"),
                        QStringLiteral("session_energy"), QStringLiteral("session_energy_exported"),
                        QStringLiteral("power"),          QStringLiteral("frequency")};
    for (int phase = 1; phase <= 3; ++phase) {
        doubles << QStringLiteral("current%1").arg(phase) << QStringLiteral("voltage%1").arg(phase)
                << QStringLiteral("power_factor%1").arg(phase);
    }
    QStringList keys = doubles;
    keys << QStringLiteral("last_update") << QStringLiteral("energymeter_status")
         << QStringLiteral("status");
    keys.sort();
    QCOMPARE(values.keys(), keys);

    const auto type = [&values](const QString& key) {
        return values.value(key).toObject().value(QStringLiteral("type")).toString();
    };
    const auto data = [&values](const QString& key) {
        return values.value(key).toObject().value(QStringLiteral("data"));
    };
    // busctl writes NaN as null.
    for (const QString& key : std::as_const(doubles)) {
        QCOMPARE(type(key), QStringLiteral("d"));
        QVERIFY2(data(key).isNull(), qPrintable(key));
    }
    QCOMPARE(type(QStringLiteral("last_update")), QStringLiteral("u"));
    QVERIFY(data(QStringLiteral("last_update")).toDouble() > 0);
    QCOMPARE(type(QStringLiteral("energymeter_status")), QStringLiteral("i"));
    QCOMPARE(data(QStringLiteral("energymeter_status")).toInt(), -1);
    QCOMPARE(type(QStringLiteral("status")), QStringLiteral("s"));
    QCOMPARE(data(QStringLiteral("status")).toString(), QStringLiteral("NotFound"));
}

void TestMeasurementService::meterList()
{
    const QJsonObject list = busctl({QStringLiteral("meterList")}).toObject();
    QCOMPARE(list.value(QStringLiteral("data")).toArray().at(0).toArray(),
             QJsonArray{QStringLiteral("modbus/2/1")});
    const QJsonObject info =
        busctl({QStringLiteral("info"), QStringLiteral("s"), QStringLiteral("modbus/2/1")})
            .toObject();
    // A Modbus meter that has not been detected names no model and no serial yet.
    QCOMPARE(info.value(QStringLiteral("data")).toArray().at(0).toString(), QStringLiteral(":"));
}

QTEST_GUILESS_MAIN(TestMeasurementService)
#include "tst_measurementservice.moc"
