#pragma once

#include "simobject.h"

// "/System" of the system manager: diagnostics, system utilities, time and upgrade.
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

Q_SIGNALS:
    void PerformUpgradeResult(int resultCode);
    // com.orvex.Factory, sent with the control's EmitSignal.
    void FactoryResetStarted();
    void FactoryResetFinished(int result);
};
