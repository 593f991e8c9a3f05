// Every shared type crosses the private bus to the echo peer and back; busctl, which knows
// nothing of the shared library, checks the wire signatures and sends hand-made values.

#include "alarmtypes.h"
#include "busctl.h"
#include "childguard.h"
#include "commontypes.h"
#include "echonames.h"
#include "energymetersessiontypes.h"
#include "evsemanagertypes.h"
#include "finalcost.h"
#include "runningcost.h"
#include "secctypes.h"
#include "sessionparameters.h"
#include "shareddbustypes.h"
#include "testbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaMethod>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>

using namespace CostInformationTypes;

// The slots share one private bus and one peer process, both started in initTestCase. The typed
// tests go through roundTrip, which uses the shared marshalling on both sides; an error made alike
// in writing and reading would cancel out there. The busctl tests therefore compare the same
// methods with signatures and values written out as text.
class TestDBusRoundTrip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void enumerations_data();
    void enumerations();
    void enumerationLists();
    void powerSchedules();
    void chargingSchedules();
    void genericContainers();
    void runningCost();
    void runningCostSignalsOnlyChanges();
    void finalCost();
    void sessionParameters();
    void signaturesSeenByBusctl_data();
    void signaturesSeenByBusctl();
    void valuesFromBusctl_data();
    void valuesFromBusctl();

private:
    QDBusMessage call(const QString& method, const QVariant& argument);
    template <typename T>
    T roundTrip(const QString& method, const T& value, QString* signature = nullptr);
    QString busctl(const QStringList& arguments);

    // Members are built in this order and destroyed in reverse: m_busctl is made from m_bus, and
    // the bus has to outlast the peer connected to it. Keep the bus first.
    TestBus m_bus;
    QProcess m_peer;
    Busctl m_busctl{m_bus};
};

void TestDBusRoundTrip::initTestCase()
{
    QVERIFY(m_bus.start());
    // This process marshals the arguments and reads the replies, so it needs the same
    // registrations as the peer.
    registerSharedDBusTypes();
    registerCostInformationDBusTypes();

    // setProcessEnvironment replaces the whole environment, so the peer gets a copy of this one
    // with only the bus address changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
    m_peer.setProcessEnvironment(environment);
    // The peer's error messages appear in the test's own output, while its stdout stays readable
    // here for the ready line.
    m_peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The peer must not outlive a test that crashes.
    ChildGuard::guard(m_peer);
    m_peer.start(QStringLiteral(VT_ECHO_PEER), {});
    QVERIFY(m_peer.waitForStarted(5000));
    // Output may arrive in pieces, so wait for a whole line; the 5 s apply to each wait. The peer
    // prints the line only after it owns its name, so the calls that follow cannot come too early.
    while (!m_peer.canReadLine())
        QVERIFY2(m_peer.waitForReadyRead(5000), "echo peer did not start");
    QCOMPARE(m_peer.readLine().trimmed(), QByteArray("ready"));
}

void TestDBusRoundTrip::cleanupTestCase()
{
    // SIGTERM first, and SIGKILL only if the peer is still there after 3 s.
    m_peer.terminate();
    if (!m_peer.waitForFinished(3000))
        m_peer.kill();
}

QDBusMessage TestDBusRoundTrip::call(const QString& method, const QVariant& argument)
{
    QDBusMessage message = QDBusMessage::createMethodCall(EchoNames::Service, EchoNames::Path,
                                                          EchoNames::Interface, method);
    // The content of the QVariant is marshalled as an argument of its own type, not as a D-Bus
    // variant; the signature checks depend on that.
    message << argument;
    // Blocks for at most 5 s. A failure or time-out comes back as a message of type ErrorMessage,
    // which roundTrip tests for.
    return QDBusConnection::systemBus().call(message, QDBus::Block, 5000);
}

// Sends value to an echo method and reads the reply as the same type. A failed call gives a
// default T and leaves signature as it was; the warning is what tells it from an echoed empty
// value.
template <typename T>
T TestDBusRoundTrip::roundTrip(const QString& method, const T& value, QString* signature)
{
    const QDBusMessage reply = call(method, QVariant::fromValue(value));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        qWarning() << method << "failed:" << reply.errorMessage();
        return T();
    }
    // Taken from the message itself, so it shows what the peer put on the wire whatever T makes of
    // it.
    if (signature)
        *signature = reply.signature();
    // Custom types arrive as a QDBusArgument that nobody has decoded yet; qdbus_cast runs the
    // reading operator of T on it.
    return qdbus_cast<T>(reply.arguments().constFirst());
}

// Gives what busctl printed, or an empty text after a warning when it failed, so that the
// comparison in the calling test fails too.
QString TestDBusRoundTrip::busctl(const QStringList& arguments)
{
    const Busctl::Result result = m_busctl.run(arguments, 5000);
    if (result.exitCode != 0) {
        qWarning() << "busctl" << arguments << result.err;
        return {};
    }
    return QString::fromUtf8(result.out);
}

void TestDBusRoundTrip::enumerations_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("number");
    // Out-of-range numbers are carried through unchanged; the receiver decides what they mean.
    QTest::newRow("alarm Fuse") << "EchoAlarm" << 2;
    QTest::newRow("alarm unassigned 39") << "EchoAlarm" << 39;
    QTest::newRow("alarm 1000") << "EchoAlarm" << 1000;
    QTest::newRow("alarm -1") << "EchoAlarm" << -1;
    QTest::newRow("connector MennekesOutlet") << "EchoConnectorType" << 3;
    QTest::newRow("connector 4") << "EchoConnectorType" << 4;
    QTest::newRow("charge state Unknown") << "EchoChargeState" << 17;
    QTest::newRow("charge state 18") << "EchoChargeState" << 18;
    QTest::newRow("charge state -1") << "EchoChargeState" << -1;
    QTest::newRow("transfer mode AC_BPT_Three_Phase") << "EchoEnergyTransferMode" << 7;
    QTest::newRow("charging progress Pause") << "EchoChargingProgress" << 1;
    QTest::newRow("charging progress 9") << "EchoChargingProgress" << 9;
    QTest::newRow("V2G Terminated") << "EchoV2GCommunicationState" << 1;
    QTest::newRow("CP mode MODE_E") << "EchoCpStateMode" << 2;
    QTest::newRow("CP mode 3") << "EchoCpStateMode" << 3;
    QTest::newRow("meter state Unknown") << "EchoEnergyMeterState" << 7;
    // The largest number the 32-bit wire type can hold.
    QTest::newRow("meter state max int") << "EchoEnergyMeterState" << 2147483647;
}

void TestDBusRoundTrip::enumerations()
{
    QFETCH(QString, method);
    QFETCH(int, number);

    using Echo = std::function<int(QString*)>;
    // Each call of echo fixes one enumeration type for roundTrip, and std::function hides that
    // type so that all of them fit into one map. Filling the map sends nothing; only the entry
    // picked by method is run. The value is captured by copy because the parameter is gone once
    // echo has returned.
    const auto echo = [&](auto value) -> Echo {
        return [&, value](QString* signature) {
            return static_cast<int>(roundTrip(method, value, signature));
        };
    };
    const QMap<QString, Echo> echoes = {
        {"EchoAlarm", echo(Alarms::AlarmType(number))},
        {"EchoConnectorType", echo(EvseManagerTypes::ConnectorType(number))},
        {"EchoChargeState", echo(EvseManagerTypes::ChargeState(number))},
        {"EchoEnergyTransferMode", echo(SeccTypes::EnergyTransferMode(number))},
        {"EchoChargingProgress", echo(SeccTypes::ChargingProgress(number))},
        {"EchoV2GCommunicationState", echo(SeccTypes::V2GCommunicationState(number))},
        {"EchoCpStateMode", echo(CommonTypes::CpStateMode(number))},
        {"EchoEnergyMeterState", echo(EnergyMeterSessionTypes::EnergyMeterState(number))},
    };
    // Looking up an unknown name would give an empty function, and calling that throws instead of
    // failing the test with a message.
    QVERIFY(echoes.contains(method));
    QString signature;
    QCOMPARE(echoes[method](&signature), number);
    // An enumeration travels as a structure around one 32-bit integer, not as a bare integer.
    QCOMPARE(signature, QStringLiteral("(i)"));
}

void TestDBusRoundTrip::enumerationLists()
{
    using Alarms::AlarmType;
    QString signature;
    // The unassigned 39 stands between two known alarms: it must neither be dropped nor change the
    // order.
    const QList<AlarmType> alarms = {AlarmType::EichrechtError, AlarmType(39), AlarmType::Fuse};
    QCOMPARE(roundTrip(QStringLiteral("EchoAlarms"), alarms, &signature), alarms);
    QCOMPARE(signature, QStringLiteral("a(i)"));

    // An empty list keeps its element type, and reading it empties the target.
    const QDBusMessage reply =
        call(QStringLiteral("EchoAlarms"), QVariant::fromValue(QList<AlarmType>()));
    QCOMPARE(reply.signature(), QStringLiteral("a(i)"));
    // Two entries to begin with, since a reading operator that only appends would go unnoticed
    // with an empty target.
    QList<AlarmType> target = {AlarmType::Contactor, AlarmType::NoPp};
    // Read with the operator directly, because qdbus_cast would start from a fresh list of its
    // own.
    reply.arguments().constFirst().value<QDBusArgument>() >> target;
    QVERIFY(target.isEmpty());

    using SeccTypes::EnergyTransferMode;
    const QList<EnergyTransferMode> modes = {EnergyTransferMode::AC_Three_Phase,
                                             EnergyTransferMode::AC_Single_Phase};
    QCOMPARE(roundTrip(QStringLiteral("EchoEnergyTransferModes"), modes, &signature), modes);
    QCOMPARE(signature, QStringLiteral("a(i)"));
    QVERIFY(roundTrip(QStringLiteral("EchoEnergyTransferModes"), QList<EnergyTransferMode>(),
                      &signature)
                .isEmpty());
    QCOMPARE(signature, QStringLiteral("a(i)"));
}

void TestDBusRoundTrip::powerSchedules()
{
    const SeccTypes::PowerSchedules_t schedules = {
        {{"Start", 0u}, {"MaxChargePower", 11000.5}, {"Duration", 3600u}},
        {{"Start", 3600u}, {"MaxChargePower", 7400.0}}, // no "Duration": carried as it is
    };
    QString signature;
    const SeccTypes::PowerSchedules_t echoed =
        roundTrip(QStringLiteral("EchoPowerSchedules"), schedules, &signature);
    QCOMPARE(signature, QStringLiteral("aa{sv}"));
    QCOMPARE(echoed, schedules);
    // Comparing variants converts between number types, so the equality above would also accept a
    // signed 0 for the unsigned one. The type is checked separately, as a peer in another language
    // would see the difference.
    QCOMPARE(echoed.at(0).value("Start").metaType(), QMetaType::fromType<uint>());
    QCOMPARE(echoed.at(1).value("MaxChargePower").metaType(), QMetaType::fromType<double>());
    QVERIFY(!echoed.at(1).contains("Duration"));

    QVERIFY(
        roundTrip(QStringLiteral("EchoPowerSchedules"), SeccTypes::PowerSchedules_t(), &signature)
            .isEmpty());
    QCOMPARE(signature, QStringLiteral("aa{sv}"));
}

void TestDBusRoundTrip::chargingSchedules()
{
    SeccTypes::ChargingSchedules_t schedules;
    // Inserted as 3, 1, 2, so that an ascending order on the wire cannot come from the order of
    // insertion. Identifier 2 has no schedules and must still arrive.
    schedules.insert(3, {{{"Start", 0u}, {"MaxChargePower", 3680.0}}});
    schedules.insert(1, {{{"Start", 0u}, {"MaxChargePower", 22000.0}, {"Duration", 60u}}});
    schedules.insert(2, {});

    const QDBusMessage reply =
        call(QStringLiteral("EchoChargingSchedules"), QVariant::fromValue(schedules));
    QCOMPARE(reply.signature(), QStringLiteral("a{yaa{sv}}"));
    // Identifiers travel in ascending order.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    // Reading the entries one at a time keeps the order of the wire; reading into a map would sort
    // them and hide it.
    QList<quint8> order;
    // QDBusArgument is read from front to back: each begin needs its matching end, and the key has
    // to be taken before the value.
    argument.beginMap();
    while (!argument.atEnd()) {
        quint8 identifier = 0;
        SeccTypes::PowerSchedules_t list;
        argument.beginMapEntry();
        argument >> identifier >> list;
        argument.endMapEntry();
        order.append(identifier);
    }
    argument.endMap();
    QCOMPARE(order, (QList<quint8>{1, 2, 3}));

    // The whole value is compared on a fresh reply, as the first one has been read to its end.
    QCOMPARE(roundTrip(QStringLiteral("EchoChargingSchedules"), schedules), schedules);
}

void TestDBusRoundTrip::genericContainers()
{
    QString signature;
    // An empty key and a negative number are ordinary entries and must not be lost.
    const QMap<QString, int> textToInt = {{"L1", 16}, {"L2", -1}, {"", 0}};
    QCOMPARE(roundTrip(QStringLiteral("EchoTextToInt"), textToInt, &signature), textToInt);
    QCOMPARE(signature, QStringLiteral("a{si}"));

    const QMap<int, QString> intToText = {{-5, "minus"}, {7, ""}, {2147483647, "max"}};
    QCOMPARE(roundTrip(QStringLiteral("EchoIntToText"), intToText, &signature), intToText);
    QCOMPARE(signature, QStringLiteral("a{is}"));

    // 4294967295 is the largest unsigned 32-bit number; on a signed path it would turn into -1.
    const QList<QPair<unsigned int, unsigned int>> pairs = {{1, 2}, {4294967295u, 0}};
    QCOMPARE(roundTrip(QStringLiteral("EchoPairs"), pairs, &signature), pairs);
    QCOMPARE(signature, QStringLiteral("a(uu)"));
    QVERIFY(roundTrip(QStringLiteral("EchoPairs"), QList<QPair<unsigned int, unsigned int>>(),
                      &signature)
                .isEmpty());
    QCOMPARE(signature, QStringLiteral("a(uu)"));
}

void TestDBusRoundTrip::runningCost()
{
    RunningCost cost;
    cost.setActiveEnergyPrice("0.35");
    cost.setActiveFlatFee("1.00"); // empty hour price in between
    cost.setNextStartDate("2024-05-01T18:00:00Z");
    cost.setCurrency("EUR");
    QString signature;
    const RunningCost echoed = roundTrip(QStringLiteral("EchoRunningCost"), cost, &signature);
    // Nine texts told apart only by their position. A gap has to travel as an empty text, since
    // leaving it out would move each later field one place forward.
    QCOMPARE(signature, QStringLiteral("(sssssssss)"));
    QCOMPARE(echoed.activeEnergyPrice(), QStringLiteral("0.35"));
    // D-Bus has no null string. A text that was never set arrives empty, and Qt treats null and
    // empty as equal here.
    QCOMPARE(echoed.activeHourPrice(), QString());
    QCOMPARE(echoed.activeFlatFee(), QStringLiteral("1.00"));
    QCOMPARE(echoed.nextEnergyPrice(), QString());
    QCOMPARE(echoed.nextStartDate(), QStringLiteral("2024-05-01T18:00:00Z"));
    QCOMPARE(echoed.totalCost(), QString());
    QCOMPARE(echoed.currency(), QStringLiteral("EUR"));
    QVERIFY(echoed == cost);
}

namespace {
// Names of the change signals that reading the argument into the receiver emits.
QStringList readAndRecordSignals(const QDBusArgument& argument, RunningCost& receiver)
{
    // QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = receiver.metaObject();
    // methodOffset skips the inherited methods, which keeps signals of QObject such as destroyed
    // out of the result.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            spies.push_back(std::make_unique<QSignalSpy>(&receiver, meta->method(i)));
    }
    // The spies have to be connected before this read, as they only record what is emitted while
    // they exist.
    argument >> receiver;
    QStringList names;
    // The names come out in the order in which the signals are declared, not in which they were
    // emitted. A signal emitted twice is listed twice.
    for (const auto& spy : spies) {
        for (int i = 0; i < spy->count(); ++i)
            names.append(QString::fromLatin1(spy->signal()));
    }
    return names;
}
} // namespace

void TestDBusRoundTrip::runningCostSignalsOnlyChanges()
{
    RunningCost sent;
    sent.setActiveEnergyPrice("0.40");
    sent.setTotalCost("12.50");
    sent.setCurrency("EUR");

    // A long-lived receiver that already holds the same texts.
    RunningCost receiver(this);
    // Whatever this assignment emits is not recorded, because the spies are made only when the
    // reply is read.
    receiver = sent;
    QDBusMessage reply = call(QStringLiteral("EchoRunningCost"), QVariant::fromValue(sent));
    // The reply still holds undecoded data, so it can be read straight into the existing receiver;
    // a cast would make a new object that nobody watches.
    QCOMPARE(readAndRecordSignals(reply.arguments().constFirst().value<QDBusArgument>(), receiver),
             QStringList());

    sent.setCurrency("CHF");
    reply = call(QStringLiteral("EchoRunningCost"), QVariant::fromValue(sent));
    // All nine texts are sent again, but only the one that differs from what the receiver holds
    // may signal.
    QCOMPARE(readAndRecordSignals(reply.arguments().constFirst().value<QDBusArgument>(), receiver),
             QStringList{"currencyChanged()"});
    QCOMPARE(receiver.currency(), QStringLiteral("CHF"));
    QCOMPARE(receiver.totalCost(), QStringLiteral("12.50"));

    // Empty texts are valid and clear the receiver.
    reply = call(QStringLiteral("EchoRunningCost"), QVariant::fromValue(RunningCost()));
    // Three names and not nine: the six fields that were empty before stay silent.
    QCOMPARE(
        readAndRecordSignals(reply.arguments().constFirst().value<QDBusArgument>(), receiver),
        (QStringList{"activeEnergyPriceChanged()", "totalCostChanged()", "currencyChanged()"}));
    QVERIFY(receiver == RunningCost());
}

void TestDBusRoundTrip::finalCost()
{
    FinalCost cost;
    cost.setCost("7.35");
    cost.setQrCodeText("https://pay.example/abc"); // empty price text in between
    cost.setCurrency("EUR");
    QString signature;
    const FinalCost echoed = roundTrip(QStringLiteral("EchoFinalCost"), cost, &signature);
    // Position alone counts here too: the empty price text keeps the QR code text in third place.
    QCOMPARE(signature, QStringLiteral("(ssss)"));
    QCOMPARE(echoed.cost(), QStringLiteral("7.35"));
    QCOMPARE(echoed.priceText(), QString());
    QCOMPARE(echoed.qrCodeText(), QStringLiteral("https://pay.example/abc"));
    QCOMPARE(echoed.currency(), QStringLiteral("EUR"));
}

void TestDBusRoundTrip::sessionParameters()
{
    // The four assignments hold 1 to 4, so two of them swapped on the way would show.
    OcmfTypes::SessionParameters parameters;
    parameters.identificationType = 10;
    parameters.identificationLevel = -3;
    parameters.rfidAssignment = 1;
    parameters.ocppAssignment = 2;
    parameters.iso15118Assignment = 3;
    parameters.plmnAssignment = 4;
    parameters.cpIdentificationType = 1;
    // 250 characters is the longest tariff text that is accepted. The busctl test sends 251 and
    // gets an empty text back.
    QVERIFY(parameters.setTariffText(QString(250, QLatin1Char('t'))));
    QVERIFY(parameters.setIdentificationData("04A1B2C3D4E5F6"));
    QVERIFY(parameters.setCpIdentificationData("STATION-0001 1"));
    QVERIFY(parameters.setText(OcmfTypes::SessionParameters::CustomText2, "zwei"));

    const QVariantMap map = parameters.toVariantMap();
    QString signature;
    const QVariantMap echoed = roundTrip(QStringLiteral("EchoSessionParameters"), map, &signature);
    QCOMPARE(signature, QStringLiteral("a{sv}"));
    // Both maps come from toVariantMap, here before sending and in the peer after rebuilding, so
    // they have the same set of keys and can be compared as a whole.
    QCOMPARE(echoed, map);
    const auto rebuilt = OcmfTypes::SessionParameters::fromVariantMap(echoed);
    QCOMPARE(rebuilt->toVariantMap(), map);
}

void TestDBusRoundTrip::signaturesSeenByBusctl_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("signature");
    // One row for each slot of EchoPeer; a new slot needs its row here. The signatures read from
    // the outside in: a{yaa{sv}} is a map from a byte to a list of maps from text to variant.
    const QList<QPair<const char*, const char*>> methods = {
        {"EchoAlarm", "(i)"},
        {"EchoAlarms", "a(i)"},
        {"EchoConnectorType", "(i)"},
        {"EchoChargeState", "(i)"},
        {"EchoEnergyTransferMode", "(i)"},
        {"EchoEnergyTransferModes", "a(i)"},
        {"EchoPowerSchedules", "aa{sv}"},
        {"EchoChargingSchedules", "a{yaa{sv}}"},
        {"EchoChargingProgress", "(i)"},
        {"EchoV2GCommunicationState", "(i)"},
        {"EchoCpStateMode", "(i)"},
        {"EchoTextToInt", "a{si}"},
        {"EchoIntToText", "a{is}"},
        {"EchoPairs", "a(uu)"},
        {"EchoEnergyMeterState", "(i)"},
        {"EchoRunningCost", "(sssssssss)"},
        {"EchoFinalCost", "(ssss)"},
        {"EchoSessionParameters", "a{sv}"},
    };
    for (const auto& [method, signature] : methods)
        QTest::newRow(method) << method << signature;
}

void TestDBusRoundTrip::signaturesSeenByBusctl()
{
    QFETCH(QString, method);
    QFETCH(QString, signature);
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    // The peer describes its own slots here and no value is sent, so this checks what its type
    // registration tells other programs.
    const QString table =
        busctl({"introspect", EchoNames::Service, EchoNames::Path, EchoNames::Interface});
    // NAME TYPE SIGNATURE RESULT FLAGS
    QStringList columns;
    // busctl pads its columns with blanks. simplified() cuts each run to a single one, so a line
    // such as ".EchoAlarm method (i) (i) -" splits into its five fields.
    for (const QString& line : table.split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // The whole first field is compared, so EchoAlarm does not also pick the line of
        // EchoAlarms.
        if (fields.value(0) == QLatin1Char('.') + method)
            columns = fields;
    }
    // value() gives an empty text past the end, so a method missing from the table fails the
    // comparison instead of reading out of range.
    QCOMPARE(columns.value(1), QStringLiteral("method"));
    QCOMPARE(columns.value(2), signature);
    // The result has the signature of the argument, because an echo returns the type it takes.
    QCOMPARE(columns.value(3), signature);
}

void TestDBusRoundTrip::valuesFromBusctl_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reply");

    // The arguments are in busctl's notation: the signature, then the values one by one, with a
    // count before each array and the type before each variant. The reply uses the same notation
    // on one line, with texts in quotes.
    QTest::newRow("unassigned alarm") << "EchoAlarm" << QStringList{"(i)", "39"} << "(i) 39";
    QTest::newRow("negative charge state")
        << "EchoChargeState" << QStringList{"(i)", "-1"} << "(i) -1";
    QTest::newRow("meter state") << "EchoEnergyMeterState" << QStringList{"(i)", "6"} << "(i) 6";
    // The first 3 is the count, and 43, 2, 39 are the alarms. They return unsorted, unlike the
    // entries of a map.
    QTest::newRow("alarm list keeps order")
        << "EchoAlarms" << QStringList{"a(i)", "3", "43", "2", "39"} << "a(i) 3 43 2 39";
    QTest::newRow("empty alarm list") << "EchoAlarms" << QStringList{"a(i)", "0"} << "a(i) 0";
    // One schedule with two entries: Start as unsigned 0 and MaxChargePower as double 7400. The
    // reply lists MaxChargePower first because the map sorts its keys, and nothing is added for
    // the missing duration.
    QTest::newRow("schedule entry without duration")
        << "EchoPowerSchedules"
        << QStringList{"aa{sv}", "1", "2", "Start", "u", "0", "MaxChargePower", "d", "7400"}
        << R"(aa{sv} 1 2 "MaxChargePower" d 7400 "Start" u 0)";
    // Identifiers come back ascending; a repeated identifier keeps the later list.
    QTest::newRow("schedules by identifier")
        << "EchoChargingSchedules"
        << QStringList{"a{yaa{sv}}", "3",  "3", "0", "1", "1",     "1", "Start",
                       "u",          "10", "1", "1", "1", "Start", "u", "20"}
        << R"(a{yaa{sv}} 2 1 1 1 "Start" u 20 3 0)";
    // L2 is sent first and comes back second, sorted by key.
    QTest::newRow("text to int") << "EchoTextToInt"
                                 << QStringList{"a{si}", "2", "L2", "-1", "L1", "16"}
                                 << R"(a{si} 2 "L1" 16 "L2" -1)";
    // Integer keys sort by value, so -1 comes before 5.
    QTest::newRow("int to text") << "EchoIntToText"
                                 << QStringList{"a{is}", "2", "5", "x", "-1", "y"}
                                 << R"(a{is} 2 -1 "y" 5 "x")";
    QTest::newRow("unsigned pairs")
        << "EchoPairs" << QStringList{"a(uu)", "2", "1", "2", "4294967295", "0"}
        << "a(uu) 2 1 2 4294967295 0";
    // Empty arguments stand for the gaps; all nine have to be given, as the signature asks for
    // nine texts.
    QTest::newRow("running cost with gaps")
        << "EchoRunningCost"
        << QStringList{"(sssssssss)", "0.35", "", "1.00", "", "", "", "2024-05-01", "", "EUR"}
        << R"((sssssssss) "0.35" "" "1.00" "" "" "" "2024-05-01" "" "EUR")";
    QTest::newRow("final cost") << "EchoFinalCost" << QStringList{"(ssss)", "7.35", "", "QR", "EUR"}
                                << R"((ssss) "7.35" "" "QR" "EUR")";

    // A text number becomes the integer; a tariff text one over its limit is dropped.
    const QString expected = QStringLiteral(
        R"(a{sv} 14 "cp_identification_data" s "" "cp_identification_type" i 0 )"
        R"("custom_text_1" s "" "custom_text_2" s "" "custom_text_3" s "" )"
        R"("custom_text_long" s "" "identification_data" s "%1" )"
        R"("identification_level" i 0 "identification_type" i 0 "iso15118_assignment" i 0 )"
        R"("ocpp_assignment" i 0 "plmn_assignment" i 3 "rfid_assignment" i 0 )"
        R"("tariff_text" s "")");
    const QString identification(40, QLatin1Char('i'));
    // Three entries go in and fourteen come back, because the peer rebuilds the map and writes out
    // the missing ones as 0 or empty. plmn_assignment is sent as the text "3" and returns as
    // integer 3. The 251 characters of the tariff text are one too many, so it returns empty, but
    // the other two entries are still taken over. The 40 characters of identification data return
    // whole.
    QTest::newRow("session parameters from a foreign peer")
        << "EchoSessionParameters"
        << QStringList{"a{sv}",
                       "3",
                       "plmn_assignment",
                       "s",
                       "3",
                       "tariff_text",
                       "s",
                       QString(251, QLatin1Char('t')),
                       "identification_data",
                       "s",
                       identification}
        << expected.arg(identification);
}

void TestDBusRoundTrip::valuesFromBusctl()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(QString, reply);
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    // "--" so that negative numbers are not taken for options.
    const QString output = busctl(QStringList{"call", "--", EchoNames::Service, EchoNames::Path,
                                              EchoNames::Interface, method} +
                                  arguments);
    // Trimmed because busctl ends its output with a line break. A failed call gives an empty text,
    // which matches none of the expected replies.
    QCOMPARE(output.trimmed(), reply);
}

// Runs with a QCoreApplication and so needs no display.
QTEST_GUILESS_MAIN(TestDBusRoundTrip)
#include "tst_dbusroundtrip.moc"
