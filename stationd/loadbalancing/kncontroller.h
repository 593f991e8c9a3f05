#pragma once

#include "clocktimer.h"
#include "knclock.h"
#include "phase.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class KnNode;
class KnOutlet;
class KnScheduler;
class KnSiteLink;

// The load-balancing controller of the site, on the station that is its controller: reads the
// tree file, and recomputes and sends every outlet's current on request (at most once per
// minimum delay), on a change of the root's limit, for an offline station out of its fallback,
// on a change of the UPS input, and at the latest a fixed time after the last update.
class KnController : public QObject {
    Q_OBJECT
public:
    // The controller the start-up installed; null on a station that is not the site's
    // controller.
    static KnController* instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(KnController* controller);
    // The station's controller where the settings make it the site's, with the station's own
    // firmware on offer; null, with a log line, elsewhere.
    static std::unique_ptr<KnController> createForStation();

    // Reads the tree file.
    explicit KnController(QObject* parent = nullptr);
    ~KnController() override;

    KnNode* root() const { return m_root; }
    int nodeCount() const { return int(m_nodes.size()); }
    KnNode* node(int index) const;
    bool usesMil() const;
    void requestUpdate();
    void requestClientStatus() { m_clientStatusChanged = true; }

    // For the status and the tests: what construction made of the file.
    bool isRunning() const { return m_link != nullptr; }
    int maximumDelayMs() const { return m_maximumDelayTimer.interval(); }
    QStringList lostClients() const { return m_lostClients; }
    bool isUpdatePending() const { return m_updatePending; }
    bool isDelaying() const { return m_minimumDelayTimer.isActive(); }
    bool isHoldingIncreases() const { return m_increaseTimer.isActive(); }

    // Publishes the controller's discovery record; the LAN address is asked without waiting.
    void publishStationcoreService();

public slots:
    void updateNow();

private slots:
    void _updateLimit();
    void _checkConnectionStatus();
    void _checkUps();
    void _onMinimumDelayTimeout();
    void _onMaximumDelayTimeout();
    void _handleUnevenAllocation();
    void _checkForOfflineClients();
    // The second pass once the decreases have had their time and every station holds no more
    // than it is counted at: every assignment that is no decrease.
    void _sendIncreases();

private:
    // While increases are held, the unchanged assignments go out all the same, but for those
    // lowered just now and those of stations back from offline.
    void _sendSecondPass(bool holdIncreases, const QList<KnOutlet*>& lowered = {},
                         const QList<KnOutlet*>& returning = {});
    void _construct();
    void _collectNodes(KnNode* node);
    QList<KnOutlet*> _outlets() const;
    void _markOffline(KnOutlet* outlet);
    // True when the pass waits the minimum delay for the rest of a station's first report.
    bool _awaitStationReports();
    // No station holds more than this pass counts it at; until a time-out and its margin
    // after the start, a station not heard or silent on what it holds may.
    bool _raisesAllowed() const;

    std::shared_ptr<KnSiteLink> m_link;
    KnScheduler* m_scheduler = nullptr;
    KnNode* m_root = nullptr;
    QList<KnNode*> m_nodes;
    QMap<Phase, int> m_phaseLimits;
    ClockTimer m_limitTimer;
    ClockTimer m_upsTimer;
    ClockTimer m_connectionTimer;
    ClockTimer m_minimumDelayTimer;
    ClockTimer m_maximumDelayTimer;
    ClockTimer m_offlineClientsTimer;
    // Runs while the decreases just sent reach the units; the increases follow when it ends.
    ClockTimer m_increaseTimer;
    // The increase timer runs for the time the decreases are given, not only to look again.
    bool m_awaitingDecreases = false;
    KnElapsedTimer m_sinceStart;
    bool m_updatePending = false;
    bool m_onUps = false;
    QStringList m_lostClients;
    // The stations whose first report a pass has waited for once.
    QSet<QString> m_awaitedStations;
    bool m_clientStatusChanged = false;
    std::int64_t m_communicationTimeout = 60;
    mutable std::optional<bool> m_usesMil;
};
