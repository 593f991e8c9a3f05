#include "energymetersession.h"

#include "busnames.h"
#include "idtoken.h"
#include "logpatterns.h"
#include "ocppfields.h"
#include "outletconnection.h"
#include "runningcostinfo.h"
#include "stationsetting.h"

#include <string>

namespace {
using EnergyMeterState = EnergyMeterSessionTypes::EnergyMeterState;
using Source = IdToken::AuthorizationSource;

// OCMF charge-point identification type: the charge box identity.
constexpr int CpIdentificationCbicd = 1;

// OCMF identification types and levels.
constexpr int IdTypeUndefined = 2;
constexpr int IdTypeIso14443 = 10;
constexpr int IdTypeIso15693 = 11;
constexpr int IdTypeEvccid = 21;
constexpr int IdTypeCentral2 = 62;
constexpr int IdLevelNone = 0;
constexpr int IdLevelHearsay = 1;
constexpr int IdLevelTrusted = 2;
constexpr int IdLevelUnknown = 9;

// OCMF OCPP identification flags.
enum OcppAssignment {
    OcppNone = 0,
    OcppRemoteStart = 1,
    OcppAuthorize = 2,
    OcppRemoteStartTls = 3,
    OcppAuthorizeTls = 4,
    OcppCache = 5,
    OcppWhitelist = 6,
};

QString identificationTypeName(int type)
{
    switch (type) {
    case 2:
        return QStringLiteral("UNDEFINED");
    case 60:
        return QStringLiteral("CENTRAL");
    case 61:
        return QStringLiteral("CENTRAL_1");
    case 62:
        return QStringLiteral("CENTRAL_2");
    default:
        return QString::number(type);
    }
}

QString ocppAssignmentName(int value)
{
    static const char* const Names[] = {"OCPP_NONE",      "OCPP_RS",       "OCPP_AUTH",
                                        "OCPP_RS_TLS",    "OCPP_AUTH_TLS", "OCPP_CACHE",
                                        "OCPP_WHITELIST", "OCPP_CERTIFIED"};
    if (value < 0 || value > 7)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(Names[value]);
}

// A tag is a personal identifier: info lines show its last four characters only.
QString maskedTag(const QString& tag)
{
    constexpr int Shown = 4;
    if (tag.size() <= Shown)
        return QString(tag.size(), QLatin1Char('*'));
    return QString(tag.size() - Shown, QLatin1Char('*')) + tag.right(Shown);
}

// The price text of the configured default price; empty when there is none.
QString defaultPriceText()
{
    return Ocpp::getDefaultPriceFromSettings().priceText;
}
} // namespace

EnergyMeterSession::EnergyMeterSession(uchar port, OutletConnection* connection, QObject* parent)
    : QObject(parent)
    , m_categoryName{}
    , m_category(copyString(m_categoryName, sizeof(m_categoryName),
                            "meter.session." + std::to_string(port)))
    , m_port(port)
    , m_sessionCapable(stationSetting(Setting::SignedMeterDataSignedMeterCapable).toBool())
    , m_connection(connection)
{
    qCInfo(m_category) << "EnergyMeterSession"
                       << "init, has session capable meter:"
                       << (m_sessionCapable ? "true" : "false");
    if (!m_sessionCapable || !m_connection)
        return;
    connect(m_connection, &OutletConnection::EnergyMeterSessionStateChanged, this,
            &EnergyMeterSession::_handleMeterStateChanged);
    connect(m_connection, &OutletConnection::OpenChargeMeterFileReady, this,
            &EnergyMeterSession::_handleOcmfFileReady);
}

bool EnergyMeterSession::setInfoFromToken(const IdToken& token)
{
    if (!m_sessionCapable)
        return false;
    if (!_reset())
        return false;
    if (token.isAdHocPayment() && !_setDefaultPriceString())
        return false;
    m_parameters->rfidAssignment = token.isRfid() ? 1 : 0;
    if (!_setIdentification(token))
        return false;

    switch (token.authorizationSource()) {
    case Source::CentralSystem:
        _setOcppAuthorize();
        return true;
    case Source::RemoteStart:
        _setOcppRemoteStart();
        return true;
    case Source::Cache:
        _setOcppCache();
        return true;
    case Source::LocalList:
        _setOcppWhitelist();
        return true;
    case Source::OpenTag:
        return true;
    case Source::OfflineUnknownId:
        _setOcppNone();
        return true;
    case Source::Unset:
        break;
    }
    qCWarning(m_category) << "setInfoFromToken"
                          << "OCMF: cannot set info from IdToken!";
    return false;
}

bool EnergyMeterSession::_reset()
{
    using P = OcmfTypes::SessionParameters;
    if (m_parameters) {
        qCDebug(m_category) << "_reset"
                            << "OCMF: Resetting to default parameters";
        const int cpType = m_parameters->cpIdentificationType;
        const QString cpText = m_parameters->text(P::CpIdentificationData);
        m_parameters.emplace();
        m_parameters->cpIdentificationType = cpType;
        m_parameters->setCpIdentificationData(cpText);
        _clearOcmfFile();
        return true;
    }

    qCDebug(m_category) << "_reset"
                        << "OCMF: Creating SessionParameters";
    qCInfo(m_category) << "_reset"
                       << "OCMF: Using Charging Point Identification Type (CT): 'CBICD'";
    m_parameters.emplace();
    m_parameters->cpIdentificationType = CpIdentificationCbicd;
    const QString cpText = stationSetting(Setting::ChargeBoxIdentity).toString() +
                           QLatin1Char(' ') + QString::number(m_port);
    if (!m_parameters->setCpIdentificationData(cpText)) {
        m_parameters.reset();
        qCCritical(m_category) << "_reset"
                               << "OCMF: Failed to set Charging Point Identification (CI) string:"
                               << cpText;
        return false;
    }
    qCInfo(m_category) << "_reset"
                       << "OCMF: Using Charging Point Identification (CI):" << cpText;
    // A record held from before the first token belongs to no session of this token.
    _clearOcmfFile();
    return true;
}

void EnergyMeterSession::_clearOcmfFile()
{
    if (!m_ocmfFile.isEmpty())
        qCDebug(m_category) << "_reset"
                            << "OCMF: clearing previous OCMF string...";
    m_ocmfFile.clear();
}

bool EnergyMeterSession::_setIdentification(const IdToken& token)
{
    const QString text = token.toString();
    if (!m_parameters->setIdentificationData(text)) {
        qCCritical(m_category) << "_setIdentification"
                               << "OCMF: Failed to set Identification (ID) string:"
                               << maskedTag(text);
        qCDebug(m_category) << "_setIdentification"
                            << "OCMF: refused Identification (ID) string:" << text;
        return false;
    }

    int type = IdTypeUndefined;
    int level = IdLevelUnknown;
    if (token.authorizationSource() == Source::RemoteStart) {
        type = IdTypeCentral2;
        level = IdLevelTrusted;
    } else if (token.authorizationSource() == Source::OpenTag) {
        level = IdLevelNone;
    } else if (token.type() == IdToken::Type::ISO14443) {
        type = IdTypeIso14443;
        level = IdLevelHearsay;
    } else if (token.type() == IdToken::Type::ISO15693) {
        type = IdTypeIso15693;
        level = IdLevelHearsay;
    } else if (token.type() == IdToken::Type::MacAddress) {
        type = IdTypeEvccid;
        level = IdLevelHearsay;
    }
    m_parameters->identificationType = type;
    m_parameters->identificationLevel = level;
    qCInfo(m_category) << "_setIdentification"
                       << "OCMF: Setting Identification (ID):" << maskedTag(text)
                       << "type:" << identificationTypeName(type);
    qCDebug(m_category) << "_setIdentification"
                        << "OCMF: Identification (ID):" << text;
    return true;
}

bool EnergyMeterSession::_setDefaultPriceString()
{
    const QString price = defaultPriceText();
    if (!m_parameters->setTariffText(price)) {
        qCCritical(m_category) << "_setDefaultPriceString"
                               << "OCMF: Failed to set TariffText string:" << price;
        return false;
    }
    qCInfo(m_category) << "_setDefaultPriceString"
                       << "OCMF: Setting TariffText string:" << price;
    return true;
}

void EnergyMeterSession::_setOcppAssignment(int value)
{
    qCInfo(m_category) << "_setOcppAssignment"
                       << "OCMF: setting OCPP type" << ocppAssignmentName(value);
    m_parameters->ocppAssignment = value;
}

void EnergyMeterSession::_setOcppRemoteStart()
{
    _setOcppAssignment(Ocpp::isSecureEndpoint() ? OcppRemoteStartTls : OcppRemoteStart);
}

void EnergyMeterSession::_setOcppAuthorize()
{
    _setOcppAssignment(Ocpp::isSecureEndpoint() ? OcppAuthorizeTls : OcppAuthorize);
}

void EnergyMeterSession::_setOcppCache()
{
    _setOcppAssignment(OcppCache);
}

void EnergyMeterSession::_setOcppWhitelist()
{
    _setOcppAssignment(OcppWhitelist);
}

void EnergyMeterSession::_setOcppNone()
{
    _setOcppAssignment(OcppNone);
}

bool EnergyMeterSession::start()
{
    if (!m_sessionCapable)
        return false;
    if (!m_parameters) {
        qCCritical(m_category) << "start"
                               << "Cannot start session, no OCMF session data present!";
        return false;
    }
    if (m_startPending)
        return true;
    m_startPending = true;
    qCDebug(m_category) << "start"
                        << "Starting session";
    if (m_connection)
        m_connection->StartEnergyMeterSession(m_port, m_parameters->toVariantMap());
    m_ocmfFile.clear();
    // A record announced before this session has started belongs to an earlier one; a meter
    // already in Started reports no start again.
    m_ocmfExpected = m_meterState == EnergyMeterState::Started;
    m_stopPending = false;
    return true;
}

bool EnergyMeterSession::stop()
{
    if (!m_sessionCapable)
        return false;
    m_startPending = false;
    if (m_stopPending)
        return true;
    m_stopPending = true;
    qCDebug(m_category) << "stop"
                        << "Stopping session";
    if (m_connection)
        m_connection->StopEnergyMeterSession(m_port);
    return true;
}

QString EnergyMeterSession::stateName(std::optional<EnergyMeterState> state)
{
    if (!state)
        return QStringLiteral("Unknown");
    switch (*state) {
    case EnergyMeterState::Ready:
        return QStringLiteral("Ready");
    case EnergyMeterState::Starting:
        return QStringLiteral("Starting");
    case EnergyMeterState::Started:
        return QStringLiteral("Started");
    case EnergyMeterState::Stopping:
        return QStringLiteral("Stopping");
    case EnergyMeterState::Stopped:
        return QStringLiteral("Stopped");
    case EnergyMeterState::Error:
        return QStringLiteral("Error");
    case EnergyMeterState::OcmfDataPending:
        return QStringLiteral("OcmfDataPending");
    case EnergyMeterState::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

void EnergyMeterSession::_handleMeterStateChanged(uchar port, EnergyMeterState state)
{
    if (port != m_port)
        return;
    if (m_meterState && *m_meterState == state)
        return;
    if (state == EnergyMeterState::Started) {
        m_startPending = false;
        m_ocmfExpected = true;
    } else if (state == EnergyMeterState::OcmfDataPending) {
        m_ocmfExpected = true;
    }
    qCInfo(m_category) << "_handleMeterStateChanged"
                       << "meter state changed:" << stateName(m_meterState) << "->"
                       << stateName(state);
    m_meterState = state;
}

void EnergyMeterSession::_handleOcmfFileReady(uchar port)
{
    if (port != m_port)
        return;
    if (!m_ocmfExpected) {
        qCWarning(m_category) << "_handleOcmfFileReady"
                              << "OCMF file is ready, ignoring as it is not expected!";
        return;
    }
    m_ocmfExpected = false;
    qCInfo(m_category) << "_handleOcmfFileReady"
                       << "OCMF file is ready, retrieving...";
    QString file = m_connection->GetOpenChargeMeterFile(m_port);
    // Acknowledging lets the meter drop its record, so only a record really received is
    // acknowledged; the next announcement tries again.
    if (file.isEmpty() || file == SlaveControllerReplies::NoOcmfFile) {
        m_ocmfExpected = true;
        qCWarning(m_category) << "_handleOcmfFileReady"
                              << "OCMF file could not be retrieved, not acknowledging";
        return;
    }
    m_ocmfFile = file;
    qCDebug(m_category) << "_handleOcmfFileReady"
                        << "got OCMF file of length" << m_ocmfFile.size();
    qCInfo(m_category) << "_handleOcmfFileReady"
                       << "Sending ACK for OCMF file retrieved.";
    m_connection->AcknowledgeOpenChargeMeterFileReceived(m_port);
}
