#pragma once

#include "limitationtype.h"
#include "setting.h"
#include "settingvalue.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

class OutletContext;

// The current an outlet is given: its lowest limit handed to the outlet daemon, raised no more
// often than the assignment delay allows and lowered at once; the suspensions that make it 0;
// the user's limits; and the phases the vehicle draws on.
class CurrentAssigner : public QObject {
    Q_OBJECT
public:
    CurrentAssigner(OutletContext& outlet, int port, QObject* parent = nullptr);

    // "NC", "L1", "L2", "L3" for a phase number 0 to 3; "N/A" otherwise.
    static QString phaseName(int phase);

    // The lowest limit to the outlet daemon now, unless a raise must wait.
    void apply();
    // Enters SUSPENDED and drops LIMIT_ASSIGNMENT.
    void suspend();
    // Enters LIMIT_ASSIGNMENT and drops SUSPENDED.
    void assign(int amps);
    void pause();
    void resume();
    void setProfileLimit(int amps);
    // SUSPENDED_ENERGYMETERFAULT follows the meter where a faulty meter pauses the outlet.
    void suspendOnMeterFault(bool faulty);
    // The user's limits of the port's settings.
    void handleSettingUpdated(Setting::Type setting, const SettingValue& value);
    int appliedCurrent() const { return m_applied; }
    int minimumCurrent();

    // Entry i names the outlet phase (1 to 3, 0 none) of meter phase i+1 and of connector
    // phase i+1.
    void setPhaseOrders(const QList<int>& meter, const QList<int>& connection);
    const QList<int>& meterPhaseOrder() const { return m_meterPhaseOrder; }
    const QList<int>& connectionPhaseOrder() const { return m_connectionPhaseOrder; }
    bool usesPhase(int phase) const;
    bool canUsePhase(int phase) const;
    // Whether the vehicle draws current on each phase (1 to 3), as last judged from the meter.
    QMap<int, bool> phaseUsable() const { return m_phaseUsable; }
    // A three-phase vehicle may charge on fewer phases; the power control then offers current
    // only where it is drawn.
    void checkPhasesCurrentDraw();
    // A new session starts with every phase usable.
    void resetPhaseUsage();

    Setting userMaxSetting() const { return m_userMaxSetting; }

private:
    OutletContext& m_outlet;
    Setting m_userMaxSetting;
    Setting m_userMinSetting;
    QElapsedTimer m_assignmentElapsed;
    QTimer m_delayTimer;
    int m_applied = 0;
    QList<int> m_meterPhaseOrder{0, 0, 0};
    QList<int> m_connectionPhaseOrder{0, 0, 0};
    QMap<int, bool> m_phaseUsable{{1, true}, {2, true}, {3, true}};
    bool m_phaseUsageChanged = false;
};
