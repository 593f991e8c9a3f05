#pragma once

#include <QStringList>

class ConfigurationManager;
class PropertyHelper;
class SettingsStore;

// Brings a main file of an older release up to date as it is loaded: keys that moved or were
// renamed get their new form, measurands no longer offered go. What changed is saved and
// announced at once (secrets left out of the announcement).
class SettingsMigration {
public:
    // The settings are read and written through the manager, so that they validate and the
    // changes reach its listeners; announcer may be nullptr.
    SettingsMigration(ConfigurationManager& manager, SettingsStore& store,
                      PropertyHelper* announcer);

    void run();

    // A list setting stored as one comma-separated text becomes a list. With the store, the
    // values are taken as its files hold them.
    static void fixListSettings(ConfigurationManager& manager,
                                const SettingsStore* store = nullptr);

    // Parts of the host names of the maker's own central systems; a main file without the
    // central-system extensions setting gets them when its endpoint names one of these.
    static QStringList ownBackendHosts();
    static void setOwnBackendHosts(const QStringList& fragments);

private:
    bool _holdsOldLayout() const;

    ConfigurationManager& m_manager;
    SettingsStore& m_store;
    PropertyHelper* m_announcer;
};
