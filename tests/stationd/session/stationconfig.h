#pragma once

#include "configurationmanager.h"

#include "configfixture.h"

#include <QVariant>

#include <memory>

// A configuration store on settings files of the test's own, published as the daemon's.
class StationConfig {
public:
    StationConfig()
    {
        ConfigurationManager::setFileSystemSync([] {});
        m_manager = std::make_unique<ConfigurationManager>();
        m_manager->setup();
        ConfigurationManager::setInstance(m_manager.get());
    }
    ~StationConfig()
    {
        ConfigurationManager::setInstance(nullptr);
        m_manager.reset();
        ConfigurationManager::setFileSystemSync({});
    }

    bool set(Setting setting, const QVariant& value) { return m_manager->setValue(setting, value); }

private:
    // Points the manager at the files, so it comes first.
    ConfigFixture m_files;
    std::unique_ptr<ConfigurationManager> m_manager;
};
