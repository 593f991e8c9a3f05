#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>

class QtConfigurationManagerIf;

// The station controller's settings and outlet states; each call blocks its request.
class ConfigurationManagerIf {
public:
    ConfigurationManagerIf(const QString& service, const QString& path,
                           const QDBusConnection& connection);
    ~ConfigurationManagerIf();
    ConfigurationManagerIf(const ConfigurationManagerIf&) = delete;
    ConfigurationManagerIf& operator=(const ConfigurationManagerIf&) = delete;

    void reloadChargingProfiles();
    // Why the station controller would not load the text as its profiles file, empty when it
    // would: the one reader of the file.
    std::string checkChargingProfiles(const std::string& content);
    // False for a key the station controller does not keep in its main file or a bad value.
    bool setParameter(const std::string& key, const std::string& value);
    std::string valueString(const std::string& key);
    std::string outletState(int port);
    std::string outletMode(int port);

private:
    std::unique_ptr<QtConfigurationManagerIf> m_proxy;
};
