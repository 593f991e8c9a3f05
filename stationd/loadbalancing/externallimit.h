#pragma once

#include "phase.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>
#include <optional>

class KnNode;

// The limit a site's energy-management system or Modbus TCP clients put on one fuse. The
// fuse reads it once a second and does not own it.
class ExternalLimit {
public:
    enum class Kind : int {
        EnergyManagement = 0,
        EnergyHub = 1,
        ModbusControl = 3,
    };
    // What turns a power limit into a current on each phase.
    static constexpr double SiteVoltage = 230.0;
    static constexpr int SitePhases = 3;

    // Offline, 0 A on every phase and no power limit until the source reports.
    explicit ExternalLimit(int fallbackCurrent);
    ExternalLimit();
    ~ExternalLimit();

    void setNodeName(const QString& name) { m_nodeName = name; }
    QString nodeName() const { return m_nodeName; }
    void setNode(KnNode* node) { m_node = node; }
    KnNode* node() const { return m_node; }
    // A phase outside L1..L3 is ignored.
    void setPhaseLimit(int phase, int amps);
    // Stores the endpoint. The connections to energy-management systems are not part of the
    // tree; until one serves the endpoint the limit stays offline, at its fallback.
    bool setEmsEndpoint(const QString& endpoint, const QVariantMap& groupKeys);
    QString endpoint() const { return m_endpoint; }
    // What the daemon installs to serve an endpoint: the connection it returns belongs to the
    // limit; null when the endpoint names no known kind.
    using EmsConnectionFactory = QObject* (*)(ExternalLimit* limit, const QVariantMap& groupKeys);
    static void setEmsConnectionFactory(EmsConnectionFactory factory);
    QObject* emsConnection() const { return m_connection.get(); }
    // What a source reports.
    // Turns this into the limit that Modbus TCP clients write through the station's server;
    // the server side is attached by the hook the daemon installs.
    void enableModbusControl();
    using ModbusControlHook = void (*)(ExternalLimit* limit);
    static void setModbusControlHook(ModbusControlHook hook);

    void setOffline(bool offline) { m_offline = offline; }
    void setPowerLimit(double watts) { m_powerLimit = watts; }
    // Modbus control: a client's phase limit over the one the tree set (the rating); it holds
    // until endLease(), which also drops the power limit.
    void setLeasedPhaseLimit(int phase, int amps);
    void endLease();
    // What applies without a client's lease: the phase limit the tree set.
    int restingLimit(Phase phase) const;

    void setKind(Kind kind) { m_kind = kind; }
    Kind kind() const { return m_kind; }
    bool isOffline() const;
    int fallbackCurrent() const { return m_fallbackCurrent; }
    // The phase's limit, below a power limit spread over the site's phases at its voltage.
    int phaseLimit(Phase phase) const;
    bool hasPowerLimit() const;
    double powerLimit() const { return m_powerLimit; }

private:
    std::array<int, 3> m_phaseLimits{0, 0, 0};
    std::array<std::optional<int>, 3> m_leasedLimits;
    int m_fallbackCurrent = 0;
    bool m_offline = true;
    Kind m_kind = Kind::EnergyManagement;
    double m_powerLimit;
    QString m_endpoint;
    QString m_nodeName;
    KnNode* m_node = nullptr;
    std::unique_ptr<QObject> m_connection;
};
