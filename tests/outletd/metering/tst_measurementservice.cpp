/*
 * Runs the Portvane program in a StationRun and questions it from outside with the busctl
 * command-line tool, so the tests see D-Bus types and values as JSON. initTestCase writes the
 * configuration files before it starts the program, and the two tests rely on the meter configured
 * there, which answers as modbus/2/1. Their queries go through the busctl helper, which turns a
 * failed call into a null value; the comparisons that follow then fail on empty data.
 */
#include "stationrun.h"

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

    StationRun m_run;
    QString m_busctl;
};

void TestMeasurementService::initTestCase()
{
    m_busctl = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    QVERIFY2(!m_busctl.isEmpty(), "busctl (systemd) is not installed");
    // Portvane alone, without the control units.
    StationRun::Options options = StationRun::vantrelAlone();
    options.programs = {QStringLiteral("Portvane")};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    // The files go in after prepare() and before startPrograms(), so the configuration is already
    // there when the program comes up.
    QVERIFY(m_run.writeFile(QStringLiteral("/mnt/data/etc/vantrel.ini"), "[General]\n"));
    // The doubled backslash is one in the file, so the line reads 1\energymeter=2, the QSettings
    // form for entry 1 of an array whose size is 1.
    QVERIFY(m_run.writeFile(QStringLiteral("/mnt/data/etc/platform.ini"),
                            "[outlet]\nsize=1\n1\\energymeter=2\n"));
    QVERIFY(m_run.writeFile(QStringLiteral("/var/tmp/platform.conf"), "hw_rev=A\n"));
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
}

void TestMeasurementService::cleanupTestCase()
{
    m_run.stopPrograms();
}

// The caller passes the method name, then the D-Bus signature and arguments if there are any. The
// result is the whole reply object with "type" and "data", not the bare value.
QJsonValue TestMeasurementService::busctl(const QStringList& call)
{
    QProcess process;
    process.start(m_busctl, QStringList{QStringLiteral("--address=") + m_run.bus().address(),
                                        QStringLiteral("--json=short"), QStringLiteral("call"),
                                        QStringLiteral("com.orvex.slavecontroller"),
                                        QStringLiteral("/MeasurementManager"),
                                        QStringLiteral("com.orvex.slavecontroller."
                                                       "MeasurementManager")} +
                                call);
    // waitForFinished is also false when the tool could not start or took longer than 5 s. Its
    // error output goes to the test log because the caller only sees a null value.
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
    // "data" holds the list of output arguments, so the dictionary is element 0. Each of its
    // entries is again an object with "type" and "data", since the values are variants.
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
    // QJsonObject::keys() comes sorted, so the expected list must be sorted too. The comparison is
    // exact: 6 + 3 * 3 doubles and 3 other keys make 18, and an extra key fails as a missing one
    // does.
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
    // Two array levels: the outer one lists the output arguments, the inner one is the meter list
    // itself.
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
