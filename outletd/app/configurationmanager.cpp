/*
 * Opens the two INI files and the environment map once in the constructor, then answers lookups
 * from them. value() picks the source by the setting's storage, and the per-outlet getters go
 * through it with a key built from the port. Virtual settings are worked out in
 * _readVirtualSetting() instead of being looked up under one key. An INI file that fails turns on
 * PTS mode, but lookups go on working with defaults. The meter lists and the firmware version are
 * not kept here; helpers fetch them on each call.
 */
#include "configurationmanager.h"

#include "firmwareenvironmentutil.h"
#include "knutil.h"
#include "outletlogging.h"
#include "outletpaths.h"
#include "settingranges.h"

#include <QDebug>
#include <QFileInfo>
#include <QSettings>

namespace {

// An outlet's rating goes to its control unit and bounds every current it offers: a stored
// rating the station controller would refuse (0, "never set", included) is never used; the
// default rating is.
bool takesStoredValue(Setting setting, const QVariant& value)
{
    if (setting.type() != Setting::Outlet1Fuse && setting.type() != Setting::Outlet2Fuse)
        return true;
    return SettingRanges::outletFuseRating(value.toString()).has_value();
}

// A missing file (null settings), a missing key and a refused outlet rating all end in the
// setting's default, so callers cannot tell these cases apart. Only the refused rating leaves a
// warning in the log.
SettingValue fileValue(const QSettings* settings, Setting setting)
{
    const QString key = setting.keyName();
    if (!settings || !settings->contains(key))
        return SettingValue(setting.defaultValue());
    const QVariant value = settings->value(key);
    if (!takesStoredValue(setting, value)) {
        qCWarning(lcConfig) << "The stored value of" << key << "is not valid:" << value.toString()
                            << "using the default";
        return SettingValue(setting.defaultValue());
    }
    return SettingValue(value);
}

} // namespace

ConfigurationManager::ConfigurationManager(QObject* parent)
    : QObject(parent)
{
    // Both results are taken before they are combined: a && of the two calls would skip
    // vantrel.ini, and leave m_station null, whenever platform.ini fails.
    const bool platformRead = _readPlatformIni();
    const bool stationRead = _readVantrelIni();
    // An empty map does not count as a failure here, since only the two INI files decide about PTS
    // mode.
    m_environment = FirmwareEnvironmentUtil::environmentMap();
    if (platformRead && stationRead) {
        qCDebug(lcConfig) << "Configuration read successfully";
    } else {
        qCCritical(lcConfig) << "!!! Could not read configuration, setting unit in PTS mode";
        m_ptsMode = true;
    }
    // Comes last because value() looks in the sources filled above.
    m_utcOffset = valueInt(Setting::UtcOffset);
}

bool ConfigurationManager::_readPlatformIni()
{
    bool ok = false;
    m_platform = _openIni("VT_PLATFORMINI", OutletPaths::platformIni(), "_readPlatformIni",
                          "Using hard-coded platform.ini path:", &ok);
    return ok;
}

bool ConfigurationManager::_readVantrelIni()
{
    bool ok = false;
    m_station = _openIni("VT_VANTRELCONFIG", OutletPaths::vantrelIni(), "_readVantrelIni",
                         "Using hard-coded vantrel.ini path:", &ok);
    return ok;
}

// The path comes from the environment variable, or from the fallback when that is unset or empty.
// ok is written only when the file exists, so callers must start it as false. The returned object
// is a child of this manager and needs no delete.
QSettings* ConfigurationManager::_openIni(const char* variable, const QString& fallback,
                                          const char* operation, const char* fallbackWarning,
                                          bool* ok)
{
    QString path = qEnvironmentVariable(variable);
    if (path.isEmpty()) {
        path = fallback;
        qCWarning(lcConfig) << operation << fallbackWarning << path;
    }
    const QFileInfo file(path);
    // QSettings takes a missing file for an empty one and reports no error, so existence is tested
    // first.
    if (!file.exists())
        return nullptr;
    // Returned even when ok turns out false: null means no file, while an unreadable one still
    // gives an object whose absent keys read as defaults.
    auto* settings = new QSettings(path, QSettings::IniFormat, this);
    *ok = file.isFile() && file.isReadable() && settings->status() == QSettings::NoError;
    return settings;
}

SettingValue ConfigurationManager::value(Setting setting) const
{
    switch (setting.storage()) {
    case Setting::Main:
        return fileValue(m_station, setting);
    case Setting::Platform:
        return fileValue(m_platform, setting);
    case Setting::EnvironmentMap: {
        // An entry with an empty value still counts as found and hides the default.
        const auto entry = m_environment.constFind(setting.keyName());
        if (entry != m_environment.constEnd())
            return SettingValue(*entry);
        return SettingValue(setting.defaultValue());
    }
    case Setting::Virtual:
        return _readVirtualSetting(setting);
    }
    return {};
}

SettingValue ConfigurationManager::_readVirtualSetting(Setting setting) const
{
    if (setting.storage() != Setting::Virtual) {
        qCCritical(lcConfig) << "Incorrect usage!";
        return {};
    }
    switch (setting.type()) {
    case Setting::GetConfigurationMaxKeys:
        return SettingValue(Setting::count());
    case Setting::SupportedFeatureProfiles:
        return SettingValue(QStringLiteral("Core, FirmwareManagement, LocalAuthListManagement, "
                                           "Reservation, SmartCharging, RemoteTrigger"));
    case Setting::ChargingStationVendor:
    // The environment map wins over platform.ini: for the vendor, key "vendor" is tried first,
    // then "system/vendor", then the text N/A.
    case Setting::ChargingStationModel: {
        const bool vendor = setting.type() == Setting::ChargingStationVendor;
        const QLatin1String mapKey(vendor ? "vendor" : "model");
        if (m_environment.contains(mapKey))
            return SettingValue(m_environment.value(mapKey));
        const QLatin1String platformKey(vendor ? "system/vendor" : "system/model");
        if (m_platform && m_platform->contains(platformKey))
            return SettingValue(m_platform->value(platformKey).toString());
        return SettingValue(QStringLiteral("N/A"));
    }
    case Setting::ChargingStationModelVersion:
        if (m_environment.contains(QLatin1String("modelversion")))
            return SettingValue(m_environment.value(QLatin1String("modelversion")));
        return SettingValue(QStringLiteral("N/A"));
    case Setting::FirmwareVersion:
        return SettingValue(FirmwareEnvironmentUtil::firmwareVersion());
    case Setting::HeartbeatInterval:
    case Setting::ModemFirmware:
        qWarning() << "SettingValue ConfigurationManager::_readVirtualSetting(Setting) const"
                   << "Unimplemented code.";
        return {};
    default:
        qCCritical(lcConfig) << "Unhandled parameter!" << setting.keyName()
                             << setting.defaultValue().toString() << int(setting.type());
        return {};
    }
}

SettingValue ConfigurationManager::_outletValue(int port, const char* name) const
{
    // Port 2 with "evse_id" gives the key "outlet/2/evse_id".
    const QString key = QStringLiteral("outlet/%1/%2").arg(port).arg(QLatin1String(name));
    return value(Setting::fromKey(key));
}

bool ConfigurationManager::plcCapable(int port) const
{
    return _outletValue(port, "plc_capable").toBool();
}

QString ConfigurationManager::plcModem(int port) const
{
    return _outletValue(port, "plc_modem").toString();
}

QString ConfigurationManager::chargeModePriority(int port) const
{
    return _outletValue(port, "charge_mode_priority").toString();
}

QString ConfigurationManager::evseId(int port) const
{
    return _outletValue(port, "evse_id").toString();
}

QList<RequiredModbusMeter> ConfigurationManager::requiredModbusMeters() const
{
    // The check comes first so that kirnet.ini is not parsed on stations that do not run full
    // balancing.
    if (!KnUtil::isKirnetEnabled(*this))
        return {};
    QList<RequiredModbusMeter> meters;
    for (const ModbusPath& path : KnUtil::requiredFeedbackMeters())
        meters.append({path, EnergyMeterType::ModbusMeter});
    qCDebug(lcConfig) << "requiredModbusMeters" << meters.size()
                      << "required feedback modbus meters";
    return meters;
}

QStringList ConfigurationManager::requiredTCPModbusMeters() const
{
    if (!KnUtil::isKirnetEnabled(*this))
        return {};
    const QStringList meters = KnUtil::requiredTCPFeedbackMeters();
    if (!meters.isEmpty()) {
        qCDebug(lcConfig) << "requiredTCPModbusMeters" << meters.size()
                          << "required feedback modbus TCP meters";
    }
    return meters;
}
