#pragma once

#include "simobject.h"

#include <QDBusObjectPath>
#include <QMutex>
#include <QStringList>

// "/System" of the system manager: diagnostics, system utilities, time and upgrade, and the
// factory, restricted and object-manager interfaces that the station never calls.
class SystemObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(bool ProductionTestMode READ ProductionTestMode)
    Q_PROPERTY(bool isTimeSynchronized READ isTimeSynchronized)
public:
    explicit SystemObject(QObject* parent = nullptr);

    bool ProductionTestMode() const;
    bool isTimeSynchronized() const;

public Q_SLOTS:
    // com.orvex.Diagnostics
    bool AssembleDiagnostics(const QString& outputFile, const QString& startTime,
                             const QString& stopTime);
    void ManageCoreDumps(const QString& action);
    // com.orvex.System
    bool ClearSecurityWarning();
    void RemoveTemporaryFile(const QString& fileName);
    void SetFwEnvVariable(const QString& key, const QString& value);
    void SyncFileSystem();
    // com.orvex.Time
    int HtpdateOneShot();
    int NtpdateOneShot();
    bool SetTime(const QString& dateString);
    void SyncHwClock();
    int TimeLookup();
    // com.orvex.Upgrade; the result signal is sent with the control's EmitSignal.
    void PerformUpgrade(bool allowDowngrade);
    // com.orvex.Factory; 0 is success.
    int FactoryReset();
    int FactorySnapshot();
    // com.orvex.Restricted
    int RunPpa();

Q_SIGNALS:
    void PerformUpgradeResult(int resultCode);
    void FactoryResetStarted();
    void FactoryResetFinished(int result);
    // org.freedesktop.DBus.ObjectManager, sent with the control's EmitSignal.
    void InterfacesRemoved(const QDBusObjectPath& objectPath, const QStringList& interfaces);

protected:
    void presetChanged(const QString& interface, const QString& name) override;

private:
    // Answers the call with a bus error while the test asks for failures.
    bool _failCall();
    // Writes the preset status file after the preset delay, on this object's thread.
    void _writeUpgradeStatusLater();

    QMutex m_heldMutex;
    int m_heldUpgrades = 0;
};
