/*
 * Builds the site's tree from the tree file and turns it into currents sent to the outlets.
 * Requests, limit changes, the UPS input and the delay timers lead to updateNow(), where the
 * scheduler assigns the currents, decreases go out first and _sendSecondPass() sends the rest.
 * Raises wait on m_increaseTimer until no outlet holds more than it is budgeted at;
 * _sendIncreases() then sends them from the same assignments. requestUpdate() respects the minimum
 * delay, while limit and UPS changes call updateNow() directly. KnControllerServices has to be
 * installed before a controller is constructed.
 */
#include "kncontroller.h"

#include "kncontrollerservices.h"
#include "knfuse.h"
#include "knmil.h"
#include "knoutlet.h"
#include "knpskfile.h"
#include "knscheduler.h"
#include "kntimings.h"
#include "kntreefile.h"
#include "kntreereader.h"
#include "knutil.h"
#include "logging.h"
#include "mdnsservice.h"
#include "phaseoutput.h"
#include "stationbroker.h"
#include "stationpaths.h"
#include "stationsetting.h"
#include "upsinput.h"

#include <QSettings>

#include <algorithm>

#include <limits>
#include <optional>

namespace {
using KnTreeFile::DefaultCommunicationTimeout;
using KnTreeFile::MinimumCommunicationTimeout;

// (t - margin) in ms, kept within what a timer holds.
int maximumDelayFor(std::int64_t timeoutSeconds)
{
    const std::int64_t margin = KnTimings::MaximumDelayMargin.count();
    // At least 1, since this is the divisor below.
    const std::int64_t second = std::max<std::int64_t>(1, KnTimings::TimeoutSecond.count());
    const std::int64_t limit = std::numeric_limits<int>::max();
    // Compares by division, because multiplying a huge configured time-out first could overflow.
    // With a second of 1000 ms and a margin of 5000 ms, for example, 60 gives 55000, 3 gives 0
    // instead of a negative interval, and anything too long for an int gives the largest int.
    if (timeoutSeconds > (limit + margin) / second)
        return int(limit);
    return int(std::max<std::int64_t>(0, timeoutSeconds * second - margin));
}
} // namespace

namespace {
KnController*& installedController()
{
    // Created on the first call, so the pointer is ready whatever the order in which other static
    // objects are initialised.
    static KnController* controller = nullptr;
    return controller;
}
} // namespace

void KnController::setInstance(KnController* controller)
{
    installedController() = controller;
}

KnController* KnController::instance()
{
    return installedController();
}

std::unique_ptr<KnController> KnController::createForStation()
{
    if (!KnUtil::isKirnetEnabled()) {
        qCInfo(lcKnServerController) << "instance"
                                     << "Not a local controller!";
        return nullptr;
    }
    auto controller = std::make_unique<KnController>();
    // Follows the construction, which creates the site link that provides the firmware server.
    KnControllerServices::instance().addFirmware(0);
    return controller;
}

KnController::KnController(QObject* parent)
    : QObject(parent)
{
    // Single shot: each of these three runs once per start, and it is the passes that start them
    // again. The periodic timers are set up in _construct().
    m_minimumDelayTimer.setSingleShot(true);
    m_maximumDelayTimer.setSingleShot(true);
    m_increaseTimer.setSingleShot(true);
    connect(&m_increaseTimer, &ClockTimer::timeout, this, &KnController::_sendIncreases);
    // The central system's reset request reaches the rules through the store.
    KnUtil::setStateThreeReset([] { return int(KnUtil::resetStateThreeLock()); });
    _construct();
}

KnController::~KnController() = default;

// Sets up the controller in stages and returns early when one fails. Each return before the link
// is created leaves m_link null, so isRunning() is false, no timer runs and updateNow() sends
// nothing.
void KnController::_construct()
{
    KnControllerServices& services = KnControllerServices::instance();
    const QString path = StationPaths::kirnetTreeFile();
    QSettings tree(path, QSettings::IniFormat);
    if (tree.status() != QSettings::NoError) {
        services.raiseAlarm(Alarms::AlarmType::KnConfiguration, QString());
        qCCritical(lcKnServerController) << "KnController"
                                         << "Could not open kirnet file:" << path;
        return;
    }
    if (stationSetting(Setting::KirnetControllerSecurity).toKnSecuritySetting() ==
        KnSecuritySetting::Psk)
        generatePskFile(tree, stationSetting(Setting::ChargeBoxIdentity).toString(),
                        stationSetting(Setting::KirnetClientPresharedKey).toString(),
                        StationPaths::kirnetPskFile());
    m_scheduler = KnTreeReader::readScheduler(tree);
    QString treeFault;
    m_root = KnTreeReader::readTree(tree, &treeFault);

    bool ok = false;
    std::int64_t timeout = tree.value(QStringLiteral("communication_timeout")).toLongLong(&ok);
    // A missing or unreadable value is treated like a configured 0 and gets the default; a value
    // that is merely too low is refused instead of being raised.
    if (!ok)
        timeout = 0;
    if (timeout == 0) {
        timeout = DefaultCommunicationTimeout;
        qCWarning(lcKnServerController) << "KnController"
                                        << "'communication_timeout' is 0 or not specified in"
                                        << path << ", using default" << timeout << "seconds";
    } else if (timeout < MinimumCommunicationTimeout) {
        qCCritical(lcKnServerController) << "KnController"
                                         << "'communication_timeout' is configured too low ("
                                         << timeout << "seconds). Minimum value is"
                                         << MinimumCommunicationTimeout << "seconds. Aborting...";
        services.raiseAlarm(Alarms::AlarmType::KnConfiguration,
                            QStringLiteral("\"communication_timeout\" cannot be below %1 seconds")
                                .arg(MinimumCommunicationTimeout));
        return;
    }
    m_communicationTimeout = timeout;

    if (!m_root) {
        services.raiseAlarm(Alarms::AlarmType::KnConfiguration, treeFault);
        qCCritical(lcKnServerController) << "KnController"
                                         << "Kirnet configuration failed!";
        return;
    }
    // The tree runs, its fallbacks lowered where they did not fit: the file still needs mending.
    if (!treeFault.isEmpty())
        services.raiseAlarm(Alarms::AlarmType::KnConfiguration, treeFault);

    // Created only after the checks on the file have passed, because a non-null link is what marks
    // the controller as running.
    m_link = services.createSiteLink();
    _collectNodes(m_root);

    auto* rootFuse = dynamic_cast<KnFuse*>(m_root);
    // The limit is polled only where it can change while the program runs: at a measured root, or
    // at a root fuse with an external limit.
    if (m_root->isMeasured() || (rootFuse && rootFuse->hasExternalLimit())) {
        // Starting at 0 makes the first check see any non-zero limit as a change, which triggers a
        // pass. A non-empty map also serves below as the sign that the limit timer has to be
        // started.
        for (Phase phase : allPhases())
            m_phaseLimits.insert(phase, 0);
        m_limitTimer.setInterval(KnTimings::ControllerLimitCheck);
        connect(&m_limitTimer, &ClockTimer::timeout, this, &KnController::_updateLimit);
    }
    if (stationSetting(Setting::Ups).toBool()) {
        m_upsTimer.setInterval(KnTimings::UpsCheck);
        connect(&m_upsTimer, &ClockTimer::timeout, this, &KnController::_checkUps);
    }
    m_connectionTimer.setInterval(KnTimings::ConnectionCheck);
    connect(&m_connectionTimer, &ClockTimer::timeout, this, &KnController::_checkConnectionStatus);
    m_minimumDelayTimer.setInterval(KnTimings::MinimumUpdateDelay);
    connect(&m_minimumDelayTimer, &ClockTimer::timeout, this,
            &KnController::_onMinimumDelayTimeout);
    // The outlets keep the time-out as configured; only the timer is bounded.
    m_maximumDelayTimer.setInterval(maximumDelayFor(timeout));
    connect(&m_maximumDelayTimer, &ClockTimer::timeout, this,
            &KnController::_onMaximumDelayTimeout);
    m_offlineClientsTimer.setInterval(KnTimings::OfflineClientsCheck);
    connect(&m_offlineClientsTimer, &ClockTimer::timeout, this,
            &KnController::_checkForOfflineClients);

    // Done even without a link, so the outlets know their time-out in either case.
    for (KnOutlet* outlet : _outlets()) {
        if (m_link)
            m_link->addKnOutlet(outlet);
        outlet->setCommunicationTimeout(timeout);
    }
    if (!m_link) {
        qCWarning(lcKnServerController) << "KnController"
                                        << "No site link: running without link";
        return;
    }

    // The tree runs only once the controller does.
    if (rootFuse)
        rootFuse->startLimitUpdates();
    if (!m_phaseLimits.isEmpty())
        m_limitTimer.start();
    if (stationSetting(Setting::Ups).toBool())
        m_upsTimer.start();
    // The two delay timers are not started here: the first pass that finds the broker connected
    // starts them.
    m_connectionTimer.start();
    m_offlineClientsTimer.start();
    // Starts the period in which _raisesAllowed() is stricter about outlets whose held current is
    // not known yet.
    m_sinceStart.start();
    publishStationcoreService();
    qCInfo(lcKnServerController) << "KnController"
                                 << "Controller init complete";
}

// Lists the nodes depth first, each parent before its children, so index 0 is the root. These
// positions are the indexes that node() takes.
void KnController::_collectNodes(KnNode* node)
{
    m_nodes.append(node);
    if (node->isOutlet())
        return;
    for (KnNode* child : node->childList())
        _collectNodes(child);
}

QList<KnOutlet*> KnController::_outlets() const
{
    return m_root ? m_root->outlets() : QList<KnOutlet*>();
}

// Returns null for an index outside the list, including every index when construction stopped
// before the nodes were collected.
KnNode* KnController::node(int index) const
{
    return index >= 0 && index < m_nodes.size() ? m_nodes.at(index) : nullptr;
}

bool KnController::usesMil() const
{
    // The type of the root is looked up once and kept, which holds because the root is set only
    // during construction. A missing root gives false.
    if (!m_usesMil)
        m_usesMil = dynamic_cast<KnMil*>(m_root) != nullptr;
    return *m_usesMil;
}

// Runs a pass now, or leaves a mark for later. While the minimum delay runs, any number of
// requests collapse into one pending flag, and _onMinimumDelayTimeout() serves them with a single
// pass.
void KnController::requestUpdate()
{
    if (m_minimumDelayTimer.isActive()) {
        m_updatePending = true;
        return;
    }
    if (_awaitStationReports())
        return;
    updateNow();
}

// A station reports its outlets one after the other. A pass on the first of them, as after this
// controller's restart, would budget the others at their fallback currents and lower an outlet
// that charges; the pass waits the minimum delay once for the rest of the report.
bool KnController::_awaitStationReports()
{
    // First collects the stations of which at least one outlet has reported, then looks for their
    // silent outlets. Stations that are wholly silent are not waited for.
    QSet<QString> heard;
    for (const KnOutlet* outlet : _outlets()) {
        if (outlet->hasBeenHeard())
            heard.insert(outlet->name());
    }
    bool await = false;
    for (const KnOutlet* outlet : _outlets()) {
        const QString& station = outlet->name();
        if (!outlet->hasBeenHeard() && heard.contains(station) &&
            !m_awaitedStations.contains(station)) {
            // A station is entered once and not removed, so it can delay a pass only once. If
            // outlet 1 of a station has reported and outlet 2 has not, the first call waits; if
            // outlet 2 is still silent when the delay ends, the next call lets the pass run.
            m_awaitedStations.insert(station);
            await = true;
        }
    }
    if (!await)
        return false;
    // The timer serves the waiting request only if the flag is set, so both are needed here.
    m_updatePending = true;
    m_minimumDelayTimer.start();
    return true;
}

void KnController::_onMinimumDelayTimeout()
{
    // Another station may have begun its first report during the delay, in which case the delay
    // starts once more. Without a pending request nothing is sent.
    if (m_updatePending && !_awaitStationReports())
        updateNow();
}

void KnController::_onMaximumDelayTimeout()
{
    if (m_minimumDelayTimer.isActive())
        qCCritical(lcKnServerController)
            << "Inconsistent state! Minimum delay timer running when maximum delay timer ran out!";
    // The state above is only logged; the pass runs either way and restarts both delay timers.
    updateNow();
}

void KnController::_markOffline(KnOutlet* outlet)
{
    // One not heard since the start is budgeted as offline, but lost only after its time-out.
    if (outlet->offlineReported() || !outlet->isLost())
        return;
    // Only the outlet with evse id 1 lists the station, so a station with two outlets appears once
    // in the list of lost clients.
    if (outlet->evseId() == 1) {
        m_lostClients.append(outlet->name());
        m_clientStatusChanged = true;
    }
    // Set for every outlet, listed or not: it keeps this from being repeated on each pass and
    // tells the passes that a later return is a return from offline.
    outlet->setOfflineReported(true);
    qCDebug(lcKnServerScheduler) << outlet->name() << ":" << outlet->evseId() << " = "
                                 << outlet->usableCurrent() << " @ "
                                 << phaseOutputToString(outlet->phaseAssignment()) << "OFFLINE";
}

// Runs one complete pass: schedule, send the decreases, decide whether raises must wait, then send
// the rest. It does not look at the minimum delay, so callers that must respect it go through
// requestUpdate().
void KnController::updateNow()
{
    if (!m_root)
        return;
    if (!m_link || m_link->clientState() != KnConnectionHandler::Connected) {
        qCWarning(lcKnServerOutlet) << "updateNow"
                                    << "Not connected to MQTT broker, aborting...";
        return;
    }
    // This pass answers whatever was requested so far. Requests that come in from here on meet the
    // running minimum delay and set the flag again.
    m_updatePending = false;
    m_minimumDelayTimer.start();
    m_maximumDelayTimer.start();

    m_scheduler->schedule(m_root);
    // Has to follow the scheduler, whose per-phase result it corrects, and precede the sending.
    _handleUnevenAllocation();
    const QList<KnOutlet*> outlets = _outlets();
    for (KnOutlet* outlet : outlets)
        outlet->syncFallback();

    // Outlets in these two lists are skipped by the second pass while raises are held: the first
    // were sent their lower current just now, the others are back from offline and may be due a
    // raise.
    QList<KnOutlet*> lowered;
    QList<KnOutlet*> returning;
    for (KnOutlet* outlet : outlets) {
        if (outlet->isOffline()) {
            outlet->clearEvUsesPhase();
            _markOffline(outlet);
            // An outlet that was never heard or is lost gets nothing sent; it is only budgeted at
            // its fallback.
            if (!outlet->hasBeenHeard() || outlet->isLost())
                continue;
            // Heard again, its station is back, but it is budgeted at its fallback until it
            // confirms it holds no more; holding more, it is lowered to it.
            if (m_lostClients.removeOne(outlet->name()))
                m_clientStatusChanged = true;
            // Example: an outlet budgeted at 6 A that reports holding 16 A is sent its assignment
            // and joins the lowered ones, so the 10 A are not offered elsewhere at once. An outlet
            // whose held current is unknown is sent nothing here.
            const std::optional<int> held = outlet->heldCurrent();
            if (held && *held > outlet->budgetedCurrent() && outlet->remoteSetCurrent())
                lowered.append(outlet);
            continue;
        }
        // Budgeted at its fallback while away, whatever was sent to it before: anything above
        // that is a raise, which waits until the decreases have reached their units.
        if (outlet->offlineReported() && !outlet->isDecrease())
            returning.append(outlet);
        // Cleared only after the test above, which needs the old value to recognise a returning
        // outlet.
        outlet->setOfflineReported(false);
        // Any outlet heard again shows its station is back, whichever outlet listed it.
        if (m_lostClients.removeOne(outlet->name()))
            m_clientStatusChanged = true;
        // Unchanged and raised outlets are left to the second pass, after the decreases of all
        // outlets are out.
        if (!outlet->isDecrease())
            continue;
        if (!outlet->remoteSetCurrent()) {
            qCCritical(lcKnServerScheduler)
                << "Failed to lower current on: " << outlet->name() << ":" << outlet->evseId();
            qCCritical(lcKnServerScheduler) << "Error is fatal reassignment aborted";
            // The current this outlet should have given up is still in use, so the pass ends
            // before its raises are sent. The report of lost clients is skipped as well, but its
            // flag stays set for a later pass.
            return;
        }
        lowered.append(outlet);
    }
    // A station applies what it is sent in its own time, and its units one after the other:
    // the current another outlet gives up has to be gone before it is offered elsewhere.
    if (!lowered.isEmpty() && KnTimings::IncreaseAfterDecrease.count() > 0) {
        // A new decrease restarts the full waiting time, even when the timer was already running.
        m_increaseTimer.start(KnTimings::IncreaseAfterDecrease);
        m_awaitingDecreases = true;
    }
    // Every station, this one's own outlets as much as a node's, may still hold what it had:
    // raises wait until none holds more than it is counted at.
    const bool hold = (m_increaseTimer.isActive() && m_awaitingDecreases) || !_raisesAllowed();
    // The timer has two uses, told apart by m_awaitingDecreases: giving decreases their time,
    // which holds raises by itself, and looking again later, which does not. A timer that already
    // runs is left alone, so frequent passes do not keep pushing the next look back.
    if (!hold) {
        m_increaseTimer.stop();
    } else if (!m_increaseTimer.isActive()) {
        m_increaseTimer.start(KnTimings::RaiseRecheck);
        m_awaitingDecreases = false;
    }
    _sendSecondPass(hold, lowered, returning);
    // The flag is cleared only when the report was taken; otherwise the next pass reports the list
    // as it is by then.
    if (m_clientStatusChanged && KnControllerServices::instance().reportLostClients(m_lostClients))
        m_clientStatusChanged = false;
}

// One outlet that may hold more than its budget blocks the raises of the whole tree, since its
// excess may be the very current another one would be given. A tree without outlets blocks
// nothing.
bool KnController::_raisesAllowed() const
{
    const bool startHold =
        m_sinceStart.isValid() &&
        m_sinceStart.elapsedMs() < KnTimings::offlineAfter(m_communicationTimeout).count();
    // Each outlet judges itself. The start flag is true until the offline time after the start has
    // passed, and false when the controller's start was never reached.
    const QList<KnOutlet*> outlets = _outlets();
    return std::all_of(outlets.begin(), outlets.end(), [startHold](const KnOutlet* outlet) {
        return outlet->holdsNoMoreThanBudgeted(startHold);
    });
}

void KnController::_sendIncreases()
{
    // The time for the decreases is over, so from here on only what the outlets hold can delay a
    // raise.
    m_awaitingDecreases = false;
    if (!_raisesAllowed()) {
        // Looks again only while some outlet is waiting for a raise; otherwise the timer rests
        // until a pass starts it.
        const QList<KnOutlet*> outlets = _outlets();
        if (std::any_of(outlets.begin(), outlets.end(),
                        [](const KnOutlet* outlet) { return outlet->isIncrease(); }))
            m_increaseTimer.start(KnTimings::RaiseRecheck);
        return;
    }
    // Sends from the assignments of the last pass without scheduling again, and passes no lists,
    // so outlets skipped earlier are now included.
    _sendSecondPass(false);
}

void KnController::_sendSecondPass(bool holdIncreases, const QList<KnOutlet*>& lowered,
                                   const QList<KnOutlet*>& returning)
{
    // Checked again because _sendIncreases() comes here from a timer, and the link may have
    // dropped since the pass.
    if (!m_link || m_link->clientState() != KnConnectionHandler::Connected)
        return;
    bool stale = false;
    for (KnOutlet* outlet : _outlets()) {
        // Decreases belong to the first pass, and outlets reported offline get nothing in this
        // one. The remaining conditions apply only while raises are held.
        if (outlet->offlineReported() || outlet->isDecrease() ||
            (holdIncreases &&
             (outlet->isIncrease() || lowered.contains(outlet) || returning.contains(outlet))))
            continue;
        // Silent since the first pass: its station would not take the assignment.
        if (outlet->isOffline()) {
            outlet->clearEvUsesPhase();
            _markOffline(outlet);
            continue;
        }
        // Heard since the pass that budgeted it at its fallback: that is no assignment for it;
        // the next pass makes one.
        if (outlet->isFallbackAllocated()) {
            stale = true;
            continue;
        }
        // A failure here is logged and the loop goes on, unlike a failed decrease: no other
        // outlet's share depends on this one being sent.
        if (!outlet->remoteSetCurrent()) {
            qCCritical(lcKnServerScheduler)
                << "Failed to increase current on: " << outlet->name() << ":" << outlet->evseId();
            qCCritical(lcKnServerScheduler) << "Reassignment progressing";
        }
    }
    // Asked for after the loop, so a new pass cannot change the assignments while they are still
    // being sent. Right after updateNow() the minimum delay is running, and the request waits for
    // its end.
    if (stale)
        requestUpdate();
}

// Gives a car that charges on all three phases the same current on each. Assignments of 16, 16 and
// 10 A count as uneven; if the usable current is 10 A, all three become 10 A. A car that does not
// use all three keeps its uneven assignment.
void KnController::_handleUnevenAllocation()
{
    for (KnOutlet* outlet : _outlets()) {
        // An offline station draws its fallback whatever it is given.
        if (outlet->isOffline())
            continue;
        // Comparing L1 with the other two is enough: if both are equal to it, all three are equal.
        const int l1 = outlet->assignedCurrent(Phase::L1);
        const bool uneven =
            l1 != outlet->assignedCurrent(Phase::L2) || l1 != outlet->assignedCurrent(Phase::L3);
        if (!uneven || !outlet->evUsesPhase(Phase::L1) || !outlet->evUsesPhase(Phase::L2) ||
            !outlet->evUsesPhase(Phase::L3))
            continue;
        for (Phase phase : allPhases())
            outlet->assignCurrent(phase, outlet->usableCurrent());
    }
}

void KnController::_updateLimit()
{
    bool changed = false;
    for (Phase phase : allPhases()) {
        const int now = m_root->limit(phase);
        const int before = m_phaseLimits.value(phase);
        if (now == before)
            continue;
        qCDebug(lcKnServerScheduler)
            << "_updateLimit"
            << (now < before ? "limit decreased on phase" : "limit increased on phase")
            << int(phase) << "to" << now << "A (from" << before << "A)";
        // Stored for every changed phase before the pass, so a drop on three phases at once leads
        // to one pass and is not found again at the next check.
        m_phaseLimits.insert(phase, now);
        changed = true;
    }
    // Does not wait for the minimum delay, so a lowered limit is acted on at once.
    if (changed)
        updateNow();
}

void KnController::_checkConnectionStatus()
{
    for (KnOutlet* outlet : _outlets()) {
        if (!outlet->isOffline())
            continue;
        // An offline outlet is in order when both its current and its phase output match its
        // fallback; a difference in either calls for a new pass.
        if (outlet->usableCurrent() == outlet->fallbackCurrent() &&
            outlet->phaseAssignment() == outlet->fallbackOutput())
            continue;
        qCWarning(lcKnServerScheduler) << outlet->name() << ":" << outlet->evseId()
                                       << " offline but not in fallback mode. Reschedule";
        // One pass covers the whole tree, so the search ends at the first mismatch.
        updateNow();
        return;
    }
}

void KnController::_checkForOfflineClients()
{
    for (KnOutlet* outlet : _outlets()) {
        if (outlet->isOffline()) {
            // The record describes the controller, not a station, so publishing it once is enough
            // however many outlets are offline.
            publishStationcoreService();
            return;
        }
    }
}

// Acts only when the input changes, not on each check while it stays the same. Since m_onUps
// starts as false, a controller started during a power loss disables the tree at its first check.
void KnController::_checkUps()
{
    const bool lost = mainPowerLost(upsLine());
    if (!m_onUps && lost) {
        qCWarning(lcKnServerController) << "_checkUps"
                                        << "Main power lost. Running on UPS. Stop charging";
        // The tree is switched before the pass, so the scheduler already works with the new state.
        m_root->disable();
        updateNow();
    } else if (m_onUps && !lost) {
        qCWarning(lcKnServerController) << "_checkUps"
                                        << "Main power restored. Resume charging";
        m_root->enable();
        updateNow();
    }
    m_onUps = lost;
}

void KnController::publishStationcoreService()
{
    QString name = stationSetting(Setting::ChargeBoxIdentity).toString();
    if (name.isEmpty())
        name = QStringLiteral("KIRNET Controller");
    const QStringList txt{
        QStringLiteral("fw=") + stationSetting(Setting::FirmwareVersion).toString(),
        QStringLiteral("serialno=") + stationSetting(Setting::SerialNo).toString(),
        QStringLiteral("identity=") + name,
    };
    // Port, name and text are read now and copied into the callback, because the address may
    // arrive after this method has returned.
    const int port = KnUtil::brokerPort();
    StationBroker::askLanAddress(this, [name, txt, port](std::optional<QString> address) {
        if (!address)
            qCCritical(lcKnServerController) << "_publishStationcoreService"
                                             << "Failed to get IP address";
        mdns::MDnsService::instance().publishService(
            MdnsServiceType::Knc, name, quint16(port),
            txt + QStringList{QStringLiteral("endpoint=mqtt://") + address.value_or(QString())});
    });
}
