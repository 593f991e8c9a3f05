// What an outlet's charge state, reservation and alarms read as in its status notification.

#include "outletstatus.h"

#include <QTest>

using Alarms::AlarmType;
using EvseManagerTypes::ChargeState;
using Ocpp::ChargePointErrorCode;
using Ocpp::ChargePointStatus;
using AlarmList = QList<AlarmType>;

// Covers OutletStatus bottom up: status() and errorCode() are checked from tables, then record()
// checks notification(), which carries both results in one message. Qt Test runs a slot once for
// each row of the slot with the same name plus _data, so the two names must change together. The
// slots share no members and can run in any order.
class TestOutletStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void status_data();
    void status();
    void errorCode_data();
    void errorCode();
    void record();
};

// QFETCH in status() finds these columns by name and type at run time, so a renamed or retyped
// column still compiles and fails only when the test runs. Each row streams its values in column
// order.
void TestOutletStatus::status_data()
{
    QTest::addColumn<ChargeState>("state");
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<ChargePointStatus>("status");
    QTest::newRow("connected") << ChargeState::Connected << false << ChargePointStatus::Preparing;
    // A reservation shows only while no session is under way: Connected reads Preparing in the row
    // above and Reserved here, with Available and Finished following suit.
    QTest::newRow("connected, reserved")
        << ChargeState::Connected << true << ChargePointStatus::Reserved;
    QTest::newRow("available, reserved")
        << ChargeState::Available << true << ChargePointStatus::Reserved;
    QTest::newRow("finished, reserved")
        << ChargeState::Finished << true << ChargePointStatus::Reserved;
    // From here the charge state outranks the reservation, so an Authorized outlet reads Preparing
    // although it is reserved.
    QTest::newRow("authorized, reserved")
        << ChargeState::Authorized << true << ChargePointStatus::Preparing;
    QTest::newRow("charging, reserved")
        << ChargeState::ActiveCharging << true << ChargePointStatus::Charging;
    QTest::newRow("faulty, reserved") << ChargeState::Faulty << true << ChargePointStatus::Faulted;
    QTest::newRow("evse ready") << ChargeState::EvseReady << false
                                << ChargePointStatus::SuspendedEV;
    QTest::newRow("disabled") << ChargeState::Disabled << false << ChargePointStatus::Unavailable;
    // Holding the contactor still counts as Charging, the same status as ActiveCharging.
    QTest::newRow("hold contactor")
        << ChargeState::StopHoldTimeContactor << false << ChargePointStatus::Charging;
}

void TestOutletStatus::status()
{
    QFETCH(ChargeState, state);
    QFETCH(bool, reserved);
    QFETCH(ChargePointStatus, status);
    QCOMPARE(OutletStatus::status(state, reserved), status);
}

// The faulty flag decides whether some alarms count at all: Contactor gives PowerSwitchFailure
// with it and NoError without. An empty last column means that no vendor code is expected; QString
// compares null and empty as equal.
void TestOutletStatus::errorCode_data()
{
    QTest::addColumn<AlarmList>("alarms");
    QTest::addColumn<bool>("faulty");
    QTest::addColumn<ChargePointErrorCode>("code");
    QTest::addColumn<QString>("vendorErrorCode");

    using Code = ChargePointErrorCode;
    QTest::newRow("faulty, contactor")
        << AlarmList{AlarmType::Contactor} << true << Code::PowerSwitchFailure << QString();
    QTest::newRow("contactor") << AlarmList{AlarmType::Contactor} << false << Code::NoError
                               << QString();
    // A fault with nothing to explain it must not read as NoError, so it falls back to OtherError
    // with a vendor code.
    QTest::newRow("faulty, no alarm")
        << AlarmList{} << true << Code::OtherError << QStringLiteral("UNKNOWN_ERROR");
    QTest::newRow("no alarm") << AlarmList{} << false << Code::NoError << QString();
    // HighTemperature is second in the list and still wins over Fuse: rank decides, not position.
    QTest::newRow("faulty, high temperature comes first")
        << AlarmList{AlarmType::Fuse, AlarmType::HighTemperature} << true << Code::HighTemperature
        << QString();
    // Shares PowerSwitchFailure with Contactor, so only the vendor code tells the two apart.
    QTest::newRow("faulty, relay welded")
        << AlarmList{AlarmType::OcuRelayWelded} << true << Code::PowerSwitchFailure
        << QStringLiteral("OcuRelayWelded");
    QTest::newRow("relay welded") << AlarmList{AlarmType::OcuRelayWelded} << false << Code::NoError
                                  << QString();
    QTest::newRow("faulty, fault order not list order")
        << AlarmList{AlarmType::Contactor, AlarmType::OcuRcmAc} << true << Code::GroundFailure
        << QString();
    // Both alarms count without a fault, and the lock failure wins from second place.
    QTest::newRow("lock failure before all")
        << AlarmList{AlarmType::NoPp, AlarmType::ConnectorLockFailure} << false
        << Code::ConnectorLockFailure << QString();
    QTest::newRow("no proximity pin") << AlarmList{AlarmType::NoPp} << false << Code::OtherError
                                      << QStringLiteral("NoPPDetected");
    QTest::newRow("control pilot shorted")
        << AlarmList{AlarmType::OcuCpShorted} << false << Code::EVCommunicationError << QString();
    QTest::newRow("meter silent") << AlarmList{AlarmType::EnergyMeterCommunication} << false
                                  << Code::PowerMeterFailure << QString();
    // The meter alarm alone gives PowerMeterFailure even without a fault, but on a faulty outlet
    // McuTimeout goes before it.
    QTest::newRow("faulty, meter silent after the hardware")
        << AlarmList{AlarmType::EnergyMeterCommunication, AlarmType::McuTimeout} << true
        << Code::OtherError << QStringLiteral("MCU_NOT_RESPONDING");
    // Gives the same result with and without a fault, unlike OcuRelayWelded, which reads NoError
    // while the outlet is not faulty.
    QTest::newRow("relay count in both")
        << AlarmList{AlarmType::OcuRelayCountReached} << false << Code::OtherError
        << QStringLiteral("OcuErrorRelayCount");
    QTest::newRow("faulty, relay count")
        << AlarmList{AlarmType::OcuRelayCountReached} << true << Code::OtherError
        << QStringLiteral("OcuErrorRelayCount");
    // EichrechtError is first in the list but ranks below the silent meter.
    QTest::newRow("faulty, signed metering last")
        << AlarmList{AlarmType::EichrechtError, AlarmType::EnergyMeterCommunication} << true
        << Code::PowerMeterFailure << QString();
    // An alarm with no code of its own ends in the same fallback as an empty list.
    QTest::newRow("faulty, unlisted alarm") << AlarmList{AlarmType::OcuErrorGmi} << true
                                            << Code::OtherError << QStringLiteral("UNKNOWN_ERROR");
}

void TestOutletStatus::errorCode()
{
    QFETCH(AlarmList, alarms);
    QFETCH(bool, faulty);
    QFETCH(ChargePointErrorCode, code);
    QFETCH(QString, vendorErrorCode);
    const OutletStatus::ErrorCode error = OutletStatus::errorCode(alarms, faulty);
    QCOMPARE(error.code, code);
    QCOMPARE(error.vendorErrorCode, vendorErrorCode);
}

void TestOutletStatus::record()
{
    // Taken before the call as a lower bound for the timestamp; equal values pass, since both may
    // fall in the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Ocpp::StatusNotification faulted =
        OutletStatus::notification(2, ChargeState::Faulty, false, {AlarmType::OcuRelayWelded});
    QCOMPARE(faulted.connectorId, 2);
    QCOMPARE(faulted.status, ChargePointStatus::Faulted);
    QCOMPARE(faulted.errorCode, ChargePointErrorCode::PowerSwitchFailure);
    QCOMPARE(faulted.vendorId, QStringLiteral("com.orvex"));
    QCOMPARE(faulted.vendorErrorCode, QStringLiteral("OcuRelayWelded"));
    QVERIFY(faulted.info.isEmpty());
    // QDateTime compares instants whatever their time zone, so the comparison below would also
    // accept local time. The UTC form needs its own check.
    QCOMPARE(faulted.timestamp.timeSpec(), Qt::UTC);
    QVERIFY(faulted.timestamp >= before);

    // Without a vendor error code there is no vendor id.
    const Ocpp::StatusNotification plain =
        OutletStatus::notification(1, ChargeState::Faulty, true, {AlarmType::Contactor});
    // This outlet is reserved as well, and the fault still decides the status.
    QCOMPARE(plain.status, ChargePointStatus::Faulted);
    QCOMPARE(plain.errorCode, ChargePointErrorCode::PowerSwitchFailure);
    QVERIFY(plain.vendorId.isEmpty());
    QVERIFY(plain.vendorErrorCode.isEmpty());
}

QTEST_GUILESS_MAIN(TestOutletStatus)
#include "tst_outletstatus.moc"
