#include "busnames.h"
#include "energymetersession.h"
#include "idtoken.h"
#include "messagelog.h"
#include "outletconnection.h"
#include "standin.h"
#include "stationconfig.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QTest>

#include <memory>

using EnergyMeterSessionTypes::EnergyMeterState;
using Source = IdToken::AuthorizationSource;
using P = OcmfTypes::SessionParameters;

// Test data columns keep their values in a QVariant; this lets an IdToken go into one and come out
// again through QFETCH.
Q_DECLARE_METATYPE(IdToken)

namespace {
const QString NodeManager = QStringLiteral("com.orvex.slavecontroller.nodemanager.");
const QString OutletPresets = QStringLiteral("org.vantrel.sim.Outlet");
const QString Identity = QStringLiteral("CB-0042");

QString nm(const QString& call)
{
    return NodeManager + call;
}

IdToken token(const QString& id, IdToken::Type type, Source source)
{
    IdToken result(id, type);
    result.setAuthorizationSource(source);
    return result;
}
} // namespace

// The signed-metering session against the outlet daemon's stand-in: the parameters it builds,
// what it asks of the daemon, and how it follows the meter's reports.
class TestEnergyMeterSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void identification_data();
    void identification();
    void tagIsMaskedAtInfoLevel();
    void chargePointIdentity_data();
    void chargePointIdentity();
    void newTokenResetsParameters();
    void startAndStopAreSentOnce();
    void stateReports();
    void signedRecordRetrieval();
    void recordThatCannotBeRetrievedIsNotAcknowledged();
    void withoutSignedMetering();

private:
    QStringList _calls();
    bool _preset(const QString& name, const QVariant& value);
    bool _emit(const QString& signal, const QVariantList& arguments);
    void _report(EnergyMeterState state);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_standIn;
    std::unique_ptr<StationConfig> m_config;
    std::unique_ptr<OutletConnection> m_connection;
    std::unique_ptr<EnergyMeterSession> m_session;
};

void TestEnergyMeterSession::initTestCase()
{
    QVERIFY(m_bus.start());
    m_standIn =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_standIn->start(), qPrintable(m_standIn->errorOutput()));
    m_connection = std::make_unique<OutletConnection>();
    QVERIFY(m_connection->isValid());
}

// The capability is set before the session is built, because the session takes it in its
// constructor and a later change doesn't reach it. The endpoint may still change, as it is looked
// up when a token arrives. The calls are cleared last, so a test starts from an empty record.
void TestEnergyMeterSession::init()
{
    m_config = std::make_unique<StationConfig>();
    QVERIFY(m_config->set(Setting::SignedMeterDataSignedMeterCapable, true));
    QVERIFY(m_config->set(Setting::ChargeBoxIdentity, Identity));
    QVERIFY(m_config->set(Setting::Endpoint, QStringLiteral("ws://cs.example/ocpp")));
    m_session = std::make_unique<EnergyMeterSession>(1, m_connection.get());
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));
}

// The session goes before the settings it reads; init() builds both again.
void TestEnergyMeterSession::cleanup()
{
    m_session.reset();
    m_config.reset();
}

QStringList TestEnergyMeterSession::_calls()
{
    QDBusPendingReply<QStringList> reply = m_standIn->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

bool TestEnergyMeterSession::_preset(const QString& name, const QVariant& value)
{
    return succeeded(m_standIn->control().SetProperty(SlaveControllerPaths::NodeManager,
                                                      OutletPresets, name, QDBusVariant(value)));
}

bool TestEnergyMeterSession::_emit(const QString& signal, const QVariantList& arguments)
{
    return succeeded(m_standIn->control().EmitSignal(SlaveControllerPaths::NodeManager,
                                                     SlaveControllerInterfaces::NodeManager, signal,
                                                     arguments));
}

// Reports a state for port 1 and waits until m_session holds it, so the caller can rely on the
// state afterwards. A failed check returns from this helper alone: the test is marked as failed,
// but the calling function runs on.
void TestEnergyMeterSession::_report(EnergyMeterState state)
{
    QVERIFY(_emit(QStringLiteral("EnergyMeterSessionStateChanged"),
                  {QStringLiteral("1"), QString::number(int(state))}));
    QTRY_COMPARE(m_session->meterState(), std::optional<EnergyMeterState>(state));
}

// The expected numbers come from three inputs. The token's type decides rfid, 1 for the two ISO
// kinds and 0 for the others here. The origin decides ocpp, and for a remote start or the central
// system the endpoint's scheme does too: 1 becomes 3 and 2 becomes 4 with wss. The type column
// follows the token (10, 11, 21) unless the origin overrides it, as a remote start does with 62.
void TestEnergyMeterSession::identification_data()
{
    QTest::addColumn<IdToken>("tag");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("rfid");
    QTest::addColumn<int>("ocpp");
    QTest::addColumn<QString>("tariff");

    using T = IdToken::Type;
    const QString tls = QStringLiteral("wss://cs.example/ocpp");
    const QString plain = QStringLiteral("ws://cs.example/ocpp");
    QTest::newRow("remote start over TLS") << token("04A1B2C3", T::ISO14443, Source::RemoteStart)
                                           << tls << true << 62 << 2 << 1 << 3 << QString();
    QTest::newRow("remote start") << token("04A1B2C3", T::ISO14443, Source::RemoteStart) << plain
                                  << true << 62 << 2 << 1 << 1 << QString();
    QTest::newRow("central system over TLS")
        << token("04A1B2C3", T::ISO14443, Source::CentralSystem) << tls << true << 10 << 1 << 1 << 4
        << QString();
    QTest::newRow("central system") << token("04A1B2C3", T::ISO14443, Source::CentralSystem)
                                    << plain << true << 10 << 1 << 1 << 2 << QString();
    // The scheme plays no part for the cache: startAndStopAreSentOnce() gets the same 5 with a ws
    // endpoint.
    QTest::newRow("cache") << token("04A1B2C3", T::ISO14443, Source::Cache) << tls << true << 10
                           << 1 << 1 << 5 << QString();
    QTest::newRow("local list") << token("E0040150", T::ISO15693, Source::LocalList) << plain
                                << true << 11 << 1 << 1 << 6 << QString();
    // The origin outranks the token's type: the same ISO14443 tag that gives type 10 and level 1
    // from the cache gives 2 and 0 here.
    QTest::newRow("open tag") << token("04A1B2C3", T::ISO14443, Source::OpenTag) << plain << true
                              << 2 << 0 << 1 << 0 << QString();
    QTest::newRow("unknown tag offline") << token("04A1B2C3", T::ISO14443, Source::OfflineUnknownId)
                                         << plain << true << 10 << 1 << 1 << 0 << QString();
    QTest::newRow("vehicle") << token("0A1B2C3D4E5F", T::MacAddress, Source::CentralSystem) << plain
                             << true << 21 << 1 << 0 << 2 << QString();
    QTest::newRow("ad-hoc payment carries the price")
        << token("PAY123", T::AdHocPayment, Source::RemoteStart) << plain << true << 62 << 2 << 0
        << 1 << "0.39 EUR/kWh";
    QTest::newRow("other type") << token("XYZ", T::Unknown, Source::CentralSystem) << plain << true
                                << 2 << 9 << 0 << 2 << QString();
    // The identification is set before the origin turns out to have no assignment.
    QTest::newRow("origin not set") << token("04A1B2C3", T::ISO14443, Source::Unset) << plain
                                    << false << 10 << 1 << 1 << 0 << QString();
}

void TestEnergyMeterSession::identification()
{
    QFETCH(IdToken, tag);
    QFETCH(QString, endpoint);
    QFETCH(bool, accepted);
    // Replaces the endpoint from init() although the session already exists, which works because
    // the session reads it with the token.
    QVERIFY(m_config->set(Setting::Endpoint, endpoint));
    // Set for each row, while just the ad-hoc payment expects the text; the other rows show that
    // the price stays out of their parameters.
    QVERIFY(m_config->set(Setting::AdhocDefaultPrice,
                          QStringLiteral(R"({"priceText": "0.39 EUR/kWh"})")));

    MessageLog log;
    QCOMPARE(m_session->setInfoFromToken(tag), accepted);
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("OCMF: cannot set info from IdToken!")),
             !accepted);

    const std::optional<P>& parameters = m_session->parameters();
    // Also holds for the refused row: an origin without an assignment leaves the parameters in
    // place, so the comparisons below apply to it too.
    QVERIFY(parameters);
    QTEST(parameters->identificationType, "type");
    QTEST(parameters->identificationLevel, "level");
    QTEST(parameters->rfidAssignment, "rfid");
    QTEST(parameters->ocppAssignment, "ocpp");
    QTEST(parameters->text(P::TariffText), "tariff");
    QCOMPARE(parameters->text(P::IdentificationData), tag.toString());
    QCOMPARE(parameters->cpIdentificationType, 1);
    QCOMPARE(parameters->text(P::CpIdentificationData), Identity + QStringLiteral(" 1"));
    QCOMPARE(parameters->iso15118Assignment, 0);
    QCOMPARE(parameters->plmnAssignment, 0);
}

void TestEnergyMeterSession::tagIsMaskedAtInfoLevel()
{
    const QString tag = QStringLiteral("04A1B2C35678");
    MessageLog log;
    QVERIFY(m_session->setInfoFromToken(token(tag, IdToken::Type::ISO14443, Source::Cache)));
    // The last four characters stay readable and the rest become stars: the tag has 12 characters,
    // so 8 stars and 5678.
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("OCMF: Setting Identification (ID): "
                                                   "\"********5678\" type: \"10\"")));
    // The full tag may appear at debug level, which is why the loop below leaves debug entries
    // out.
    QVERIFY(log.contains(QtDebugMsg, tag));
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.type != QtDebugMsg)
            QVERIFY2(!entry.text.contains(tag), qPrintable(entry.text));
    }

    // A refused tag is masked as well.
    MessageLog refused;
    // Has 37 + 4 = 41 characters and is refused as too long; the masked form keeps the length,
    // with 37 stars before 9876.
    const QString tooLong = QString(37, QLatin1Char('A')) + QStringLiteral("9876");
    QVERIFY(!m_session->setInfoFromToken(token(tooLong, IdToken::Type::Unknown, Source::Cache)));
    QVERIFY(refused.contains(QtCriticalMsg,
                             QStringLiteral("OCMF: Failed to set Identification (ID) string: \"") +
                                 QString(37, QLatin1Char('*')) + QStringLiteral("9876\"")));
    for (const MessageLog::Entry& entry : refused.entries()) {
        if (entry.type != QtDebugMsg)
            QVERIFY2(!entry.text.contains(tooLong), qPrintable(entry.text));
    }
}

void TestEnergyMeterSession::chargePointIdentity_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    // With the blank and the port the identification has two characters more.
    QTest::newRow("38 characters fit") << 38 << true;
    QTest::newRow("39 characters do not") << 39 << false;
}

void TestEnergyMeterSession::chargePointIdentity()
{
    QFETCH(int, length);
    QFETCH(bool, accepted);
    const QString identity(length, QLatin1Char('C'));
    // The session was built before this change and still uses the new identity, because it reads
    // the identity with its first token. Later tokens keep what was read then, as
    // newTokenResetsParameters() shows.
    QVERIFY(m_config->set(Setting::ChargeBoxIdentity, identity));

    MessageLog log;
    const IdToken tag = token("04A1B2C3", IdToken::Type::ISO14443, Source::Cache);
    QCOMPARE(m_session->setInfoFromToken(tag), accepted);
    QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("OCMF: Failed to set Charging Point "
                                                        "Identification (CI) string:")),
             !accepted);
    // This refusal leaves no parameters at all, unlike a token whose origin isn't set. With 39
    // characters the blank and the port make 41, one more than fits.
    QCOMPARE(bool(m_session->parameters()), accepted);
    if (accepted) {
        QCOMPARE(m_session->parameters()->text(P::CpIdentificationData),
                 identity + QStringLiteral(" 1"));
        return;
    }
    // Without parameters there is nothing to start.
    QVERIFY(!m_session->start());
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("Cannot start session, no OCMF session data present!")));
    // start() turns the request down by itself, so the daemon hears nothing of it.
    QVERIFY(_calls().isEmpty());
}

void TestEnergyMeterSession::newTokenResetsParameters()
{
    QVERIFY(m_config->set(Setting::AdhocDefaultPrice, QStringLiteral(R"({"priceText": "free"})")));
    QVERIFY(m_session->setInfoFromToken(
        token("PAY1", IdToken::Type::AdHocPayment, Source::RemoteStart)));
    QCOMPARE(m_session->parameters()->text(P::TariffText), QStringLiteral("free"));

    // The charge point's identification stays; a changed identity shows from the next station
    // start on.
    QVERIFY(m_config->set(Setting::ChargeBoxIdentity, QStringLiteral("OTHER")));
    // The price is still in the settings, so an empty tariff text shows that the parameters were
    // built anew for this token and not just overwritten where it has values.
    QVERIFY(m_session->setInfoFromToken(token("E0040150", IdToken::Type::ISO15693, Source::Cache)));
    const P& parameters = *m_session->parameters();
    QCOMPARE(parameters.text(P::TariffText), QString());
    QCOMPARE(parameters.identificationType, 11);
    QCOMPARE(parameters.ocppAssignment, 5);
    QCOMPARE(parameters.text(P::CpIdentificationData), Identity + QStringLiteral(" 1"));
}

void TestEnergyMeterSession::startAndStopAreSentOnce()
{
    QVERIFY(m_session->setInfoFromToken(token("04A1B2C3", IdToken::Type::ISO14443, Source::Cache)));
    QVERIFY(m_session->start());
    // A repeated start returns true but sends nothing while the first is still unanswered, hence
    // the single call below.
    QVERIFY(m_session->start());
    QStringList calls = _calls();
    QCOMPARE(calls.size(), 1);
    QVERIFY2(calls.first().startsWith(nm("StartEnergyMeterSession(1, {")), qPrintable(calls[0]));
    QVERIFY2(calls.first().contains(QStringLiteral(R"("cp_identification_data": "CB-0042 1")")),
             qPrintable(calls[0]));
    // The quote before the key matters: without it the text would match the end of
    // "cp_identification_data" as well.
    QVERIFY(calls.first().contains(QStringLiteral(R"("identification_data": "04A1B2C3")")));
    QVERIFY(calls.first().contains(QStringLiteral(R"("ocpp_assignment": 5)")));

    // Once the meter has started, a start is a new request.
    _report(EnergyMeterState::Started);
    QVERIFY(m_session->start());
    QCOMPARE(_calls().filter(QStringLiteral("StartEnergyMeterSession")).size(), 2);

    QVERIFY(succeeded(m_standIn->control().ClearCalls()));
    QVERIFY(m_session->stop());
    // Reports success like the first stop but sends no second call.
    QVERIFY(m_session->stop());
    QCOMPARE(_calls(), QStringList{nm("StopEnergyMeterSession(1)")});
    // A start in between clears the guard.
    QVERIFY(m_session->start());
    QVERIFY(m_session->stop());
    // Filters by name, so the count doesn't depend on whether the start in between was sent as
    // well.
    QCOMPARE(_calls().filter(QStringLiteral("StopEnergyMeterSession")).size(), 2);
}

void TestEnergyMeterSession::stateReports()
{
    QCOMPARE(EnergyMeterSession::stateName(std::nullopt), QStringLiteral("Unknown"));
    QCOMPARE(EnergyMeterSession::stateName(EnergyMeterState::OcmfDataPending),
             QStringLiteral("OcmfDataPending"));
    // A number outside the enum must still give a name, as the state arrives from the daemon as a
    // plain number.
    QCOMPARE(EnergyMeterSession::stateName(EnergyMeterState(42)), QStringLiteral("Unknown"));

    MessageLog log;
    _report(EnergyMeterState::Ready);
    _report(EnergyMeterState::Starting);
    // Another port's report is not this session's.
    QVERIFY(_emit(QStringLiteral("EnergyMeterSessionStateChanged"),
                  {QStringLiteral("2"), QStringLiteral("5")}));
    // The same state again logs nothing; the ping after it shows the report has arrived.
    QVERIFY(_emit(QStringLiteral("EnergyMeterSessionStateChanged"),
                  {QStringLiteral("1"), QStringLiteral("1")}));
    // D-Bus keeps the order of signals from one sender, so once Error is in, the two signals
    // before it have been handled. Five signals thus lead to three logged changes.
    _report(EnergyMeterState::Error);

    QStringList changes;
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.text.contains(QStringLiteral("meter state changed:"))) {
            // Keeps what follows "changed: ", for example "Unknown" -> "Ready" with its quotes.
            changes << entry.text.section(QStringLiteral("changed: "), 1);
            QCOMPARE(entry.category, QStringLiteral("meter.session.1"));
        }
    }
    const QStringList expected{R"("Unknown" -> "Ready")", R"("Ready" -> "Starting")",
                               R"("Starting" -> "Error")"};
    QCOMPARE(changes, expected);
}

void TestEnergyMeterSession::signedRecordRetrieval()
{
    const QString record = QStringLiteral(R"(OCMF|{"FV":"1.0","RD":[{"TX":"E"}]}|{"SD":"30"})");
    // Has to be in place before the announcement, because the session fetches the record as soon
    // as it accepts one.
    QVERIFY(_preset(QStringLiteral("OpenChargeMeterFile1"), record));
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));

    // Not expected before the meter has started or reported its record pending.
    MessageLog log;
    QVERIFY(_emit(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
    // Waiting for the warning comes first: an empty list of calls proves something only once the
    // signal has been handled.
    QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("ignoring as it is not expected!")));
    QVERIFY(_calls().isEmpty());

    _report(EnergyMeterState::Stopped);
    // The state that makes the session accept an announcement. The one for port 2 that follows
    // must not lead to a fetch, so the list further down holds a single retrieval, for port 1.
    _report(EnergyMeterState::OcmfDataPending);
    QVERIFY(_emit(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("2")}));
    QVERIFY(_emit(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
    QTRY_COMPARE(m_session->ocmfFile(), record);
    // The acknowledgement must come after the retrieval, and the comparison covers that order. The
    // extra parentheses keep the macro from splitting its argument at the comma inside the braces.
    QTRY_COMPARE(_calls(), (QStringList{nm("GetOpenChargeMeterFile(1)"),
                                        nm("AcknowledgeOpenChargeMeterFileReceived(1)")}));

    // Once retrieved, a second announcement is ignored.
    MessageLog second;
    QVERIFY(_emit(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
    // Looks in a new log, since the first one already holds the same warning and would pass at
    // once.
    QTRY_VERIFY(second.contains(QtWarningMsg, QStringLiteral("ignoring as it is not expected!")));
    QCOMPARE(_calls().size(), 2);

    // The next session starts without the old record.
    QVERIFY(m_session->setInfoFromToken(token("04A1B2C3", IdToken::Type::ISO14443, Source::Cache)));
    // Setting the token drops the old record, so it can't be taken for the new session's.
    QVERIFY(m_session->ocmfFile().isEmpty());
}

void TestEnergyMeterSession::recordThatCannotBeRetrievedIsNotAcknowledged()
{
    // The daemon's answer when its meter holds no record.
    QVERIFY(_preset(QStringLiteral("OpenChargeMeterFile1"), SlaveControllerReplies::NoOcmfFile));
    _report(EnergyMeterState::OcmfDataPending);
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));

    MessageLog log;
    QVERIFY(_emit(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
    // The reply for "no record" is a text like a real record, so the session has to recognise it.
    // After the warning the calls show a retrieval without an acknowledgement, and the reply isn't
    // kept as the file.
    QTRY_VERIFY(log.contains(QtWarningMsg, QStringLiteral("OCMF file could not be retrieved")));
    QCOMPARE(_calls(), QStringList{nm("GetOpenChargeMeterFile(1)")});
    QVERIFY(m_session->ocmfFile().isEmpty());

    // The next announcement tries again.
    QVERIFY(_preset(QStringLiteral("OpenChargeMeterFile1"), QStringLiteral("OCMF|{}|{}")));
    // No new state report is needed: after the failed attempt the session still expects a record.
    QVERIFY(_emit(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
    QTRY_COMPARE(m_session->ocmfFile(), QStringLiteral("OCMF|{}|{}"));
    QVERIFY(_calls().contains(nm("AcknowledgeOpenChargeMeterFileReceived(1)")));
}

void TestEnergyMeterSession::withoutSignedMetering()
{
    QVERIFY(m_config->set(Setting::SignedMeterDataSignedMeterCapable, false));
    MessageLog log;
    // Built after the capability was switched off, while m_session was built before and stays
    // capable. Both are on port 1 and share the connection.
    EnergyMeterSession session(1, m_connection.get());
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("init, has session capable meter: false")));
    // Without the capability the token is refused before parameters are made, and start() and
    // stop() fail instead of reporting success for something that wasn't sent.
    QVERIFY(!session.setInfoFromToken(token("04A1B2C3", IdToken::Type::ISO14443, Source::Cache)));
    QVERIFY(!session.start());
    QVERIFY(!session.stop());
    QVERIFY(!session.parameters());

    // It follows no report; the capable session beside it shows the report has arrived.
    _report(EnergyMeterState::Started);
    QVERIFY(!session.meterState());
    // Covers the refused start and stop above as well: neither reached the daemon.
    QVERIFY(_calls().isEmpty());
}

// Gives the tests an event loop without a GUI, which the D-Bus signals need to be delivered. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEnergyMeterSession)
#include "tst_energymetersession.moc"
