#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>

class ComOrvexDiagnosticsInterface;
class ComOrvexFactoryInterface;
class ComOrvexSystemInterface;
class ComOrvexTimeInterface;
class ComOrvexUpgradeInterface;
class ComOrvexRestrictedInterface;

// The system manager's "/System": diagnostics package, factory reset and snapshot, file-system
// sync, firmware environment, time, upgrade and the production package.
class SysManagerIf {
public:
    SysManagerIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~SysManagerIf();
    SysManagerIf(const SysManagerIf&) = delete;
    SysManagerIf& operator=(const SysManagerIf&) = delete;

    // Waits up to the diagnostics bound for this call alone; any failure is 500 "DBus error"
    // without a log line.
    bool assembleDiagnostics(const std::string& outputFile);
    int factorySnapshot();
    int factoryReset();
    void syncFileSystem();
    bool clearSecurityWarning();
    void setFwEnvVariable(const std::string& key, const std::string& value);
    bool setTime(const std::string& date);
    void performUpgrade(bool allowDowngrade);
    int runPpa();

private:
    std::unique_ptr<ComOrvexDiagnosticsInterface> m_diagnostics;
    std::unique_ptr<ComOrvexFactoryInterface> m_factory;
    std::unique_ptr<ComOrvexSystemInterface> m_system;
    std::unique_ptr<ComOrvexTimeInterface> m_time;
    std::unique_ptr<ComOrvexUpgradeInterface> m_upgrade;
    std::unique_ptr<ComOrvexRestrictedInterface> m_restricted;
};
