/*
 * Answers settings that have no stored value by working them out at each read. read() picks a
 * source by setting type: the default value, another setting through the manager, the station
 * link, a meter or the modem over D-Bus, or the platform identity in the store. The helpers turn a
 * missing station, an unlisted meter or a failed reply into an empty or neutral value rather than
 * an error. Nothing is cached, so two reads may differ, and reading a listed meter costs more than
 * one bus call.
 */
#include "computedsettings.h"

#include "busnames.h"
#include "comorvexsysmanagermodeminterface.h"
#include "configurationmanager.h"
#include "dbusmanager.h"
#include "knutil.h"
#include "logging.h"
#include "peercalls.h"
#include "phaselist.h"
#include "platformenvironment.h"
#include "settingsstore.h"
#include "sysmanagercalls.h"

#include <QDBusReply>

#include <cmath>
#include <limits>

namespace {
// Meter identifiers of the outlet daemon: the site's home meter and the outlets' meters.
const QString HomeMeter = QStringLiteral("modbus/1/222");
const QString Outlet1Meter = QStringLiteral("modbus/2/1");
const QString Outlet2Meter = QStringLiteral("modbus/2/2");
} // namespace

// Keeps references, so the manager, the store and the proxy must outlive this object. The station
// is asked for again at each use, because it may not exist yet or may have been replaced.
ComputedSettings::ComputedSettings(const ConfigurationManager& manager, const SettingsStore& store,
                                   MeasurementManagerProxy& measurements, StationSource station)
    : m_manager(manager)
    , m_store(store)
    , m_measurements(measurements)
    , m_station(station)
{}

std::optional<qint64> ComputedSettings::wattHoursOf(double kiloWattHours)
{
    const double wattHours = std::trunc(kiloWattHours * 1000.0);
    // NaN and infinity fail the first test; the bound stays below the qint64 maximum of about
    // 9.22e18, so the cast is defined. 1.2345 kWh gives 1234.
    if (!std::isfinite(wattHours) || std::abs(wattHours) >= 9.0e18)
        return std::nullopt;
    return qint64(wattHours);
}

SettingValue ComputedSettings::read(Setting setting) const
{
    // May be null: the station cases below fall back to the default or to their helper's neutral
    // value.
    StationLink* station = m_station();
    switch (setting.type()) {
    case Setting::ChargeProfileMaxStackLevel:
    case Setting::ChargingScheduleAllowedChargingRateUnit:
    case Setting::ChargingScheduleMaxPeriods:
    case Setting::LocalAuthListMaxLength:
    case Setting::ReserveConnectorZeroSupported:
    case Setting::ResetRetries:
    case Setting::SendLocalListMaxLength:
    case Setting::StopTxnAlignedData:
    case Setting::StopTxnAlignedDataMaxLength:
    case Setting::StopTxnSampledData:
    case Setting::StopTxnSampledDataMaxLength:
    case Setting::SupportedFeatureProfiles:
    case Setting::SupportedFileTransferProtocols:
        return SettingValue(setting.defaultValue());
    case Setting::ConnectorPhaseRotation:
        return SettingValue(_readConnectorPhaseRotation());
    case Setting::HeartbeatInterval:
        return station ? SettingValue(station->heartbeatInterval())
                       : SettingValue(setting.defaultValue());
    case Setting::GetConfigurationMaxKeys:
        // Taken from the end of the key range, so it follows the list of settings.
        return SettingValue(int(Setting::KeyRangeEnd));
    case Setting::MaxChargingProfilesInstalled:
        // With 2 outlets and a stack level of 10 this gives 2 * 10 * 2 = 40. The stack level is
        // itself a computed setting, so the manager comes back into read() for it.
        return SettingValue(m_manager.valueInt(Setting::OutletSize) *
                            m_manager.valueInt(Setting::ChargeProfileMaxStackLevel) * 2);
    case Setting::CustomizationCtrlSupported:
        return SettingValue(_readCustomizationCtrlSupported());
    case Setting::IsLocalController:
        return SettingValue(KnUtil::isKirnetEnabled());
    case Setting::SignedMeterDataMeterPublicKey1:
        return SettingValue(_readMeterPublicKey(1));
    case Setting::SignedMeterDataMeterPublicKey2:
        return SettingValue(_readMeterPublicKey(2));
    case Setting::ConnectedKNCIdentity: {
        // An empty optional covers both a missing station and one that names no controller.
        const std::optional<QString> identity =
            station ? station->connectedControllerIdentity() : std::nullopt;
        return identity ? SettingValue(*identity) : SettingValue(setting.defaultValue());
    }
    case Setting::KnHomeMeterCurrent:
        return SettingValue(_readMeterCurrent(HomeMeter));
    case Setting::KnHomeMeterSerialNo:
        return SettingValue(_readMeterSerial(HomeMeter));
    case Setting::KnHomeMeterTotalEnergy:
        return SettingValue(_readMeterTotalEnergy(HomeMeter));
    case Setting::Outlet1ContactorCycleCount:
        return SettingValue(_readContactorCycleCount(1));
    case Setting::Outlet1MeterSerialNo:
        return SettingValue(_readMeterSerial(Outlet1Meter));
    case Setting::Outlet1MeterTotalEnergy:
        return SettingValue(_readMeterTotalEnergy(Outlet1Meter));
    case Setting::Outlet2ContactorCycleCount:
        return SettingValue(_readContactorCycleCount(2));
    case Setting::Outlet2MeterSerialNo:
        return SettingValue(_readMeterSerial(Outlet2Meter));
    case Setting::Outlet2MeterTotalEnergy:
        return SettingValue(_readMeterTotalEnergy(Outlet2Meter));
    case Setting::PhaseSequence:
        return SettingValue(_readPhaseSequence());
    case Setting::ModemFirmware:
        return SettingValue(_readModemFirmware());
    case Setting::ChargingStationModel:
        return SettingValue(_readModel());
    case Setting::ChargingStationModelVersion:
        return SettingValue(_readModelVersion());
    case Setting::ChargingStationVendor:
        return SettingValue(_readVendor());
    case Setting::FirmwareVersion:
        return SettingValue(readVersionFile());
    default:
        break;
    }
    return SettingValue();
}

bool ComputedSettings::write(Setting setting, const QVariant& value)
{
    if (setting.type() != Setting::HeartbeatInterval)
        return false;
    StationLink* station = m_station();
    if (!station) {
        qCWarning(lcConfig) << "_writeVirtualSetting"
                            << "No station for the heartbeat interval";
        return false;
    }
    // ConfigurationManager::setValue() validates before it calls write(), so the value is
    // converted here without a further check.
    station->setHeartbeatInterval(value.toInt());
    return true;
}

QStringList ComputedSettings::modbusMeters() const
{
    PeerCalls::bind(m_measurements);
    // Every meter query asks for the list first, so a hung daemon costs one time-out here.
    QDBusPendingReply<QStringList> reply = m_measurements.meterList();
    // The empty list makes the contains() test of the meter helpers fail, so they send no further
    // call to the daemon.
    if (!PeerCalls::await(reply, BusNames::SlaveController)) {
        qCWarning(lcConfig) << "modbusMeters"
                            << "Invalid qdbus reply: " << reply.error();
        return {};
    }
    return reply.value();
}

QString ComputedSettings::_readMeterSerial(const QString& meter) const
{
    // A meter that is not listed ends here, before QDBusReply would wait for an answer about it.
    if (!modbusMeters().contains(meter))
        return {};
    const QDBusReply<QString> reply = m_measurements.info(meter);
    if (!reply.isValid()) {
        qCWarning(lcConfig) << "_readMeterSerial"
                            << "Invalid qdbus reply: " << reply.error();
        return {};
    }
    // The serial is what follows the one colon: "type:12345" gives "12345". No colon, or more than
    // one, gives an empty text.
    const QStringList parts = reply.value().split(QLatin1Char(':'));
    return parts.size() == 2 ? parts.at(1) : QString();
}

QString ComputedSettings::_readMeterTotalEnergy(const QString& meter) const
{
    if (!modbusMeters().contains(meter))
        return {};
    const QDBusReply<double> reply = m_measurements.totalEnergy(meter);
    if (!reply.isValid())
        return {};
    // A reading beyond the int range or no number at all is no reading.
    const std::optional<qint64> wattHours = wattHoursOf(reply.value());
    // 12.5 kWh gives "12500"; the upper limit is 2147483647 Wh, and a negative reading also gives
    // an empty text.
    if (!wattHours || *wattHours < 0 || *wattHours > std::numeric_limits<int>::max())
        return {};
    return QString::number(*wattHours);
}

// Joins the phase currents and one unit: 10, 9.5 and 10 give "10 9.5 10 A". A phase without a
// valid reply adds nothing, and an unlisted meter gives an empty text.
QString ComputedSettings::_readMeterCurrent(const QString& meter) const
{
    if (!modbusMeters().contains(meter))
        return {};
    QString text;
    for (int phase = 1; phase <= 3; ++phase) {
        const QDBusReply<double> reply = m_measurements.current(meter, phase);
        if (!reply.isValid()) {
            qCWarning(lcConfig) << "_readMeterCurrent"
                                << "Invalid qdbus reply: " << reply.error();
            continue;
        }
        // Six significant digits: 6.1234567 becomes 6.12346.
        text += QString::number(reply.value(), 'g', 6) + QLatin1Char(' ');
    }
    return text + QLatin1Char('A');
}

QString ComputedSettings::_readModel() const
{
    return m_store.platformIdentity(QStringLiteral("model"), QStringLiteral("system/model"));
}

QString ComputedSettings::_readModelVersion() const
{
    return m_store.platformIdentity(QStringLiteral("modelversion"), QString());
}

QString ComputedSettings::_readVendor() const
{
    return m_store.platformIdentity(QStringLiteral("vendor"), QStringLiteral("system/vendor"));
}

// Empty when there is no station or it has no key for this port; the two are not told apart.
QString ComputedSettings::_readMeterPublicKey(int port) const
{
    StationLink* station = m_station();
    const std::optional<QString> key = station ? station->meterPublicKey(port) : std::nullopt;
    return key.value_or(QString());
}

QString ComputedSettings::_readContactorCycleCount(int port) const
{
    StationLink* station = m_station();
    const std::optional<QList<int>> counts =
        station ? station->contactorCycleCounts(port) : std::nullopt;
    // No station or no counts reads the same as two zero counters.
    if (!counts)
        return QStringLiteral("0,0");
    // value() fills a missing entry with 0, so a list that holds just 7 gives "7,0".
    return QString::number(counts->value(0, 0)) + QLatin1Char(',') +
           QString::number(counts->value(1, 0));
}

QStringList ComputedSettings::_readPhaseSequence() const
{
    StationLink* station = m_station();
    QStringList sequence;
    // No station means no outlets, so the loop, which uses the pointer unchecked, does not run.
    const int outlets = station ? station->outletCount() : 0;
    for (int port = 1; port <= outlets; ++port) {
        QString direction;
        // Codes other than 1 and 2 read as Inapplicable; port 2 with code 1 gives "2.Clockwise".
        switch (station->phaseSequence(port)) {
        case 1:
            direction = QStringLiteral("Clockwise");
            break;
        case 2:
            direction = QStringLiteral("CounterClockwise");
            break;
        default:
            direction = QStringLiteral("Inapplicable");
            break;
        }
        sequence.append(QString::number(port) + QLatin1Char('.') + direction);
    }
    return sequence;
}

// Builds an entry for the station as port 0 and one for each outlet, separated by commas. The
// rotations build on each other: the station's is applied to phases 1, 2, 3, then the outlet's
// EVSE rotation, then its connector rotation.
QString ComputedSettings::_readConnectorPhaseRotation() const
{
    const PhaseRotation stationRotation = m_manager.value(Setting::PhaseRotation).toPhaseRotation();
    QString text = QStringLiteral("0.") + phaseRotationToString(stationRotation);
    PhaseList stationPhases{1, 2, 3};
    applyPhaseRotation(stationPhases, stationRotation);
    const int outlets = m_manager.valueInt(Setting::OutletSize);
    for (int port = 1; port <= outlets; ++port) {
        const bool first = port == 1;
        // A fresh copy for each port, so that one outlet's rotations do not carry over to the
        // next.
        PhaseList phases = stationPhases;
        // A port other than 1 uses the settings of outlet 2.
        applyPhaseRotation(phases, m_manager
                                       .value(first ? Setting::Outlet1EvsePhaseRotation
                                                    : Setting::Outlet2EvsePhaseRotation)
                                       .toPhaseRotation());
        applyPhaseRotation(phases, m_manager
                                       .value(first ? Setting::Outlet1ConnectorPhaseRotation
                                                    : Setting::Outlet2ConnectorPhaseRotation)
                                       .toPhaseRotation());
        text += QLatin1Char(',') + QString::number(port) + QLatin1Char('.') + phaseLetters(phases);
    }
    return text;
}

QString ComputedSettings::_readCustomizationCtrlSupported() const
{
    QString text = Setting::defaultValue(Setting::CustomizationCtrlSupported).toString();
    // IsLocalController is computed too, so this question comes back through read().
    if (m_manager.valueBool(Setting::IsLocalController))
        text += QStringLiteral(",com.orvex.knclientstatus");
    return text;
}

QString ComputedSettings::_readModemFirmware() const
{
    const QVariant version =
        readSysManagerProperty(DBusManager::instance().modem(), QStringLiteral("FirmwareVersion"));
    // An invalid version gives an empty text, as the other text helpers do when they have no
    // answer.
    return version.isValid() ? version.toString() : QString();
}
