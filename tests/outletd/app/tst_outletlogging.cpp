/*
 * Runs table-driven checks on the daemon's logging. One table pairs category accessor functions
 * with the names, object identity and enabled levels they must show; the other logs the same
 * message once per severity through lcOutlet and compares the captured lines with their journal
 * form. QTest calls a _data function first and then runs the matching test once per row, where
 * QFETCH picks the columns up by name.
 */
#include "loggedlines.h"
#include "outletlogging.h"

#include <QTest>

// The daemon's categories and the journal form of its lines.
class TestOutletLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void categories_data();
    void categories();
    void journalLines_data();
    void journalLines();
};

using Accessor = const QLoggingCategory& (*)();
// Registers the function pointer with Qt's metatype system, by which QFETCH checks that a column
// and the variable reading it have the same type.
Q_DECLARE_METATYPE(Accessor)

void TestOutletLogging::categories_data()
{
    QTest::addColumn<Accessor>("accessor");
    QTest::addColumn<QString>("name");
    QTest::newRow("outlet") << Accessor(&lcOutlet) << "outlet";
    QTest::newRow("outlet.secc") << Accessor(&lcOutletSecc) << "outlet.secc";
    QTest::newRow("outlet.ocu") << Accessor(&lcOutletOcu) << "outlet.ocu";
    QTest::newRow("outlet.demo") << Accessor(&lcOutletDemo) << "outlet.demo";
    QTest::newRow("modbus") << Accessor(&lcModbus) << "modbus";
    QTest::newRow("modbus.meter") << Accessor(&lcModbusMeter) << "modbus.meter";
    QTest::newRow("modbus.reader") << Accessor(&lcModbusReader) << "modbus.reader";
    QTest::newRow("modbus.meter.tcp") << Accessor(&lcModbusMeterTcp) << "modbus.meter.tcp";
    QTest::newRow("modbus.device.info") << Accessor(&lcModbusDeviceInfo) << "modbus.device.info";
    QTest::newRow("config") << Accessor(&lcConfig) << "config";
    QTest::newRow("platform.ocu") << Accessor(&lcPlatformOcu) << "platform.ocu";
    QTest::newRow("firmware.ocu") << Accessor(&lcFirmwareOcu) << "firmware.ocu";
    QTest::newRow("measurement.manager")
        << Accessor(&lcMeasurementManager) << "measurement.manager";
    QTest::newRow("Pts") << Accessor(&lcPts) << "Pts";
}

void TestOutletLogging::categories()
{
    QFETCH(Accessor, accessor);
    QFETCH(QString, name);
    const QLoggingCategory& category = accessor();
    QCOMPARE(QString::fromLatin1(category.categoryName()), name);
    // The same object on every call.
    QCOMPARE(&accessor(), &category);
    // Nothing is switched off by default, debug included.
    QVERIFY(category.isDebugEnabled());
    QVERIFY(category.isInfoEnabled());
    QVERIFY(category.isWarningEnabled());
    QVERIFY(category.isCriticalEnabled());
}

void TestOutletLogging::journalLines_data()
{
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("expected");
    // The digit in angle brackets is the syslog priority the journal reads: 7 debug, 6 info, 4
    // warning, 3 error. Critical messages are expected as 3, not as syslog's own critical level 2.
    QTest::newRow("debug") << QtDebugMsg << "<7>[outlet] _enterState 1 \"Charging\"";
    QTest::newRow("info") << QtInfoMsg << "<6>[outlet] _enterState 1 \"Charging\"";
    QTest::newRow("warning") << QtWarningMsg << "<4>[outlet] _enterState 1 \"Charging\"";
    QTest::newRow("critical") << QtCriticalMsg << "<3>[outlet] _enterState 1 \"Charging\"";
}

void TestOutletLogging::journalLines()
{
    QFETCH(QtMsgType, type);
    QFETCH(QString, expected);
    // The capture has to exist before the first log call. Each row makes its own, so the
    // comparison at the end can demand exactly two lines.
    LoggedLines log;
    // Literals as they are, run-time texts quoted, numbers in decimal, one blank between.
    const QString state = QStringLiteral("Charging");
    switch (type) {
    case QtDebugMsg:
        qCDebug(lcOutlet) << "_enterState" << 1 << state;
        break;
    case QtInfoMsg:
        qCInfo(lcOutlet) << "_enterState" << 1 << state;
        break;
    case QtWarningMsg:
        qCWarning(lcOutlet) << "_enterState" << 1 << state;
        break;
    // Critical is the default branch, so a row added with another message type would also log as
    // critical.
    default:
        qCCritical(lcOutlet) << "_enterState" << 1 << state;
        break;
    }
    // Plain qInfo() uses Qt's category named "default", which shows that the bracketed part
    // follows the category.
    qInfo() << "no category";
    QCOMPARE(log.lines(), QStringList({expected, QStringLiteral("<6>[default] no category")}));
}

QTEST_GUILESS_MAIN(TestOutletLogging)
#include "tst_outletlogging.moc"
