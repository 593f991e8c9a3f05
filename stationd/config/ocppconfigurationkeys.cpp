#include "ocppconfigurationkeys.h"

#include "backend.h"
#include "busnames.h"
#include "computedsettings.h"
#include "configurationmanager.h"
#include "logging.h"
#include "peercalls.h"
#include "secretsettings.h"
#include "settingsmigration.h"
#include "sysmanagercalls.h"

#include <QDBusReply>
#include <QTimer>

OcppConfigurationKeys::OcppConfigurationKeys(ConfigurationManager& manager,
                                             MeasurementManagerProxy& measurements,
                                             StationSource station)
    : m_manager(manager)
    , m_measurements(measurements)
    , m_station(station)
{}

QStringList OcppConfigurationKeys::unknownKeys(const QStringList& keys) const
{
    const bool sameRequest = keys == m_lastRequestedKeys;
    QStringList unknown;
    for (const QString& key : keys) {
        if (Setting::fromOcppKey(key) != Setting::Invalid)
            continue;
        if (sameRequest && m_answeredMeterKeys.contains(key))
            continue;
        unknown.append(key);
    }
    return unknown;
}

bool OcppConfigurationKeys::apply(Setting setting)
{
    const Setting::Type type = setting.type();
    if (type > Setting::Invalid) {
        qCCritical(lcConfig) << "_applySetting"
                             << "Unimplemented custom handling of " << setting.keyName();
        return false;
    }
    StationLink* station = m_station();
    const SettingValue current = m_manager.value(setting);
    bool converted = false;
    // The two settings that report a value which is no number.
    const auto applyNumber = [&](const char* name, void (StationLink::*apply)(int)) {
        const int number = current.toInt(&converted);
        if (!converted) {
            qCCritical(lcConfig) << name << "could not be applied:" << current.toString();
            return false;
        }
        if (station)
            (station->*apply)(number);
        return true;
    };

    switch (type) {
    // Read where they are used.
    case Setting::AllowOfflineTxForUnknownId:
    case Setting::AuthorizationKey:
    case Setting::AuthorizeRemoteTxRequests:
    case Setting::LocalAuthorizeOffline:
    case Setting::LocalPreAuthorize:
    case Setting::MaxEnergyOnInvalidId:
    case Setting::StopTransactionOnEVSideDisconnect:
    case Setting::StopTransactionOnInvalidId:
    case Setting::TransactionMessageAttempts:
    case Setting::TransactionMessageRetryInterval:
    case Setting::AllowOfflineTxWithoutId:
        return true;
    case Setting::ClockAlignedDataInterval:
        if (station)
            station->setClockAlignedDataInterval(current.toInt());
        return true;
    case Setting::ConnectionTimeOut: {
        const uint seconds = current.variant().toUInt(&converted);
        if (!converted)
            return false;
        if (station)
            station->setConnectionTimeOut(seconds);
        return true;
    }
    case Setting::HeartbeatInterval:
        return applyNumber("HeartbeatInterval", &StationLink::setHeartbeatInterval);
    case Setting::LightIntensity:
        return applyNumber("LightIntensity", &StationLink::setLightIntensity);
    case Setting::MeterValuesAlignedData:
    case Setting::MeterValuesSampledData:
        SettingsMigration::fixListSettings(m_manager);
        return true;
    case Setting::MeterValueSampleInterval:
        if (station)
            station->setMeterValueSampleInterval(current.toInt());
        return true;
    case Setting::MinimumStatusDuration:
        if (Backend* backend = station ? station->backend() : nullptr)
            backend->reSetMinimumStatusDuration();
        return true;
    case Setting::UnlockConnectorOnEVSideDisconnect:
        if (station)
            station->setUnlockConnectorOnEVSideDisconnect(current.toBool());
        return true;
    case Setting::AdhocWebPaymentsURLTemplate:
    case Setting::AdhocWebPaymentsRoamingEvseId1:
    case Setting::AdhocWebPaymentsRoamingEvseId2:
    case Setting::AdhocWebPaymentsChargingStationId:
    case Setting::AdhocWebPaymentsValidityTime:
    case Setting::AdhocWebPaymentsSharedSecret:
    case Setting::AdhocWebPaymentsLength:
        qCInfo(lcConfig) << "_applySetting"
                         << "Qr code parameter modified";
        if (station)
            station->reloadQrCodeParameters();
        return true;
    case Setting::Outlet1AuthMode:
    case Setting::Outlet2AuthMode:
    case Setting::RfidEnabled:
        QTimer::singleShot(ConfigurationManager::DelayedEffectMs, &m_manager,
                           &ConfigurationManager::applyRfidEnabled);
        return true;
    case Setting::LogLevel:
        // Without a context: the journal restarts even when the store is gone by then.
        QTimer::singleShot(ConfigurationManager::DelayedEffectMs,
                           [] { restartService(QStringLiteral("SystemdJournald")); });
        return true;
    case Setting::DevelopmentCoreDump:
        if (current.toBool())
            setupCoreDumps();
        else
            disableCoreDumps();
        return true;
    case Setting::Protocol:
    case Setting::TimeSource:
        SettingsMigration::fixListSettings(m_manager);
        return false;
    default:
        break;
    }
    return false;
}

bool OcppConfigurationKeys::isFiltered(Setting setting) const
{
    if (setting.keyName().startsWith(QStringLiteral("adhoc/")) ||
        setting.type() == Setting::MaxDisplayBrightness)
        return !m_manager.valueBool(Setting::HwFeaturesHasDisplay);
    switch (setting.type()) {
    case Setting::SignedMeterDataMeterPublicKey1:
    case Setting::SignedMeterDataMeterPublicKey2:
    case Setting::SignedMeterDataPublicKeyWithSignedMeterValue:
    case Setting::SignedMeterDataSampledDataSignReadings:
        return !m_manager.valueBool(Setting::SignedMeterDataSignedMeterCapable);
    case Setting::Iso15118AutoChargeEnabled:
        return !m_manager.getPlcCapable(1) && !m_manager.getPlcCapable(2);
    case Setting::Outlet1PlcModem:
    case Setting::Outlet1ChargeModePriority:
        return !m_manager.getPlcCapable(1);
    case Setting::Outlet2PlcModem:
    case Setting::Outlet2ChargeModePriority:
        return !m_manager.getPlcCapable(2);
    default:
        return false;
    }
}

KeyValue OcppConfigurationKeys::_makeKeyValue(const QString& name, Setting setting)
{
    KeyValue entry(name, QString(), setting.isReadOnly() ? 1 : 0);
    const SettingValue current = m_manager.value(setting);
    if (setting.valueKind() == Setting::BooleanKind)
        entry.setValue(current.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    else if (current.variant().typeId() == QMetaType::QStringList)
        entry.setValue(current.toStringList().join(QLatin1Char(',')));
    else
        entry.setValue(current.toString());
    return entry;
}

std::optional<KeyValue> OcppConfigurationKeys::_meterEnergyEntry(const QString& key,
                                                                 const QString& meter,
                                                                 const char* operation)
{
    PeerCalls::bind(m_measurements);
    const QDBusReply<double> reply = m_measurements.totalEnergy(meter);
    if (!reply.isValid()) {
        qCWarning(lcConfig) << operation << "Invalid qdbus reply: " << reply.error();
        return std::nullopt;
    }
    const std::optional<qint64> wattHours = ComputedSettings::wattHoursOf(reply.value());
    if (!wattHours) {
        qCWarning(lcConfig) << operation << "Meter reading out of range:" << meter;
        return std::nullopt;
    }
    return KeyValue(key, QString::number(*wattHours), 1);
}

QList<KeyValue> OcppConfigurationKeys::getAll()
{
    static constexpr char Operation[] = "ocppGetConfigurationWithNoKeys";
    QList<KeyValue> entries;
    for (const Setting& setting : Setting::all()) {
        const QString name = setting.ocppKey();
        if (setting.isDeprecated()) {
            qCDebug(lcConfig) << Operation << "Skipping deprecated parameter:" << name;
        } else if (isSecretValue(setting)) {
            qCDebug(lcConfig) << Operation << "Skipping writeonly parameter:" << name;
        } else if (isFiltered(setting)) {
            qCDebug(lcConfig) << Operation << "skipping filtered parameter:" << name;
        } else {
            entries.append(_makeKeyValue(name, setting));
        }
    }
    for (const QString& meter : m_manager.modbusMeters()) {
        if (const std::optional<KeyValue> energy = _meterEnergyEntry(meter, meter, Operation))
            entries.append(*energy);
        PeerCalls::bind(m_measurements);
        const QDBusReply<double> rate = m_measurements.getErrorRate(meter);
        if (!rate.isValid()) {
            qCWarning(lcConfig) << Operation << "Invalid qdbus reply: " << rate.error();
            continue;
        }
        entries.append(KeyValue(meter + QStringLiteral("/error_rate"),
                                QString::number(rate.value(), 'g', 6), 1));
    }
    return entries;
}

QList<KeyValue> OcppConfigurationKeys::get(const QStringList& keys)
{
    static constexpr char Operation[] = "ocppGetConfiguration";
    if (keys.isEmpty())
        return getAll();

    m_lastRequestedKeys = keys;
    m_answeredMeterKeys.clear();
    QList<KeyValue> entries;
    for (const QString& name : keys) {
        // Only meter names are asked of the outlet daemon; a question that fails leaves the
        // name to the settings.
        if (name.startsWith(QStringLiteral("modbus"), Qt::CaseInsensitive)) {
            const QString meter = name.toLower();
            PeerCalls::bind(m_measurements);
            QDBusPendingReply<bool> exists = m_measurements.meterExists(meter);
            if (!PeerCalls::await(exists, BusNames::SlaveController)) {
                qCWarning(lcConfig) << Operation << "Invalid qdbus reply: " << exists.error();
            } else if (exists.value()) {
                if (const std::optional<KeyValue> energy =
                        _meterEnergyEntry(name, meter, Operation)) {
                    entries.append(*energy);
                    m_answeredMeterKeys.insert(name);
                    continue;
                }
            }
        }
        const Setting setting(Setting::fromOcppKey(name));
        if (isSecretValue(setting)) {
            qCDebug(lcConfig) << Operation << "Skipping writeonly parameter:" << name;
        } else if (!setting.isKey()) {
            qCCritical(lcConfig) << Operation << "Unknown key:" << name;
        } else if (isFiltered(setting)) {
            qCCritical(lcConfig) << Operation << "trying to read a filtered parameter:" << name;
        } else {
            entries.append(_makeKeyValue(name, setting));
        }
    }
    return entries;
}

int OcppConfigurationKeys::change(const QString& key, const QString& value)
{
    const Setting setting(Setting::fromOcppKey(key));
    if (!setting.isKey())
        return ConfigurationManager::NotSupported;
    if (isFiltered(setting) || setting.isReadOnly())
        return ConfigurationManager::Rejected;
    if (!m_manager.setValue(setting, value))
        return ConfigurationManager::Rejected;
    return apply(setting) ? ConfigurationManager::Accepted : ConfigurationManager::RebootRequired;
}
