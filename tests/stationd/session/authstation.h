#pragma once

#include "authorizationhandler.h"
#include "configurationmanager.h"
#include "databasemanager.h"
#include "sessionsettings.h"
#include "tokendbmanager.h"

#include "configfixture.h"

#include <QtDebug>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// The platform file's part that authorization reads.
struct AuthPlatform {
    int outlets = 2;
    int readers = 2;
    bool rfidFormat = true;
};

// A station for the authorization tests: settings files of its own, read by the session code
// and the configuration store alike, the token tables on a fresh database, published as the
// daemon's, and the handler, built only when first asked for, so after the settings.
class AuthStation {
public:
    using Platform = AuthPlatform;

    explicit AuthStation(const Platform& platform = {})
        : m_files(QByteArray(), platformIni(platform))
    {
        ConfigurationManager::setFileSystemSync([] {});
        m_config = std::make_unique<ConfigurationManager>();
        m_config->setup();
        ConfigurationManager::setInstance(m_config.get());
        ConfigurationManager* config = m_config.get();
        SessionSettings::setReader([config](Setting setting) { return config->value(setting); });
        m_database = std::make_unique<DatabaseManager>(m_dir.path());
        m_tokens = std::make_unique<TokenDBManager>(m_database.get());
    }

    ~AuthStation()
    {
        m_handler.reset();
        m_tokens.reset();
        m_database.reset();
        SessionSettings::setReader({});
        ConfigurationManager::setInstance(nullptr);
        m_config.reset();
        ConfigurationManager::setFileSystemSync({});
    }

    // Main-file settings by their key texts; false, with the key named, when one is refused.
    bool set(const QVariantMap& settings)
    {
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            const Setting setting = Setting::fromKey(it.key());
            if (!setting.isKey() || !m_config->setValue(setting, it.value())) {
                qWarning() << "setting refused:" << it.key() << it.value();
                return false;
            }
        }
        return true;
    }

    TokenDBManager& tokens() { return *m_tokens; }
    QString databaseFile() const { return m_database->filePath(); }
    QString databaseDir() const { return m_dir.path(); }

    AuthorizationHandler& handler()
    {
        if (!m_handler) {
            m_handler = std::make_unique<AuthorizationHandler>();
            m_handler->setDatabase(m_tokens.get());
        }
        return *m_handler;
    }

private:
    static QByteArray platformIni(const Platform& platform)
    {
        return QStringLiteral("[outlet]\nsize=%1\n[hwfeatures]\nrfid_devices=%2\n"
                              "[system]\nrfid_format=%3\n")
            .arg(platform.outlets)
            .arg(platform.readers)
            .arg(platform.rfidFormat ? QStringLiteral("true") : QStringLiteral("false"))
            .toUtf8();
    }

    ConfigFixture m_files;
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigurationManager> m_config;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<TokenDBManager> m_tokens;
    std::unique_ptr<AuthorizationHandler> m_handler;
};
