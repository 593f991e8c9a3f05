#pragma once

#include "configfixture.h"
#include "configurationmanager.h"

// A configuration store on settings files of the test's own, published as the daemon's: two
// outlets, one reader.
class StationSettings {
public:
    StationSettings()
        : m_files(QByteArray(),
                  QByteArrayLiteral("[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=1\n"))
    {
        ConfigurationManager::setFileSystemSync([] {});
        m_config.setup();
        ConfigurationManager::setInstance(&m_config);
    }
    ~StationSettings()
    {
        ConfigurationManager::setInstance(nullptr);
        ConfigurationManager::setFileSystemSync({});
    }

    ConfigurationManager& config() { return m_config; }

private:
    ConfigFixture m_files;
    ConfigurationManager m_config;
};
