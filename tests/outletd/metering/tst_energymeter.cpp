/*
 * Checks the meter base class in one process through a fake meter with settable currents and
 * through the shared placeholder meter. Status tests let real time pass against a shortened
 * connection timeout, while the factory tests compare the returned pointer and the exact log
 * lines. A slot ending in _data fills the rows for the test slot of the same name. The timeout,
 * the modbus manager, the placeholder and the platform meter source belong to the whole process,
 * so a change made in one test reaches those that run after it.
 */
#include "capturedlog.h"
#include "energymeter.h"
#include "modbusmanager.h"
#include "nullmeter.h"

#include <QDateTime>
#include <QTest>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A meter whose phase currents the test sets.
class FakeMeter : public NullMeter {
    Q_OBJECT
public:
    // Phases count from 1 and the list from 0, so phase 1 reads index 0. An index outside the list
    // gives NaN, which makes a fresh fake a meter with unknown currents.
    double current(int phase) const override { return m_currents.value(phase - 1, NaN); }

    QList<double> m_currents;
};

} // namespace

// What every meter shares: its status from its readings, its value map, the base session
// operations, the largest phase current, and the two factories that find meters.
class TestEnergyMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void statusFollowsReadings();
    void longCategoryNameIsCut();
    void readingFromReaderThread();
    void placeholder();
    void baseSessionOperations();
    void maxPhaseCurrent_data();
    void maxPhaseCurrent();
    void meterForOutlet_data();
    void meterForOutlet();
    void meterForPath_data();
    void meterForPath();
};

void TestEnergyMeter::initTestCase()
{
    // Kept short because statusFollowsReadings waits in real time for a silent meter to be given
    // up, within the five seconds QTRY_COMPARE allows by default.
    EnergyMeter::setConnectionTimeout(150);
    // Built once, with nothing to poll: no system manager in this test.
    ModbusManager::instance();
    // Creating the placeholder here keeps its construction out of the tests that compare captured
    // log lines.
    NullMeter::instance();
}

void TestEnergyMeter::statusFollowsReadings()
{
    // Taken in whole seconds before the meter exists, so a stamp from the same second still passes
    // the check below.
    const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());
    CapturedLog log;
    FakeMeter meter;
    QVariantMap values = meter.meterValues();
    QCOMPARE(values.value(QStringLiteral("energymeter_status")), QVariant(-1));
    QCOMPARE(values.value(QStringLiteral("status")), QVariant(QStringLiteral("NotFound")));
    QVERIFY(values.value(QStringLiteral("last_update")).toUInt() >= before);
    // Drops what construction and the first value map may have logged, leaving the status changes
    // for the comparison at the end.
    log.clear();

    // Two readings in a row give one log line: the second finds the status already OK and changes
    // nothing.
    meter.markAlive();
    meter.markAlive();
    QCOMPARE(meter.meterValues().value(QStringLiteral("status")),
             QVariant(QStringLiteral("Connected")));
    QCOMPARE(meter.meterValues().value(QStringLiteral("energymeter_status")), QVariant(0));
    // With no further reading the status falls by itself once the timeout has passed. QTRY_COMPARE
    // keeps the event loop running meanwhile.
    QTRY_COMPARE(meter.status(), EvseManagerTypes::EnergyMeterStatus::ERROR_CONNECTION);
    QCOMPARE(meter.meterValues().value(QStringLiteral("status")),
             QVariant(QStringLiteral("Faulty")));
    // A new reading brings a lost meter back, so three readings and one timeout add up to three
    // lines: OK, ERROR_CONNECTION, OK. The loss is logged as a warning (<4>), the recovery as
    // information (<6>).
    meter.markAlive();
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("<6>[meter.null] _updateStatus Status changed to OK"),
                          QStringLiteral("<4>[meter.null] _updateStatus Status changed to "
                                         "ERROR_CONNECTION"),
                          QStringLiteral("<6>[meter.null] _updateStatus Status changed to OK")}));
}

void TestEnergyMeter::longCategoryNameIsCut()
{
    // The prefix has 6 characters, so the full name would have 106. It is cut to 63, which leaves
    // 63 - 6 = 57 of the x characters and fills 64 bytes with the terminating null.
    const NamedLoggingCategory log("meter." + std::string(100, 'x'));
    const QByteArray name = static_cast<const QLoggingCategory&>(log).categoryName();
    QCOMPARE(name, "meter." + QByteArray(57, 'x'));
}

void TestEnergyMeter::readingFromReaderThread()
{
    FakeMeter meter;
    // Declared after the meter and so destroyed before it, since the thread's function holds a
    // reference to the meter.
    std::unique_ptr<QThread> reader(QThread::create([&meter] { meter.markAlive(); }));
    reader->start();
    // wait() blocks without running this thread's event loop, so the reading is posted but not yet
    // applied when the status is first compared. A wait that processed events would break that
    // comparison.
    QVERIFY(reader->wait(2000));
    // Handed over to the meter's own thread.
    QCOMPARE(meter.status(), EvseManagerTypes::EnergyMeterStatus::ERROR_UNKNOWN);
    QTRY_COMPARE(meter.status(), EvseManagerTypes::EnergyMeterStatus::OK);
}

void TestEnergyMeter::placeholder()
{
    NullMeter* meter = NullMeter::instance();
    QCOMPARE(NullMeter::instance(), meter);
    QCOMPARE(meter->info(), QStringLiteral("NULL:N/A"));
    QCOMPARE(meter->id(), QStringLiteral("N/A"));
    QCOMPARE(meter->serial(), QStringLiteral("N/A"));
    QCOMPARE(int(meter->meterType()), -1);
    QCOMPARE(meter->phaseSequence(), 0);
    QCOMPARE(meter->publicKey(), QString());
    QCOMPARE(meter->measureVersion(), QString());
    QCOMPARE(meter->communicationRevision(), QString());

    const QVariantMap values = meter->meterValues();
    // The map holds 15 doubles plus last_update, energymeter_status and status.
    QCOMPARE(values.size(), 18);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Entries are picked by type rather than by key, which passes over the status, its number
        // and the time stamp.
        if (it.value().metaType() == QMetaType::fromType<double>())
            QVERIFY2(std::isnan(it.value().toDouble()), qPrintable(it.key()));
    }
    QCOMPARE(values.value(QStringLiteral("status")), QVariant(QStringLiteral("NotFound")));
    QVERIFY(std::isnan(meter->maxPhaseCurrent()));
}

void TestEnergyMeter::baseSessionOperations()
{
    FakeMeter meter;
    CapturedLog log;
    meter.initSession({});
    meter.startSession({});
    meter.stopSession();
    meter.completeSession();
    meter.acknowledgeOpenChargeMeterFileReceived();
    // This call and openChargeMeterFile() log nothing, so seven calls leave the five error lines
    // expected below.
    meter.updateBacklight(true);
    QCOMPARE(meter.openChargeMeterFile(),
             QStringLiteral("No open charge meter file content exist"));
    const QString line = QStringLiteral("<3>[meter.null] %1 EnergyMeter::%2: Base class "
                                        "implementation");
    QCOMPARE(log.lines(), QStringList({line.arg("updateSession", "initSession"),
                                       line.arg("startSession", "startSession"),
                                       line.arg("stopSession", "stopSession"),
                                       line.arg("completeSession", "completeSession"),
                                       line.arg("acknowledgeOpenChargeMeterFileReceived",
                                                "acknowledgeOpenChargeMeterFileReceived")}));
}

void TestEnergyMeter::maxPhaseCurrent_data()
{
    QTest::addColumn<QList<double>>("currents");
    QTest::addColumn<double>("largest");
    // Size counts, not sign: NaN is passed over and |-12.5| beats 10, so the answer is 12.5.
    QTest::newRow("negative largest") << QList<double>{NaN, -12.5, 10} << 12.5;
    QTest::newRow("all unknown") << QList<double>{NaN, NaN, NaN} << NaN;
    QTest::newRow("first kept on a tie") << QList<double>{3, -3, 2} << 3.0;
    // A NaN after a known value must not displace it: |-1| = 1 stays ahead of 0.5.
    QTest::newRow("unknown later") << QList<double>{-1, NaN, 0.5} << 1.0;
}

void TestEnergyMeter::maxPhaseCurrent()
{
    QFETCH(QList<double>, currents);
    QFETCH(double, largest);
    FakeMeter meter;
    meter.m_currents = currents;
    if (std::isnan(largest))
        QVERIFY(std::isnan(meter.maxPhaseCurrent()));
    else
        QCOMPARE(meter.maxPhaseCurrent(), largest);
}

void TestEnergyMeter::meterForOutlet_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("platformMeter");
    QTest::addColumn<QStringList>("logged");

    // The text contains the factory's full signature, so renaming it or changing its parameters
    // changes the expected line.
    const QString failed = QStringLiteral("<3>[default] static EnergyMeter* "
                                          "EnergyMeter::getMeterForOutlet(int, EnergyMeterType) "
                                          "Energy meter could not be initialized!");
    // Type -1 means no meter is configured: the placeholder comes back without an error, unlike
    // the unknown type 7.
    QTest::newRow("none") << -1 << false << QStringList{};
    QTest::newRow("unknown type") << 7 << false << QStringList{failed};
    QTest::newRow("platform meter") << 0 << true << QStringList{};
    QTest::newRow("platform without meter") << 1 << false << QStringList{failed};
    // Outlet 1 is looked up at address 1 here and at address 81 in the next row. The lookup's
    // warning comes before the factory's error, and the comparison depends on that order.
    QTest::newRow("modbus meter not configured")
        << 2 << false
        << QStringList{QStringLiteral("<4>[modbus] getMeter Failed to get requested Modbus meter "
                                      "at:  1 @ \"/dev/ttyModbusOcu\""),
                       failed};
    QTest::newRow("control unit not configured")
        << 3 << false
        << QStringList{QStringLiteral("<4>[modbus] getOcu Failed to get requested OCU at:  81 @ "
                                      "\"/dev/ttyModbusOcu\""),
                       failed};
}

void TestEnergyMeter::meterForOutlet()
{
    QFETCH(int, type);
    QFETCH(bool, platformMeter);
    QFETCH(QStringList, logged);

    FakeMeter own;
    EnergyMeter::setPlatformMeterSource(
        [&own, platformMeter](int port) { return platformMeter && port == 1 ? &own : nullptr; });
    CapturedLog log;
    EnergyMeter* meter = EnergyMeter::getMeterForOutlet(1, EnergyMeterType(type));
    // A failed lookup yields the shared placeholder, not null, so the result can be used without a
    // null check.
    QCOMPARE(meter, platformMeter ? static_cast<EnergyMeter*>(&own) : NullMeter::instance());
    QCOMPARE(log.lines(), logged);
    // The source refers to the local meter, so it is taken out before that meter is destroyed.
    EnergyMeter::setPlatformMeterSource({});
}

void TestEnergyMeter::meterForPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("logged");

    // Ends in a space because the rows append their own text. Single and double spaces are part of
    // what is compared.
    const QString failed = QStringLiteral("<3>[default] static EnergyMeter* "
                                          "EnergyMeter::getMeterForPath(const QString&) ");
    const QString unimplemented = QStringLiteral("<4>[default] static EnergyMeter* "
                                                 "EnergyMeter::getMeterForPath(const QString&) "
                                                 "Unimplemented code.");
    QTest::newRow("invalid channel")
        << "modbus/3/5" << QStringList{failed + "Invalid modbus channel:  3"};
    QTest::newRow("channel not a number")
        << "modbus/x/5" << QStringList{failed + "\"x\"  not a number!"};
    QTest::newRow("address not a number")
        << "modbus/2/x" << QStringList{failed + "\"x\"  not a number!"};
    // Cut to 8 bits, 257 would become 1 and name another meter, so it has to be refused.
    QTest::newRow("address beyond 8 bits")
        << "modbus/2/257" << QStringList{failed + "\"257\"  is not a valid address"};
    // With two parts the second is read as an IP address; with three they are channel and address.
    QTest::newRow("not an address")
        << "modbus/x" << QStringList{failed + "\"x\" is not a valid IP address!"};
    QTest::newRow("tcp meter not configured") << "modbus/192.168.1.50" << QStringList{};
    QTest::newRow("too many parts")
        << "modbus/1/2/3" << QStringList{failed + "Incorrect path:  \"modbus/1/2/3\""};
    QTest::newRow("rtu meter not configured")
        << "modbus/1/5"
        << QStringList{QStringLiteral("<4>[modbus] getMeter Failed to get requested Modbus meter "
                                      "at:  5 @ \"/dev/ttyModbusExt\"")};
    // A well-formed path logs two lines, while trafo/x further down is refused before the warning
    // about unimplemented code.
    QTest::newRow("trafo") << "trafo/1"
                           << QStringList{unimplemented,
                                          failed + "Upstream trafo measurement not implemented"};
    QTest::newRow("pulse") << "pulse/1"
                           << QStringList{unimplemented,
                                          failed +
                                              "Upstream pulse/trafo measurement not implemented"};
    QTest::newRow("trafo not a number") << "trafo/x" << QStringList{failed + "\"x\"  not a number"};
    QTest::newRow("trafo too long")
        << "trafo/1/2" << QStringList{failed + "Incorrect path:  \"trafo/1/2\""};
    QTest::newRow("unknown") << "foo/1" << QStringList{failed + "Unknown path:  \"foo/1\""};
    QTest::newRow("case matters") << "Modbus/2/1"
                                  << QStringList{failed + "Unknown path:  \"Modbus/2/1\""};
}

void TestEnergyMeter::meterForPath()
{
    QFETCH(QString, path);
    QFETCH(QStringList, logged);
    CapturedLog log;
    // Unlike the outlet factory, this one returns null when it finds no meter, so callers have to
    // check.
    QCOMPARE(EnergyMeter::getMeterForPath(path), nullptr);
    QCOMPARE(log.lines(), logged);
}

// Runs with a QCoreApplication, whose event loop the timeout and the reading from another thread
// need.
QTEST_GUILESS_MAIN(TestEnergyMeter)
#include "tst_energymeter.moc"
