#pragma once

#include "configfixture.h"
#include "configurationmanager.h"

#include <QByteArray>

#include <memory>

// A configuration store on the test's own settings files (main and write-only), published as
// the daemon's while it lives.
struct OcppConfig {
    explicit OcppConfig(const QByteArray& main, const QByteArray& writeOnly = QByteArray())
        : files(main)
    {
        if (!writeOnly.isEmpty())
            ConfigFixture::write(files.writeOnlyPath, writeOnly);
        ConfigurationManager::setFileSystemSync([] {});
        manager = std::make_unique<ConfigurationManager>();
        manager->setup();
        ConfigurationManager::setInstance(manager.get());
    }
    ~OcppConfig()
    {
        ConfigurationManager::setInstance(nullptr);
        manager.reset();
        ConfigurationManager::setFileSystemSync({});
    }

    ConfigFixture files;
    std::unique_ptr<ConfigurationManager> manager;
};
