#pragma once

#include "deratingcontroller.h"
#include "hwmonlocation.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <map>
#include <set>

class Outlet;
class OutletSettings;

// Board revisions of the outlet control unit, as the outlet daemon reports them.
namespace OcuHardwareVersion {
enum : int {
    Unknown = 0,
    RevA = 1,
    RevB = 2,
    RevC = 3,
    RevD = 4,
};
} // namespace OcuHardwareVersion

// An outlet's temperature polling and, on the later hardware models, its derating by the
// temperatures of the fuse, the energy meter and the control unit. Polling starts once the
// outlet daemon has reported the board revision. On the first model the outlet only passes its
// board temperature on; the station derates for it.
class OutletTemperatureDerating : public QObject {
    Q_OBJECT
public:
    // The controllers start from the outlet's fuse limit at this moment, so the outlet has read
    // its settings before. The outlet, its settings and its category outlive this object.
    OutletTemperatureDerating(Outlet& outlet, OutletSettings& settings,
                              const QLoggingCategory& category, QObject* parent = nullptr);
    ~OutletTemperatureDerating() override;

    // Whole seconds since the last derating update; 0 before the first.
    qint64 secondsSinceUpdate() const;
    // The last control-unit temperature of a derating update (degrees C).
    double ocuTemperature() const { return m_ocuTemperature; }
    bool hasControllers() const { return !m_controllers.empty(); }
    const QTimer& pollTimer() const { return m_pollTimer; }

    // Enters a temperature limit for a sensor location: 2 the control unit, 1 the energy
    // meter, 3 none, any other the fuse. False when nothing changed.
    static bool applyLimit(Outlet& outlet, int location, int amps);

    static constexpr int PollIntervalMs = 10000;

public Q_SLOTS:
    void handleOcuRevision(uchar port, int revision);
    void updateTemperature();
    void updateTemperatureDerating();

Q_SIGNALS:
    void gotOcuRevision(int revision);
    void temperatureUpdated(float temperature, HwMon::Location location);

private:
    Outlet& m_outlet;
    OutletSettings& m_settings;
    const QLoggingCategory& m_category;
    int m_modelVersion;
    QTimer m_pollTimer;
    std::map<int, DeratingController> m_controllers;
    double m_ocuTemperature = 0.0;
    QElapsedTimer m_deratingElapsed;
    // A condition that lasts is told when it starts and when it ends, not on every poll.
    bool m_toldUnknownModel = false;
    std::set<int> m_missingSources;
};
