#pragma once

#include "configfixture.h"
#include "configurationmanager.h"

#include <QByteArray>

#include <memory>

// A configuration store on settings files of the test's own, published as the daemon's while
// it lives. A platform map given replaces the fixture's own.
struct ConfigStore {
    explicit ConfigStore(const QByteArray& main = QByteArray(),
                         const QByteArray& platform = QByteArray(),
                         const QByteArray& platformMap = QByteArray())
        : files(main, platform)
    {
        if (!platformMap.isEmpty())
            ConfigFixture::write(files.mapPath, platformMap);
        ConfigurationManager::setFileSystemSync([] {});
        manager = std::make_unique<ConfigurationManager>();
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
