#pragma once

#include "configfixture.h"
#include "configurationmanager.h"
#include "setupservices.h"

#include <QByteArray>

#include <memory>

// A configuration store on settings files of the test's own, published as the daemon's while
// it lives. A platform map given replaces the fixture's own; set-up services given, which must
// outlive the store, take the daemon's part in set-up.
struct ConfigStore {
    explicit ConfigStore(const QByteArray& main = QByteArray(),
                         const QByteArray& platform = QByteArray(),
                         const QByteArray& platformMap = QByteArray(),
                         SetupServices* services = nullptr)
        : files(main, platform)
    {
        if (!platformMap.isEmpty())
            ConfigFixture::write(files.mapPath, platformMap);
        ConfigurationManager::setFileSystemSync([] {});
        manager = services ? std::make_unique<ConfigurationManager>(*services)
                           : std::make_unique<ConfigurationManager>();
        manager->setup();
        ConfigurationManager::setInstance(manager.get());
    }
    ~ConfigStore()
    {
        ConfigurationManager::setInstance(nullptr);
        manager.reset();
        ConfigurationManager::setFileSystemSync({});
    }

    // Points the manager at the files, so it comes first.
    ConfigFixture files;
    std::unique_ptr<ConfigurationManager> manager;
};
