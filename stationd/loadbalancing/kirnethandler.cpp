/*
 * Publishes the load-balancing and import-limiter state on D-Bus and answers calls for resets,
 * history and meter status. The property values live in one PropertyHelper: the constructor
 * registers them, database signals and a timer update the lock and reset ones, and the getters in
 * the header read them back. The call slots do not use that store; they ask KnUtil, the history
 * manager or the energy meters afresh each time. A refused reset goes back to a bus caller as an
 * error reply.
 */
#include "kirnethandler.h"

#include "busnames.h"
#include "comorvexvantrelkirnetadaptor.h"
#include "dbusmanager.h"
#include "kncontroller.h"
#include "kncontrollerservices.h"
#include "knenergymeter.h"
#include "kntimings.h"
#include "knutil.h"
#include "logging.h"
#include "mildbmanager.h"
#include "propertyhelper.h"

#include <QDBusConnection>
#include <QDBusError>

namespace {
// The same names are spelled out again in the header's getters, so a rename has to be made in both
// places or a getter reads a property that nobody registered.
const QString MilIsLocked = QStringLiteral("MilIsLocked");
const QString MilIsPermanentLocked = QStringLiteral("MilIsPermanentLocked");
const QString MilCanReset = QStringLiteral("MilCanReset");

// Gives the text a bus caller sees for a refused reset. Possible has no case here and would fall
// into the default, so G100ResetFailure tests for it before asking for a text.
QString resetErrorText(MilResetStatus status)
{
    switch (status) {
    case MilResetStatus::NotRunning:
        return QStringLiteral("Not running KIRNET");
    case MilResetStatus::NotUsed:
        return QStringLiteral("Not running KIRNET with MIL support");
    case MilResetStatus::DatabaseError:
        return QStringLiteral("Internal error: database");
    case MilResetStatus::NotLocked:
        return QStringLiteral("No reset needed (not locked)");
    case MilResetStatus::TooSoon:
        return QStringLiteral("Cannot Reset, time since breach is not >=4 hours");
    case MilResetStatus::MaxResetsReached:
        return QStringLiteral("Cannot reset, maximum allowed resets per 30 day period reached");
    case MilResetStatus::SuperLocked:
        return QStringLiteral("Permanently locked. Lockout needs to be resolved by Orvex");
    default:
        return QStringLiteral("Internal error");
    }
}
} // namespace

// Registers the properties first, then connects what changes them, and puts the object on the bus
// last, so no bus call can reach a getter whose property does not exist yet.
KirnetHandler::KirnetHandler(QObject* parent)
    : QObject(parent)
    , m_properties(std::make_unique<PropertyHelper>(StationCorePaths::Kirnet,
                                                    StationCoreInterfaces::Kirnet,
                                                    &DBusManager::instance().connection()))
{
    const bool controller = KnUtil::isKirnetEnabled();
    if (controller) {
        KnController* instance = KnController::instance();
        // A null controller instance counts as not using MIL. On a station that is no controller
        // this line is skipped and the header's false stands.
        m_usesMil = instance && instance->usesMil();
    }
    m_properties->registerProperty(QStringLiteral("IsController"), controller);
    m_properties->registerProperty(QStringLiteral("UsesMil"), m_usesMil);
    if (m_usesMil) {
        qCDebug(lcKnServerMilDbus) << "KirnetHandler"
                                   << "Setting up MIL-related dbus properties";
        // The signals connected below report only changes, so the starting state has to be asked
        // for here.
        m_properties->registerProperty(MilCanReset, KnUtil::canReset());
        m_properties->registerProperty(MilIsLocked, KnUtil::milIsLocked());
        m_properties->registerProperty(MilIsPermanentLocked, KnUtil::milIsPermanentLocked());
        // Without a history manager the two lock properties keep their starting values, while
        // MilCanReset is still refreshed by the timer.
        if (MilDBManager* history = KnControllerServices::instance().importLimitHistory()) {
            connect(history, &MilDBManager::activeBreachAdded, this,
                    [this] { _setLockProperty(MilIsLocked, true); });
            connect(history, &MilDBManager::activeBreachesCleared, this,
                    [this] { _setLockProperty(MilIsLocked, false); });
            connect(history, &MilDBManager::superLockAdded, this,
                    [this] { _setLockProperty(MilIsPermanentLocked, true); });
            connect(history, &MilDBManager::superLocksCleared, this,
                    [this] { _setLockProperty(MilIsPermanentLocked, false); });
        }
        qCDebug(lcKnServerMilDbus)
            << "KirnetHandler"
            << "Will check/update property" << MilCanReset << "at least every"
            << std::chrono::duration_cast<std::chrono::minutes>(KnTimings::MilCanResetRefresh)
                   .count()
            << "minutes.";
        // Time alone can make a reset possible, as the 4-hour text above shows, and none of the
        // signals connected here tells of that, so the value is polled.
        m_refreshTimer.setInterval(KnTimings::MilCanResetRefresh);
        connect(&m_refreshTimer, &QTimer::timeout, this, &KirnetHandler::_refreshCanReset);
        m_refreshTimer.start();
    } else {
        qCDebug(lcKnServerMilDbus)
            << "KirnetHandler"
            << "Setting all MIL-related dbus properties to false (MIL not used)";
        // The names are registered without MIL as well, so the getters and bus clients find the
        // same set of properties on every station.
        m_properties->registerProperty(MilCanReset, false);
        m_properties->registerProperty(MilIsLocked, false);
        m_properties->registerProperty(MilIsPermanentLocked, false);
    }
    // ExportAdaptors looks for adaptors among the object's children, so this one must exist before
    // registerObject. Being a child, it is deleted with the handler and no pointer is kept.
    new KirnetAdaptor(this);
    // The adaptor alone: introspection is the interface's description as written.
    DBusManager::instance().connection().registerObject(StationCorePaths::Kirnet, this,
                                                        QDBusConnection::ExportAdaptors);
}

// The body runs before the members are destroyed, so the path leaves the bus while m_properties
// still exists.
KirnetHandler::~KirnetHandler()
{
    DBusManager::instance().connection().unregisterObject(StationCorePaths::Kirnet);
}

bool KirnetHandler::_read(const QString& name) const
{
    return m_properties->property(name).toBool();
}

// A new or cleared lock can also change whether a reset is allowed. MilCanReset is therefore
// worked out again at once: after activeBreachAdded, MilIsLocked turns true and canReset() is
// asked in the same call, not at the next timer tick.
void KirnetHandler::_setLockProperty(const QString& name, bool value)
{
    qCDebug(lcKnServerMilDbus) << "property" << name << (value ? "= true" : "= false");
    m_properties->setProperty(name, value);
    _refreshCanReset();
}

// Stopping and starting the timer counts a full interval from this refresh, whether a tick or a
// lock change caused it. The interval is thus the longest wait between two refreshes, not a fixed
// beat.
void KirnetHandler::_refreshCanReset()
{
    m_refreshTimer.stop();
    const bool canReset = KnUtil::canReset();
    qCDebug(lcKnServerMilDbus) << "property" << MilCanReset << "=" << (canReset ? "true" : "false");
    m_properties->setProperty(MilCanReset, canReset);
    m_refreshTimer.start();
}

// An error reply needs a bus message to answer. When the slot is called directly from C++ there is
// none, and the failure stays silent.
void KirnetHandler::_fail(const QString& text)
{
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, text);
}

// The returned status is both the verdict and the result: Possible means no error, and any other
// value becomes an error reply, such as TooSoon with its 4-hour text. The lock properties are not
// written here; they follow the database signals connected in the constructor.
void KirnetHandler::G100ResetFailure()
{
    qCDebug(lcKnServerMilDbus) << "G100ResetFailure"
                               << "Attempting reset of locked site.";
    const MilResetStatus status = KnUtil::resetStateThreeLock();
    if (status != MilResetStatus::Possible)
        _fail(resetErrorText(status));
}

// The call reports only success or failure, so there is one fixed error text and no reason as in
// G100ResetFailure.
void KirnetHandler::G100ResetPermanentLock()
{
    qCDebug(lcKnServerMilDbus) << "G100ResetPermanentLock"
                               << "Attempting reset of permanent lock";
    if (!KnUtil::resetStateSuperLocked())
        _fail(QStringLiteral("Failed to reset permanently locked state."));
}

int KirnetHandler::G100TimeUntilReset()
{
    qCDebug(lcKnServerMilDbus) << "G100TimeUntilReset";
    return KnUtil::timeUntilReset();
}

// Without a history manager the caller gets an empty list and no error; G100Locks does the same.
QList<QVariantMap> KirnetHandler::G100Breaches()
{
    qCDebug(lcKnServerMilDbus) << "G100Breaches";
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    return history ? history->getAllBreaches() : QList<QVariantMap>();
}

QList<QVariantMap> KirnetHandler::G100Locks()
{
    qCDebug(lcKnServerMilDbus) << "G100Locks";
    MilDBManager* history = KnControllerServices::instance().importLimitHistory();
    return history ? history->getAllStateThreeBreaches() : QList<QVariantMap>();
}

QList<QVariantMap> KirnetHandler::ExternalMetersStatus()
{
    using namespace kirnet::energy_meter;
    // Built on each call from the meters that EnergyMeter::instances() gives at that moment.
    return metersStatus(EnergyMeter::instances());
}
