// The meter values the running station sends the strict central system of tests/centralsystem:
// the periodic values carry every measurand of MeterValuesSampledData that the outlet's meter
// provides (outlet 1 on a signing meter with power, current and voltage, outlet 2 on its control
// unit's meter without power), and a transaction resumed after a Hard reset has its
// Transaction.Begin value. The central system fails the test on any frame that breaks the schema.

#include "centralsystempeer.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {
constexpr int SigningMeterPort = 1;
// The id in each StartTransaction answer of a first transaction. The resumed one gets a different
// id, so that its values can be told from those of the transaction the reset ended.
constexpr int TransactionId = 11;
constexpr int ResumedTransactionId = 12;
// Limit for each single wait, not for a whole test.
constexpr int StepTimeoutMs = 20000;
const QString Tag = QStringLiteral("04A1B2C3");
// 123.4 W in the signing meter's power register (two registers, low word first, 0.1 W).
const QString MeterPower = QStringLiteral("0x28=1234,0x29=0");

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;
using SessionSteps::payloadOf;

// One sampled value as the central system got it.
struct Sampled {
    // 0 when the message names no transaction.
    int transactionId = 0;
    QString context;
    // "Voltage L1", "Energy.Active.Import.Register".
    QString measurand;
    // Empty when the station sent no unit: no default is filled in, so the unit check needs it
    // spelled out.
    QString unit;
    QString value;
};

// Flattens the MeterValues calls of one connector into single samples, in the order of arrival. A
// call may hold several meterValue entries, each with several sampledValue entries.
QList<Sampled> sampledValues(const QList<QJsonArray>& meterValuesCalls, int connector)
{
    QList<Sampled> found;
    for (const QJsonArray& call : meterValuesCalls) {
        const QJsonObject payload = payloadOf(call);
        if (payload.value("connectorId").toInt() != connector)
            continue;
        for (const QJsonValue& meterValue : payload.value("meterValue").toArray()) {
            for (const QJsonValue& each : meterValue.toObject().value("sampledValue").toArray()) {
                const QJsonObject object = each.toObject();
                // OCPP lets a station leave out measurand and context when they have their
                // default. The defaults are filled in here, so callers can compare names without
                // regard to which form was sent.
                QString measurand =
                    object.value("measurand").toString("Energy.Active.Import.Register");
                // The phase becomes part of the name: "Voltage" with phase "L1" gives "Voltage
                // L1", the form the expected lists use. A sample without a phase keeps the bare
                // name.
                if (object.contains("phase"))
                    measurand += QLatin1Char(' ') + object.value("phase").toString();
                found.append({payload.value("transactionId").toInt(),
                              object.value("context").toString("Sample.Periodic"), measurand,
                              object.value("unit").toString(), object.value("value").toString()});
            }
        }
    }
    return found;
}
} // namespace

// The programs are started once and shared by all rows, while the central system may be replaced
// within a test. Each row charges, checks what arrived after m_callMark and unplugs, so that the
// next row finds an idle outlet.
class TestOcppMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void periodicMeasurands_data();
    void periodicMeasurands();
    void resumedAfterHardReset_data();
    void resumedAfterHardReset();

private:
    void _setCp(int port, int state);
    QList<QJsonArray> _calls(const QString& action) const;
    // Also finds a call that has already arrived since the mark. Without accept, the action alone
    // decides; callers take an empty array as a failed wait.
    QJsonArray _waitForCall(const QString& action,
                            const std::function<bool(const QJsonObject&)>& accept = {});
    QJsonObject _call(const QString& action, const QJsonObject& payload);
    // A tag and a charging vehicle on the port: its StartTransaction.
    QJsonArray _charge(int port);
    void _unplug(int port);
    // The next transaction the central system numbers gets that id.
    bool _startCentralSystem(int port = 0, int transactionId = TransactionId);

    StationRun m_station;
    // Null between its reset and the next _startCentralSystem(). _calls(), _waitForCall() and
    // _call() dereference it, so none of them may run in that time.
    std::unique_ptr<CentralSystemPeer> m_peer;
    // Index into the current peer's stationCalls(): calls before it belong to earlier steps. It
    // has no meaning for another peer.
    int m_callMark = 0;
};

void TestOcppMeter::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    options.signingMeters = {SigningMeterPort};
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    // Set before the programs start, so the power register already holds its value when they first
    // read the meter.
    QVERIFY(succeeded(m_station.ocu().control().SetProperty(
        OcuSimNames::meterPath(SigningMeterPort), OcuSimNames::MeterInterface,
        QStringLiteral("Registers"), QDBusVariant(MeterPower))));
    // Started before the configuration is written, because vantrel.ini needs the URL, and with it
    // the port, of the running peer.
    QVERIFY(_startCentralSystem());
    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           m_peer->url(), QStringLiteral("CP-METER"),
                                           {{QStringLiteral("ocpp/MeterValueSampleInterval"), 2}}));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    // The boot message shows that the station is connected; only then can ChangeConfiguration be
    // sent to it.
    QVERIFY(
        !m_peer->waitForStationCall(QStringLiteral("BootNotification"), StepTimeoutMs).isEmpty());
    // Set as a central system sets it: one text with the names.
    const QJsonObject changed = _call(
        "ChangeConfiguration",
        {{"key", "MeterValuesSampledData"},
         {"value", "Energy.Active.Import.Register,Power.Active.Import,Current.Import,Voltage"}});
    QCOMPARE(changed.value("status").toString(), QStringLiteral("Accepted"));
}

// QVERIFY needs a function that returns void, so a failed start is logged here and returned as
// false for the caller to verify. A restart passes the former port, since the station's
// configuration still has the URL with it.
bool TestOcppMeter::_startCentralSystem(int port, int transactionId)
{
    m_peer = std::make_unique<CentralSystemPeer>();
    CentralSystemPeer::Options options;
    options.port = port;
    if (!m_peer->start(options)) {
        qWarning() << m_peer->error();
        return false;
    }
    // Answers are set on the peer object, so every new peer has to be given them again.
    SessionSteps::answerSessionCalls(*m_peer, 60, transactionId);
    m_peer->setAnswer(QStringLiteral("StopTransaction"),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    // A new peer has received nothing yet; a mark kept from the former one would hide its first
    // calls.
    m_callMark = 0;
    return true;
}

// Qt Test runs this before every data row. The new mark keeps _charge() from taking an earlier
// row's StartTransaction for its own.
void TestOcppMeter::init()
{
    m_callMark = int(m_peer->stationCalls().size());
    // A row with a resumed transaction can leave 12 as the answer. Back to 11, or the next row's
    // first transaction would already have the resumed id.
    m_peer->setAnswer(
        QStringLiteral("StartTransaction"),
        {{"transactionId", TransactionId}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
}

void TestOcppMeter::cleanupTestCase()
{
    // The peer is still there while the programs stop, so frames sent on the way down are
    // validated too. Its events must be read before it is destroyed.
    m_station.stopPrograms();
    QVERIFY(m_peer->events(QStringLiteral("strictValidationFailure")).isEmpty());
    m_peer.reset();
}

void TestOcppMeter::_setCp(int port, int state)
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), port, state));
}

QList<QJsonArray> TestOcppMeter::_calls(const QString& action) const
{
    return SessionSteps::callsSince(*m_peer, m_callMark, action);
}

QJsonArray TestOcppMeter::_waitForCall(const QString& action,
                                       const std::function<bool(const QJsonObject&)>& accept)
{
    return SessionSteps::waitForCallSince(*m_peer, m_callMark, action, accept, StepTimeoutMs);
}

QJsonObject TestOcppMeter::_call(const QString& action, const QJsonObject& payload)
{
    // An answer without a result gives an empty object: its status reads as an empty text, and the
    // caller's comparison with "Accepted" fails.
    return m_peer->waitForAnswer(m_peer->call(action, payload)).value("result").toObject();
}

// The tag comes first, then the pilot goes through B to C, then current is drawn. A failed tag or
// current step returns an empty array, which callers treat like a StartTransaction that never
// came.
QJsonArray TestOcppMeter::_charge(int port)
{
    if (!SessionSteps::presentTag(m_station.rfidd(), Tag))
        return {};
    _setCp(port, CpB);
    _setCp(port, CpC);
    if (!SessionSteps::setDrawnCurrent(m_station.ocu(), port, 10.0))
        return {};
    return _waitForCall(QStringLiteral("StartTransaction"), [port](const QJsonObject& payload) {
        return payload.value("connectorId").toInt() == port;
    });
}

void TestOcppMeter::_unplug(int port)
{
    _setCp(port, CpA);
    // Any StopTransaction since the mark satisfies this wait. A test with two transactions must
    // therefore move the mark past the first one's stop, as resumedAfterHardReset() does.
    QVERIFY(!_waitForCall(QStringLiteral("StopTransaction")).isEmpty());
}

void TestOcppMeter::periodicMeasurands_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    const QStringList phases = {"Current.Import L1", "Current.Import L2", "Current.Import L3",
                                "Voltage L1",        "Voltage L2",        "Voltage L3"};
    QTest::newRow("signing meter")
        << SigningMeterPort
        << QStringList{"Energy.Active.Import.Register", "Power.Active.Import"} + phases
        << QStringList{};
    // The control unit measures no power: that measurand is left out.
    QTest::newRow("control unit's meter")
        << 2 << QStringList{"Energy.Active.Import.Register"} + phases
        << QStringList{"Power.Active.Import"};
}

void TestOcppMeter::periodicMeasurands()
{
    QFETCH(int, port);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    QVERIFY(!_charge(port).isEmpty());
    QList<Sampled> periodic;
    // Each poll rebuilds the list from all calls since the mark, so no sample is counted twice. A
    // full set from the signing meter is 2 + 6 = 8 samples, from the control unit 1 + 6 = 7. The
    // count only ends the wait; the names are checked below.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            periodic.clear();
            for (const Sampled& value : sampledValues(_calls("MeterValues"), port))
                if (value.context == QLatin1String("Sample.Periodic"))
                    periodic << value;
            return periodic.size() >= expected.size();
        }(),
        StepTimeoutMs);
    QStringList seen;
    for (const Sampled& value : std::as_const(periodic)) {
        QCOMPARE(value.transactionId, TransactionId);
        if (!seen.contains(value.measurand))
            seen << value.measurand;
        // Matched by prefix, because the name may end in a phase: "Current.Import L2" must be in
        // A.
        const QString unit = value.measurand.startsWith("Energy")    ? QStringLiteral("Wh")
                             : value.measurand.startsWith("Power")   ? QStringLiteral("W")
                             : value.measurand.startsWith("Current") ? QStringLiteral("A")
                                                                     : QStringLiteral("V");
        QCOMPARE(value.unit, unit);
        // Register value 1234 in steps of 0.1 W has to arrive as the text "123.4", with neither
        // scale nor decimals lost.
        if (value.measurand == QLatin1String("Power.Active.Import"))
            QCOMPARE(value.value, QStringLiteral("123.4"));
    }
    qInfo("Periodic values: %s", qPrintable(seen.join(QStringLiteral(", "))));
    for (const QString& measurand : std::as_const(expected))
        QVERIFY2(seen.contains(measurand), qPrintable(seen.join(QStringLiteral(", "))));
    for (const QString& measurand : std::as_const(absent))
        QVERIFY2(!seen.contains(measurand), qPrintable(seen.join(QStringLiteral(", "))));
    _unplug(port);
}

void TestOcppMeter::resumedAfterHardReset_data()
{
    QTest::addColumn<bool>("centralSystemAway");
    QTest::newRow("central system there") << false;
    // The resumed session opens before the station has a link, so before its backend is built.
    QTest::newRow("central system away at the restart") << true;
}

// A Hard reset while charging, the station's programs stopped as the machine goes down and started
// again with the vehicle still plugged in: the session is resumed under the presented tag, and
// its new transaction has its Transaction.Begin value, which is its meterStart.
void TestOcppMeter::resumedAfterHardReset()
{
    QFETCH(bool, centralSystemAway);
    // Being constexpr, it can be used in the lambda below without a capture.
    constexpr int Port = 2;
    QVERIFY(!_charge(Port).isEmpty());
    QCOMPARE(_call("Reset", {{"type", "Hard"}}).value("status").toString(),
             QStringLiteral("Accepted"));
    const QJsonArray stop = _waitForCall(QStringLiteral("StopTransaction"));
    QVERIFY(!stop.isEmpty());
    QCOMPARE(payloadOf(stop).value("reason").toString(), QStringLiteral("HardReset"));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::received(m_station.sysManager(), QStringLiteral("ResetSystem")),
        StepTimeoutMs);
    // Otherwise the next row's wait for ResetSystem would be met at once by this row's entry.
    QVERIFY(succeeded(m_station.sysManager().control().ClearCalls()));

    // Read while the peer exists: the away case destroys it and needs the same port later.
    const int centralPort = m_peer->port();
    if (centralSystemAway) {
        // cleanupTestCase() sees only the last peer's events, so this one's are checked before it
        // goes.
        QVERIFY(m_peer->events(QStringLiteral("strictValidationFailure")).isEmpty());
        m_peer.reset();
    } else {
        // Past the StopTransaction of the reset, so the later waits for a start and a stop can
        // only find the resumed transaction's. The new answer has to be in place before the
        // programs start again.
        m_callMark = int(m_peer->stationCalls().size());
        m_peer->setAnswer(QStringLiteral("StartTransaction"),
                          {{"transactionId", ResumedTransactionId},
                           {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    }
    // The reboot stops the programs as the system does, the station controller first.
    m_station.stopPrograms();
    QString error;
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    // Waiting for Charging first makes sure that the session was resumed with no central system to
    // talk to. Only then does one return, on the old port and answering with id 12.
    if (centralSystemAway) {
        QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::reached(m_station.vantrel().errorLines(), Port,
                                                       QStringLiteral("Charging")),
                                 StepTimeoutMs);
        QVERIFY(_startCentralSystem(centralPort, ResumedTransactionId));
    }

    const QJsonArray resumed =
        _waitForCall(QStringLiteral("StartTransaction"), [](const QJsonObject& payload) {
            return payload.value("connectorId").toInt() == Port;
        });
    QVERIFY2(!resumed.isEmpty(),
             qPrintable(m_station.vantrel().errorLines().join('\n').right(4000)));
    // Nobody presents a tag after the restart, so it must come from the interrupted session.
    QCOMPARE(payloadOf(resumed).value("idTag").toString(), Tag);
    QList<Sampled> begin;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            begin.clear();
            for (const Sampled& value : sampledValues(_calls("MeterValues"), Port))
                if (value.context == QLatin1String("Transaction.Begin") &&
                    value.transactionId == ResumedTransactionId)
                    begin << value;
            return !begin.isEmpty();
        }(),
        StepTimeoutMs);
    // The trailing underscore avoids the C++ keyword.
    bool register_ = false;
    for (const Sampled& value : std::as_const(begin)) {
        if (value.measurand != QLatin1String("Energy.Active.Import.Register"))
            continue;
        register_ = true;
        // The sample is text and meterStart a number. A text that is no whole number converts to
        // 0.
        QCOMPARE(value.value.toInt(), payloadOf(resumed).value("meterStart").toInt());
    }
    // Without this, Begin values lacking the energy register would pass with nothing compared.
    QVERIFY(register_);
    _unplug(Port);
}

QTEST_GUILESS_MAIN(TestOcppMeter)
#include "tst_ocppmeter.moc"
