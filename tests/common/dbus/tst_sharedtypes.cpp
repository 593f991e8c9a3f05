// The shared value types as the meta-type system and the bus binding see them, the cost
// records' copy and change-signal rules, the library's charge-state text and the time helpers.

#include "alarmtypes.h"
#include "commontypes.h"
#include "costinformationtypes.h"
#include "energymetersessiontypes.h"
#include "evsemanagertypes.h"
#include "finalcost.h"
#include "generictypes.h"
#include "runningcost.h"
#include "secctypes.h"
#include "shareddbustypes.h"
#include "timehelpers.h"

#include <QDBusMetaType>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <ctime>

using namespace CostInformationTypes;

// QTest runs the slots in the order they are declared, and that order matters:
// costRecordsRegisteredApart needs the cost types still unregistered, while registeredTypes
// registers them for the rest of the process. Swapping the two would make the null checks fail.
class TestSharedTypes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void enumerators_data();
    void enumerators();
    void logStreamForm();
    void namespacesKnownToMetaObjects();
    void costRecordsRegisteredApart();
    void registeredTypes_data();
    void registeredTypes();
    void chargeStateText_data();
    void chargeStateText();
    void costRecordCopies();
    void finalCostAssignment();
    void costSettersSignalOnlyChanges();
    void costSignalsInPropertyOrder();
    void epochSeconds();
    void formatTime_data();
    void formatTime();
};

namespace {
// Links the names used in the data rows to the meta enums. A name without an entry here gives an
// invalid QMetaEnum, which enumerators reports through isValid().
QMap<QString, QMetaEnum> sharedEnums()
{
    return {
        {"Alarms::AlarmType", QMetaEnum::fromType<Alarms::AlarmType>()},
        {"EvseManagerTypes::ChargeState", QMetaEnum::fromType<EvseManagerTypes::ChargeState>()},
        {"EvseManagerTypes::ConnectorType", QMetaEnum::fromType<EvseManagerTypes::ConnectorType>()},
        {"EvseManagerTypes::EnergyMeterStatus",
         QMetaEnum::fromType<EvseManagerTypes::EnergyMeterStatus>()},
        {"CommonTypes::CpStateMode", QMetaEnum::fromType<CommonTypes::CpStateMode>()},
        {"SeccTypes::EnergyTransferMode", QMetaEnum::fromType<SeccTypes::EnergyTransferMode>()},
        {"SeccTypes::ChargingProgress", QMetaEnum::fromType<SeccTypes::ChargingProgress>()},
        {"SeccTypes::V2GCommunicationState",
         QMetaEnum::fromType<SeccTypes::V2GCommunicationState>()},
        {"EnergyMeterSessionTypes::EnergyMeterState",
         QMetaEnum::fromType<EnergyMeterSessionTypes::EnergyMeterState>()},
    };
}

// Lists a signal once per emission, grouped by spy and therefore in declaration order, not in the
// order of time.
QStringList emittedSignals(const std::vector<std::unique_ptr<QSignalSpy>>& spies)
{
    QStringList names;
    for (const auto& spy : spies) {
        for (int i = 0; i < spy->count(); ++i)
            names.append(QString::fromLatin1(spy->signal()));
    }
    return names;
}

// QSignalSpy is a QObject and cannot be copied, so the vector holds pointers.
std::vector<std::unique_ptr<QSignalSpy>> spyOnAllSignals(QObject* object)
{
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset() skips what is inherited from QObject, such as destroyed() and
    // objectNameChanged().
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            spies.push_back(std::make_unique<QSignalSpy>(object, meta->method(i)));
    }
    return spies;
}
} // namespace

void TestSharedTypes::initTestCase()
{
    // A fixed zone without tzdata: one hour east of UTC.
    qputenv("TZ", "CET-1");
    // Makes the C library take up the new TZ. The POSIX sign counts westward, so CET-1 means
    // UTC+1, and formatTime relies on that for its expected texts.
    tzset();
    // Has to run before registeredTypes, which registers only the cost records itself.
    registerSharedDBusTypes();
    registerSharedDBusTypes(); // a second call changes nothing
}

void TestSharedTypes::enumerators_data()
{
    // Names the enum as in sharedEnums; the listing holds key=value pairs in declaration order,
    // parted by single blanks.
    QTest::addColumn<QString>("enumeration");
    QTest::addColumn<QString>("listing");
    // The numbers 1 and 39 have no enumerator; logStreamForm uses both gaps.
    QTest::newRow("alarms") << "Alarms::AlarmType"
                            << "UnknownError=0 Fuse=2 Earthbreaker=3 Contactor=4 McuTimeout=5 "
                               "HighTemperature=6 ConnectorLockFailure=7 CbcLoop=8 OcuGeneric=9 "
                               "NoPp=10 OcuRcmDc=11 OcuRcmAc=12 OcuTemperature1=13 "
                               "OcuTemperature2=14 OcuSelftestFailed=15 OcuGpioExpander=16 "
                               "OcuNegativeCp=17 OcuEnergyMeter=18 OcuRelayCountReached=19 "
                               "OcuFirmwareUpdateError=20 OcuRcmCalibrationFailed=21 "
                               "EvOvercurrent=22 SessionEnergyReached=23 KnConfiguration=24 "
                               "KnClientLostConnection=25 FwUpdateRebootAwaitingEvDisconnect=26 "
                               "KnEmsOffline=27 KnHomeOvercurrentShutdown=28 "
                               "ExcessiveContactorToggleCycles=29 OcuErrorModbusCommunication=30 "
                               "VentilationNotSupported=31 FrequentPpChanges=32 OcuErrorGmi=33 "
                               "OcuErrorFsmcuHeartbeatLost=34 MaxEnergyOnInvalidIdReached=35 "
                               "SessionAuthenticationNotPossible=36 KnClientIncorrectPSK=37 "
                               "KnClientConnectionRefused=38 OcuRelayWelded=40 "
                               "EnergyMeterCommunication=41 OcuCpShorted=42 EichrechtError=43";
    // 17 is the highest state, which makes 18 the first number outside the enum for logStreamForm
    // and chargeStateText.
    QTest::newRow("charge states")
        << "EvseManagerTypes::ChargeState"
        << "Available=0 ActiveCharging=1 Pause=2 EvReady=3 Faulty=4 Disabled=5 Connected=6 "
           "Penalty=7 EvseReady=8 Authorized=9 Invalid=10 VehicleMissing=11 Finished=12 "
           "SuspendHoldTimeContactor=13 StopHoldTimeContactor=14 Initializing=15 Error=16 "
           "Unknown=17";
    QTest::newRow("connectors") << "EvseManagerTypes::ConnectorType"
                                << "Schuko=0 SAE1772=1 MennekesCable=2 MennekesOutlet=3";
    // The order is that of the declaration, not of the numbers, so -1 comes last.
    QTest::newRow("meter status") << "EvseManagerTypes::EnergyMeterStatus"
                                  << "OK=0 ERROR_CONNECTION=1 ERROR_UNKNOWN=-1";
    QTest::newRow("CP modes") << "CommonTypes::CpStateMode"
                              << "MODE_NORMAL=0 MODE_HLC=1 MODE_E=2";
    QTest::newRow("transfer modes")
        << "SeccTypes::EnergyTransferMode"
        << "AC_Single_Phase=0 AC_Three_Phase=1 DC_Core=2 DC_Extended=3 DC_Combo_Core=4 "
           "DC_Unique=5 AC_BPT_Single_Phase=6 AC_BPT_Three_Phase=7";
    QTest::newRow("charging progress") << "SeccTypes::ChargingProgress"
                                       << "Terminate=0 Pause=1";
    QTest::newRow("V2G states") << "SeccTypes::V2GCommunicationState"
                                << "SetupFinished=0 Terminated=1";
    QTest::newRow("meter session states")
        << "EnergyMeterSessionTypes::EnergyMeterState"
        << "Ready=0 Starting=1 Started=2 Stopping=3 Stopped=4 Error=5 OcmfDataPending=6 Unknown=7";
}

void TestSharedTypes::enumerators()
{
    QFETCH(QString, enumeration);
    QFETCH(QString, listing);
    const QMetaEnum meta = sharedEnums().value(enumeration);
    QVERIFY(meta.isValid());
    // Requires an enum class, whose enumerators need the enum's name in front.
    QVERIFY(meta.isScoped());
    // Joins the namespace and the enum name as the meta object reports them, for example "Alarms"
    // and "AlarmType".
    QCOMPARE(QString::fromLatin1(meta.scope()) + "::" + meta.enumName(), enumeration);
    QStringList actual;
    for (int i = 0; i < meta.keyCount(); ++i)
        actual.append(QStringLiteral("%1=%2").arg(meta.key(i)).arg(meta.value(i)));
    // One text covers the whole enum: an enumerator that is added, removed, renamed, renumbered or
    // moved changes it.
    QCOMPARE(actual.join(QLatin1Char(' ')), listing);
}

void TestSharedTypes::logStreamForm()
{
    QString text;
    // The temporary QDebug is destroyed at the end of the statement, which flushes its output, so
    // text is complete when compared. A value without an enumerator prints as the type with its
    // number, like AlarmType(39).
    QDebug(&text).nospace() << Alarms::AlarmType::Fuse << ' ' << Alarms::AlarmType(39) << ' '
                            << Alarms::AlarmType(1) << ' ' << EvseManagerTypes::ChargeState(18)
                            << ' ' << SeccTypes::EnergyTransferMode::DC_Core;
    QCOMPARE(text, QStringLiteral("Alarms::AlarmType::Fuse Alarms::AlarmType(39) "
                                  "Alarms::AlarmType(1) EvseManagerTypes::ChargeState(18) "
                                  "SeccTypes::EnergyTransferMode::DC_Core"));
}

void TestSharedTypes::namespacesKnownToMetaObjects()
{
    // QCOMPARE compares two C strings by content, not by pointer.
    QCOMPARE(GenericTypes::staticMetaObject.className(), "GenericTypes");
    // The namespace has a meta object but no enum registered in it.
    QCOMPARE(GenericTypes::staticMetaObject.enumeratorCount(), 0);
    QCOMPARE(CostInformationTypes::staticMetaObject.className(), "CostInformationTypes");
}

void TestSharedTypes::costRecordsRegisteredApart()
{
    // Not part of the start-up set: the session manager registers them itself.
    QVERIFY(QDBusMetaType::typeToSignature(QMetaType::fromType<RunningCost>()) == nullptr);
    // A null signature means that no D-Bus marshalling is registered. initTestCase has already
    // run, so this shows that registerSharedDBusTypes leaves the record out.
    QVERIFY(QDBusMetaType::typeToSignature(QMetaType::fromType<FinalCost>()) == nullptr);
    registerCostInformationDBusTypes();
    // The repeated call has to be harmless; registeredTypes makes it again for each of its rows.
    registerCostInformationDBusTypes();
    // Nine strings, as many as RunningCost has properties of its own; costSignalsInPropertyOrder
    // checks that count.
    QCOMPARE(QDBusMetaType::typeToSignature(QMetaType::fromType<RunningCost>()), "(sssssssss)");
}

void TestSharedTypes::registeredTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QMetaType>("type");
    QTest::addColumn<QString>("signature");
    // Uses the name both as row title and as data, so a failing row shows which type it is about.
    const auto row = [](const char* name, QMetaType type, const char* signature) {
        QTest::newRow(name) << QString::fromLatin1(name) << type << QString::fromLatin1(signature);
    };
    // The enums travel as a structure holding one integer, not as a bare "i". A peer has to pack
    // and unpack them that way.
    row("Alarms::AlarmType", QMetaType::fromType<Alarms::AlarmType>(), "(i)");
    row("QList<Alarms::AlarmType>", QMetaType::fromType<QList<Alarms::AlarmType>>(), "a(i)");
    row("EvseManagerTypes::ConnectorType", QMetaType::fromType<EvseManagerTypes::ConnectorType>(),
        "(i)");
    row("EvseManagerTypes::ChargeState", QMetaType::fromType<EvseManagerTypes::ChargeState>(),
        "(i)");
    // Registered without the SeccTypes prefix, unlike the Alarms and EvseManagerTypes names. The
    // lookup by name is exact, so the prefix cannot be added here alone.
    row("EnergyTransferMode", QMetaType::fromType<SeccTypes::EnergyTransferMode>(), "(i)");
    row("QList<EnergyTransferMode>", QMetaType::fromType<QList<SeccTypes::EnergyTransferMode>>(),
        "a(i)");
    row("PowerSchedules_t", QMetaType::fromType<SeccTypes::PowerSchedules_t>(), "aa{sv}");
    // A dictionary from a byte to the aa{sv} list of the row above.
    row("ChargingSchedules_t", QMetaType::fromType<SeccTypes::ChargingSchedules_t>(), "a{yaa{sv}}");
    row("ChargingProgress", QMetaType::fromType<SeccTypes::ChargingProgress>(), "(i)");
    row("V2GCommunicationState", QMetaType::fromType<SeccTypes::V2GCommunicationState>(), "(i)");
    row("CommonTypes::CpStateMode", QMetaType::fromType<CommonTypes::CpStateMode>(), "(i)");
    row("EnergyMeterSessionTypes::EnergyMeterState",
        QMetaType::fromType<EnergyMeterSessionTypes::EnergyMeterState>(), "(i)");
    row("CostInformationTypes::RunningCost", QMetaType::fromType<RunningCost>(), "(sssssssss)");
    row("CostInformationTypes::FinalCost", QMetaType::fromType<FinalCost>(), "(ssss)");
    row("QList<QMap<QString, QVariant>>", QMetaType::fromType<QList<QVariantMap>>(), "aa{sv}");
    row("QMap<QString, int>", QMetaType::fromType<QMap<QString, int>>(), "a{si}");
    row("QMap<int, QString>", QMetaType::fromType<QMap<int, QString>>(), "a{is}");
    // A pair becomes a structure of its two members, hence (uu) inside the array.
    row("QList<QPair<unsigned int, unsigned int>>",
        QMetaType::fromType<QList<QPair<unsigned int, unsigned int>>>(), "a(uu)");
}

void TestSharedTypes::registeredTypes()
{
    QFETCH(QString, name);
    QFETCH(QMetaType, type);
    QFETCH(QString, signature);
    // Called here too, so that this test also passes when it is run alone.
    registerCostInformationDBusTypes();
    // Interface descriptions refer to the types by these names.
    QCOMPARE(QMetaType::fromName(name.toLatin1()), type);
    QCOMPARE(QString::fromLatin1(QDBusMetaType::typeToSignature(type)), signature);
}

void TestSharedTypes::chargeStateText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    // The names of the states are checked with the station's charge-state vocabulary; here
    // only the text for numbers outside the enumeration.
    QTest::newRow("18") << 18 << "Invalid ChargeState value: 18";
    QTest::newRow("-1") << -1 << "Invalid ChargeState value: -1";
    QTest::newRow("min int") << INT_MIN << "Invalid ChargeState value: -2147483648";
}

void TestSharedTypes::chargeStateText()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    // A scoped enum has a fixed underlying type, so a number without an enumerator survives the
    // cast and reaches toString unchanged.
    QCOMPARE(EvseManagerTypes::toString(EvseManagerTypes::ChargeState(number)), text);
}

void TestSharedTypes::costRecordCopies()
{
    // Declared before its children. Locals are destroyed in reverse order, so each child detaches
    // from the owner before the owner would delete it; the other way round it would delete an
    // object on the stack.
    QObject owner;
    RunningCost original(&owner);
    original.setTotalCost("3.10");
    original.setCurrency("EUR");
    // Attached after the setters have run, so only signals caused by the copying would be counted.
    const auto spies = spyOnAllSignals(&original);
    const RunningCost copy(original);
    // A copy takes the texts but not the parent, so it belongs to whoever holds it.
    QCOMPARE(copy.parent(), nullptr);
    QVERIFY(copy == original);
    QCOMPARE(emittedSignals(spies), QStringList());

    // The word final is special only in certain places of a declaration, so it can name a
    // variable.
    FinalCost final(&owner);
    final.setQrCodeText("qr");
    const FinalCost finalCopy(final);
    QCOMPARE(finalCopy.parent(), nullptr);
    QCOMPARE(finalCopy.qrCodeText(), QStringLiteral("qr"));
}

void TestSharedTypes::finalCostAssignment()
{
    QObject owner;
    FinalCost held(&owner);
    held.setCost("9.99");
    held.setPriceText("0.30 EUR/kWh");
    held.setQrCodeText("qr");
    held.setCurrency("EUR");
    // Watches all the assignments below; none of them may emit, even though the texts change.
    const auto spies = spyOnAllSignals(&held);

    // Clearing by assigning a new record: empty texts, no signals, same owner.
    held = FinalCost();
    QVERIFY(held == FinalCost());
    // Assignment replaces the texts only; the object keeps its place in the ownership tree.
    QCOMPARE(held.parent(), &owner);
    QCOMPARE(emittedSignals(spies), QStringList());

    FinalCost other;
    other.setCost("1.00");
    held = std::move(other);
    QCOMPARE(held.cost(), QStringLiteral("1.00"));
    // held was cleared above, so the exchange leaves other with an empty cost.
    QCOMPARE(other.cost(), QString()); // the texts were exchanged

    // Moving a record onto itself has to keep its texts; the reference makes source and target the
    // same object.
    FinalCost& self = held;
    held = std::move(self);
    QCOMPARE(held.cost(), QStringLiteral("1.00"));
    QCOMPARE(emittedSignals(spies), QStringList());
}

void TestSharedTypes::costSettersSignalOnlyChanges()
{
    RunningCost cost;
    const auto spies = spyOnAllSignals(&cost);
    cost.setNextHourPrice(QString()); // empty stays empty
    // This one is empty but not null, while QString() is null. QString compares the two as equal,
    // so neither call counts as a change.
    cost.setNextHourPrice(QStringLiteral(""));
    QCOMPARE(emittedSignals(spies), QStringList());
    cost.setNextHourPrice("2.00");
    cost.setNextHourPrice("2.00");
    // Prices are compared as text: "2.0" differs from "2.00" although the number is the same.
    // Three calls thus give two signals, from empty to "2.00" and from there to "2.0".
    cost.setNextHourPrice("2.0");
    QCOMPARE(emittedSignals(spies),
             (QStringList{"nextHourPriceChanged()", "nextHourPriceChanged()"}));

    FinalCost final;
    const auto finalSpies = spyOnAllSignals(&final);
    final.setPriceText("a");
    final.setPriceText("a");
    QCOMPARE(emittedSignals(finalSpies), QStringList{"priceTextChanged()"});
}

void TestSharedTypes::costSignalsInPropertyOrder()
{
    for (const QMetaObject* meta : {&RunningCost::staticMetaObject, &FinalCost::staticMetaObject}) {
        QStringList notifiers, signalNames;
        // A property without a notify signal adds an empty name here, which then matches no
        // signal.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            notifiers.append(QString::fromLatin1(meta->property(i).notifySignal().name()));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                signalNames.append(QString::fromLatin1(meta->method(i).name()));
        }
        // Asks for one signal per property, in the same order, and for no further signals in the
        // class.
        QCOMPARE(signalNames, notifiers);
    }
    // propertyCount() includes objectName inherited from QObject, so the offset is taken off to
    // count the record's own properties.
    QCOMPARE(RunningCost::staticMetaObject.propertyCount() -
                 RunningCost::staticMetaObject.propertyOffset(),
             9);
    QCOMPARE(QString::fromLatin1(RunningCost::staticMetaObject
                                     .property(RunningCost::staticMetaObject.propertyOffset())
                                     .name()),
             QStringLiteral("activeEnergyPrice"));
}

void TestSharedTypes::epochSeconds()
{
    using namespace std::chrono;
    using Clock = system_clock;
    // Truncated toward zero on both sides of the epoch.
    QCOMPARE(toEpochSeconds(Clock::time_point(duration_cast<Clock::duration>(1999ms))), 1);
    // Rounding down would give -2 here.
    QCOMPARE(toEpochSeconds(Clock::time_point(duration_cast<Clock::duration>(-1999ms))), -1);
    // The way back also has to keep the sign: -1 becomes one second before the epoch.
    QCOMPARE(secondsToNanoseconds(-1).time_since_epoch(), duration_cast<Clock::duration>(-1s));
    // The product is formed in 64 bits.
    QCOMPARE(toEpochSeconds(secondsToNanoseconds(INT32_MAX)), qint64(INT32_MAX));
    // About -2.1e18 nanoseconds, far outside 32 bits but well inside 64, so the lowest second
    // count comes back unchanged.
    QCOMPARE(toEpochSeconds(secondsToNanoseconds(INT32_MIN)), qint64(INT32_MIN));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The two clock readings may fall on either side of a full second, so a difference of one is
    // accepted.
    QVERIFY(qAbs(currentEpochSeconds() - now) <= 1);
}

void TestSharedTypes::formatTime_data()
{
    QTest::addColumn<qint64>("nanoseconds");
    QTest::addColumn<QString>("text");
    // Local time in the C locale's %c form; the test runs one hour east of UTC.
    QTest::newRow("epoch") << qint64(0) << "Thu Jan  1 01:00:00 1970";
    // 999999999 ns is one nanosecond short of a second and still counts as second 0.
    QTest::newRow("fraction dropped") << qint64(999999999) << "Thu Jan  1 01:00:00 1970";
    // -90000 s is 25 hours before the epoch, 23:00 UTC on 30 December; the zone adds one hour and
    // gives midnight on the 31st. The qint64 cast keeps the product from overflowing an int.
    QTest::newRow("before the epoch") << qint64(-90000) * 1000000000 << "Wed Dec 31 00:00:00 1969";
    // One nanosecond later truncates to -89999 s, hence 00:00:01; rounding down would show
    // 00:00:00 again.
    QTest::newRow("before the epoch, toward zero")
        << qint64(-90000) * 1000000000 + 1 << "Wed Dec 31 00:00:01 1969";
    // 22:13:20 UTC plus one hour. A one-digit day is padded with a blank, as in "Jan  1", and this
    // row shows the form without padding.
    QTest::newRow("two-digit day") << qint64(1700000000) * 1000000000 << "Tue Nov 14 23:13:20 2023";
}

void TestSharedTypes::formatTime()
{
    QFETCH(qint64, nanoseconds);
    QFETCH(QString, text);
    using Clock = std::chrono::system_clock;
    // The tick of system_clock depends on the library, so the nanoseconds are converted
    // explicitly.
    const Clock::time_point time(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
    QCOMPARE(formatTimeNanoseconds(time), text);
    // The seconds variant cannot carry a fraction, so it is checked only for the rows with 0,
    // -90000 and 1700000000 s. All three fit the 32-bit argument; a later row with whole seconds
    // has to fit as well.
    if (nanoseconds % 1000000000 == 0)
        QCOMPARE(formatTimeSeconds(std::int32_t(nanoseconds / 1000000000)), text);
}

QTEST_GUILESS_MAIN(TestSharedTypes)
#include "tst_sharedtypes.moc"
