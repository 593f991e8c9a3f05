#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class PowerControl;
class Outlet;
class QTimer;

// The station's derating of the outlet boards of the first hardware model, from the board
// temperatures the outlets report. Boards with external sensors get a control-unit limit per
// outlet from their own temperature; boards with internal sensors share one station-wide limit
// in the power controller, computed after subtracting a per-board offset that adapts to the
// load. While the applicable limit is 0 the outlets carry the HighTemperature alarm.
class StationTemperatureDerating : public QObject {
    Q_OBJECT
public:
    using Outlets = std::function<QList<Outlet*>()>;
    using PowerController = std::function<PowerControl*()>;

    StationTemperatureDerating(Outlets outlets, PowerController powerController,
                               QObject* parent = nullptr);
    ~StationTemperatureDerating() override;

    // An outlet reported its board revision: chooses the scheme.
    void setupOffsets(int revision);
    // A board temperature; location 1 is the board of outlet 1, 2 that of outlet 2.
    void update(float temperature, int location);
    // Lowers the offsets while both outlets charge, raises them back otherwise.
    void updateOffsets();

    // The last accepted temperature, while it is recent.
    std::optional<float> recentTemperature(int location) const;
    QList<int> offsets() const { return m_temperatureOffsets; }
    bool externalSensors() const { return m_externalSensors; }
    bool offsetsAdapting() const;

private:
    void _updateExternalTemperatureLimit(int board);
    void _updateInternalTemperatureLimit();
    // The board's last accepted temperature; 0 when there is none.
    float _temperature(int board) const;
    Outlet* _outlet(int port) const;
    // Sets the outlet's control-unit limit and remembers when it was lowered.
    void _setOcuLimit(Outlet* outlet, int amps);

    Outlets m_outlets;
    PowerController m_powerController;
    QMap<int, float> m_lastTemperature;
    QMap<int, QElapsedTimer> m_temperatureTimers;
    QList<int> m_temperatureOffsets{0, 0};
    std::unique_ptr<QTimer> m_offsetsUpdateTimer;
    bool m_externalSensors = false;
    // Per outlet port: since the station last lowered the control-unit limit.
    QMap<int, QElapsedTimer> m_limitLowered;
};
