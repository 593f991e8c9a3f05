#include "settingsmigration.h"

#include "configurationmanager.h"
#include "logging.h"
#include "propertyhelper.h"
#include "secretsettings.h"
#include "settingsstore.h"

#include <QRegularExpression>
#include <QSettings>

namespace {
QStringList& ownBackendHostList()
{
    static QStringList hosts{QStringLiteral("ocpp.orvex.example"),
                             QStringLiteral("central.orvex.example")};
    return hosts;
}

const QRegularExpression& listSeparator()
{
    static const QRegularExpression separator(QStringLiteral(",\\s*"));
    return separator;
}

QStringList splitSingleItem(QStringList items)
{
    if (items.size() != 1)
        return items;
    QStringList parts = items.first().split(listSeparator());
    for (QString& part : parts)
        part = part.trimmed();
    return parts;
}
} // namespace

SettingsMigration::SettingsMigration(ConfigurationManager& manager, SettingsStore& store,
                                     PropertyHelper* announcer)
    : m_manager(manager)
    , m_store(store)
    , m_announcer(announcer)
{}

QStringList SettingsMigration::ownBackendHosts()
{
    return ownBackendHostList();
}

void SettingsMigration::setOwnBackendHosts(const QStringList& fragments)
{
    ownBackendHostList() = fragments;
}

void SettingsMigration::fixListSettings(ConfigurationManager& manager, const SettingsStore* store)
{
    static constexpr Setting::Type ListSettings[] = {
        Setting::CustomizationCtrlEnabled,
        Setting::MeterValuesSampledData,
        Setting::MeterValuesAlignedData,
        Setting::TimeSource,
        Setting::Availability,
        Setting::Protocol,
    };
    for (const Setting::Type type : ListSettings) {
        // The manager reads a list setting as its entries already; only the file shows a list
        // that sits there as one text.
        const QStringList items = store && store->stored(type).isValid()
                                      ? store->stored(type).toStringList()
                                      : manager.value(type).toStringList();
        if (items.size() == 1)
            manager.setValue(type, splitSingleItem(items));
    }
}

// --- Migration of older main files ---

bool SettingsMigration::_holdsOldLayout() const
{
    for (const Setting& setting : Setting::all()) {
        if (setting.storage() == Setting::Main && setting.isDeprecated() &&
            m_store.mainHolds(setting.keyName()))
            return true;
    }
    return false;
}

void SettingsMigration::run()
{
    QSettings& file = *m_store.mainSettings();
    const auto present = [&file](Setting::Type type) {
        return file.contains(Setting::keyName(type));
    };
    QVariantMap changed;
    const auto migrate = [this, &changed](Setting::Type type, const QVariant& newValue) {
        changed.insert(Setting::keyName(type), newValue);
        m_manager.setValue(type, newValue);
    };

    // Rule 1: the maker's own central systems understand the extensions.
    if (!present(Setting::CustomizationCtrlEnabled)) {
        const QString endpoint = m_manager.valueString(Setting::Endpoint);
        for (const QString& host : ownBackendHosts()) {
            if (host.isEmpty() || !endpoint.contains(host))
                continue;
            qCInfo(lcConfig) << "_manageDeprecatedSettings"
                             << "Backfilling CustomizationCtrlEnabled as it looks like a Orvex "
                                "backend";
            m_manager.setValue(Setting::CustomizationCtrlEnabled,
                               QStringLiteral("se.halvern.extendedauth"));
            break;
        }
    }

    // Rule 2: measurands that are no longer offered. Read as stored: the old names do not
    // validate any more, so a validated read would only ever see the default.
    for (const Setting::Type type :
         {Setting::MeterValuesAlignedData, Setting::MeterValuesSampledData}) {
        const QString key = Setting::keyName(type);
        QStringList measurands =
            splitSingleItem(file.contains(key) ? file.value(key).toStringList()
                                               : m_manager.value(type).toStringList());
        bool listChanged = false;
        for (const char* phase : {"Current.Import.L1", "Current.Import.L2", "Current.Import.L3"}) {
            const QString name = QString::fromLatin1(phase);
            if (measurands.contains(name)) {
                measurands.removeAll(name);
                measurands.append(QStringLiteral("Current.Import"));
                listChanged = true;
            }
        }
        const QString offered = QStringLiteral("Power.Offered");
        if (!measurands.isEmpty() && measurands.contains(offered)) {
            measurands.removeAll(offered);
            listChanged = true;
        }
        if (listChanged) {
            measurands.removeDuplicates();
            m_manager.setValue(type, measurands);
        }
    }

    // Rule 3: home automation moved out of the development keys.
    if (!present(Setting::AutomationMqttEnabled)) {
        if (m_manager.valueBool(Setting::DevelopmentHaEnabled))
            m_manager.setValue(Setting::AutomationMqttEnabled, true);
        const QString server = m_manager.valueString(Setting::DevelopmentHaMqttServer);
        if (!server.isEmpty())
            m_manager.setValue(Setting::AutomationMqttServer, server);
        const QString baseTopic = m_manager.valueString(Setting::DevelopmentHaMqttBaseTopic);
        if (!baseTopic.isEmpty())
            m_manager.setValue(Setting::AutomationMqttBaseTopic, baseTopic);
    }

    // Rules 4 and 6 carry the old station-wide SSH switch over to the interfaces. A file
    // without any old key is a new one: its firewall keys keep their closed defaults.
    const bool oldLayout = _holdsOldLayout();
    const bool ssh = m_manager.valueInt(Setting::SshPort) > 0;

    if (oldLayout) {
        for (const Setting::Type type :
             {Setting::InterfaceConfigFirewallSsh, Setting::InterfaceEthFirewallSsh,
              Setting::InterfaceWlan0FirewallSsh}) {
            if (!present(type))
                migrate(type, ssh);
        }
    }

    // Rule 5: the modem has one name whatever its link.
    const QString wan = m_manager.valueString(Setting::Wan);
    if (wan == u"ppp0" || wan == u"wwan0") {
        qCInfo(lcConfig) << "_manageDeprecatedSettings"
                         << "WAN was set to" << wan << ", migrating to 'modem'";
        migrate(Setting::Wan, QStringLiteral("modem"));
    }

    if (oldLayout && !present(Setting::InterfaceModemFirewallSsh)) {
        qCInfo(lcConfig) << "_manageDeprecatedSettings"
                         << "Modem SSH setting not present, migrating...";
        bool modemSsh = ssh;
        if (present(Setting::InterfaceWwan0FirewallSsh) ||
            present(Setting::InterfacePpp0FirewallSsh)) {
            modemSsh = m_manager.valueBool(Setting::InterfaceWwan0FirewallSsh) ||
                       m_manager.valueBool(Setting::InterfacePpp0FirewallSsh);
        }
        migrate(Setting::InterfaceModemFirewallSsh, modemSsh);
    }

    // Rule 7.
    if (!present(Setting::InterfaceModemApn)) {
        qCInfo(lcConfig) << "_manageDeprecatedSettings"
                         << "Modem APN setting not present, migrating...";
        QString apn;
        if (present(Setting::InterfaceWwan0Apn))
            apn = m_manager.valueString(Setting::InterfaceWwan0Apn);
        if (apn.isEmpty())
            apn = m_manager.valueString(Setting::InterfacePpp0Apn);
        migrate(Setting::InterfaceModemApn, apn);
    }

    // Rules 8 to 11.
    struct ModemKey {
        Setting::Type newKey;
        Setting::Type oldKey;
        const char* message;
    };
    static constexpr ModemKey ModemKeys[] = {
        {Setting::InterfaceModemPin, Setting::InterfacePpp0Pin,
         "Modem PIN setting not present, migrating..."},
        {Setting::InterfaceModemApnUsername, Setting::InterfacePpp0Username,
         "Modem APN username setting not present, migrating..."},
        {Setting::InterfaceModemApnPassword, Setting::InterfacePpp0Password,
         "Modem APN password setting not present, migrating..."},
        {Setting::InterfaceModemApnRat, Setting::InterfacePpp0Rat,
         "Modem APN RAT setting not present, migrating..."},
    };
    for (const ModemKey& modemKey : ModemKeys) {
        if (present(modemKey.newKey))
            continue;
        qCInfo(lcConfig) << "_manageDeprecatedSettings" << modemKey.message;
        migrate(modemKey.newKey, m_manager.valueString(modemKey.oldKey));
    }

    if (!m_announcer) {
        qCCritical(lcConfig) << "_manageDeprecatedSettings"
                             << "No property handle!";
        return;
    }
    if (changed.isEmpty()) {
        qCDebug(lcConfig) << "_manageDeprecatedSettings"
                          << "No settings changed!";
        return;
    }
    QVariantMap announced;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (!isSecretValue(Setting(Setting::fromKey(it.key()))))
            announced.insert(it.key(), it.value());
    }
    qCInfo(lcConfig) << "_manageDeprecatedSettings"
                     << "Emitting PropertiesChanged" << announced;
    m_store.saveMain();
    if (!announced.isEmpty())
        m_announcer->emitPropertiesChanged(announced);
}
