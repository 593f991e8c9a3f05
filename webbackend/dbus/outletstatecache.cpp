#include "outletstatecache.h"

#include "busnames.h"
#include "dbuscall.h"
#include "dbustimings.h"
#include "logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <atomic>
#include <functional>
#include <type_traits>

namespace {

const QString AvailableCurrent = QStringLiteral("availablecurrent");

// The name has no owner: the daemon is not on the bus, as opposed to one that did not answer.
bool isAbsent(const QDBusError& error)
{
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The answer kept in the entry as convert makes it; the error if the call ended in one.
template <typename Reply, typename T, typename Convert = std::identity>
QDBusError takeReply(const QDBusPendingCall& call, OutletStateCache::Entry<T>& entry,
                     Convert convert = {})
{
    const QDBusPendingReply<Reply> reply = call;
    if (reply.isError())
        return reply.error();
    entry.state = OutletStateCache::Entry<T>::Read;
    entry.value = convert(reply.value());
    return {};
}

std::string absentMessage(const QString& service)
{
    return "No answer from " + DBusCall::daemonName(service).toStdString();
}

} // namespace

namespace {
QString connectionName()
{
    static std::atomic<int> made{0};
    return QStringLiteral("vt-outlet-states-%1").arg(++made);
}
} // namespace

OutletStateCache::OutletStateCache(int refreshMs)
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName()))
    , m_services{BusNames::StationCore, BusNames::SlaveController}
{
    if (!m_connection.isConnected())
        logf(LogError, "OutletStateCache", "No bus connection: %s",
             m_connection.lastError().message().toUtf8().constData());
    m_published = std::make_shared<const Snapshot>(m_current);
    // Subscribed before the first reads, so that no change falls between them.
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_connection);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    for (const QString& service : m_services)
        m_watcher->addWatchedService(service);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &OutletStateCache::_onOwnerChanged);
    m_connection.connect(BusNames::SlaveController, SlaveControllerPaths::NodeManager,
                         SlaveControllerInterfaces::NodeManager,
                         QStringLiteral("EvseStatusChanged"), this,
                         SLOT(_onEvseStatusChanged(uchar, QVariantMap)));
    m_connection.connect(BusNames::SlaveController, SlaveControllerPaths::NodeManager,
                         SlaveControllerInterfaces::NodeManager, QStringLiteral("PropertyChanged"),
                         this, SLOT(_onPropertyChanged(uchar, QVariantMap)));
    for (int daemon = 0; daemon < Daemons; ++daemon) {
        // Until an answer says otherwise; requests ask the daemon themselves meanwhile.
        m_present[daemon] = true;
        _refreshDaemon(Daemon(daemon));
    }
    if (refreshMs > 0) {
        m_tick = new QTimer(this);
        m_tick->setInterval(refreshMs);
        connect(m_tick, &QTimer::timeout, this, [this] {
            for (int daemon = 0; daemon < Daemons; ++daemon) {
                if (m_present[daemon])
                    _refreshDaemon(Daemon(daemon));
            }
        });
        m_tick->start();
    }
}

OutletStateCache::~OutletStateCache()
{
    // Nothing may use the connection once it is closed.
    delete m_tick;
    delete m_watcher;
    for (QDBusPendingCallWatcher* call : findChildren<QDBusPendingCallWatcher*>())
        delete call;
    const QString name = m_connection.name();
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

std::shared_ptr<const OutletStateCache::Snapshot> OutletStateCache::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_published;
}

void OutletStateCache::_onEvseStatusChanged(uchar port, const QVariantMap&)
{
    const int outlet = int(port) - 1;
    if (outlet < 0 || outlet >= Outlets)
        return;
    // The station controller takes its states from this signal; the available current and the
    // session may have moved with it.
    for (int item = 0; item < Items; ++item) {
        if (!_ofDaemon(Item(item)))
            _refresh(outlet, Item(item));
    }
}

void OutletStateCache::_onPropertyChanged(uchar port, const QVariantMap& properties)
{
    const int outlet = int(port) - 1;
    if (outlet < 0 || outlet >= Outlets)
        return;
    const auto current = properties.constFind(AvailableCurrent);
    if (current == properties.constEnd())
        return;
    // Answers and signals of one daemon arrive in the order it sent them, so the latest wins.
    auto& entry = m_current.outlets[outlet].assignment;
    entry.state = Entry<int>::Read;
    entry.value = current->toInt();
    _publish();
}

void OutletStateCache::_onOwnerChanged(const QString& service, const QString&,
                                       const QString& newOwner)
{
    const Daemon daemon = service == m_services[StationDaemon] ? StationDaemon : OutletDaemon;
    ++m_generation[daemon];
    for (auto& outlet : m_slots) {
        for (int item = 0; item < Items; ++item) {
            if (_daemonOf(Item(item)) == daemon)
                outlet[item] = Slot{};
        }
    }
    m_present[daemon] = !newOwner.isEmpty();
    logf(LogInfo, "OutletStateCache", "%s %s", DBusCall::daemonName(service).toUtf8().constData(),
         newOwner.isEmpty() ? "left the bus" : "is on the bus, reading its outlet states");
    _setAll(daemon, newOwner.isEmpty());
    if (!newOwner.isEmpty())
        _refreshDaemon(daemon);
}

template <typename F> void OutletStateCache::_visit(int outlet, Item item, F&& f)
{
    Outlet& entries = m_current.outlets[outlet];
    switch (item) {
    case Mode:
        return f(entries.mode);
    case State:
        return f(entries.state);
    case Mac:
        return f(entries.mac);
    case Assignment:
        return f(entries.assignment);
    case Status:
        return f(entries.status);
    case OutletCount:
        return f(m_current.outletCount);
    case Meters:
    case Items:
        return f(m_current.meters);
    }
}

void OutletStateCache::_refreshDaemon(Daemon daemon)
{
    for (int item = 0; item < Items; ++item) {
        if (_daemonOf(Item(item)) != daemon)
            continue;
        if (!_ofDaemon(Item(item))) {
            for (int outlet = 0; outlet < Outlets; ++outlet)
                _refresh(outlet, Item(item));
            continue;
        }
        bool read = false;
        _visit(0, Item(item), [&read](const auto& entry) {
            read = entry.state == std::remove_reference_t<decltype(entry)>::Read;
        });
        if (!read)
            _refresh(0, Item(item));
    }
}

void OutletStateCache::_refresh(int outlet, Item item)
{
    Slot& slot = m_slots[outlet][item];
    if (slot.inFlight) {
        slot.again = true;
        return;
    }
    const Daemon daemon = _daemonOf(item);
    if (!m_present[daemon])
        return;
    const auto station = [](const QString& path, const QString& interface, const char* method) {
        return QDBusMessage::createMethodCall(BusNames::StationCore, path, interface,
                                              QLatin1String(method));
    };
    const auto outletd = [](const QString& path, const QString& interface, const char* method) {
        return QDBusMessage::createMethodCall(BusNames::SlaveController, path, interface,
                                              QLatin1String(method));
    };
    const QVariant port = QVariant::fromValue(uchar(outlet + 1));
    QDBusMessage message;
    switch (item) {
    case Mode:
    case State:
        message = station(StationCorePaths::ConfigurationManager,
                          StationCoreInterfaces::ConfigurationManager,
                          item == Mode ? "outletMode" : "outletState");
        message << outlet + 1;
        break;
    case Mac:
        message = station(StationCorePaths::SessionManager, StationCoreInterfaces::SessionManager,
                          "GetMac");
        message << outlet + 1;
        break;
    case Assignment:
    case Status:
        message = outletd(SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
                          item == Assignment ? "GetProperties" : "GetEvseStatus");
        message << port;
        break;
    case OutletCount:
        message = outletd(SlaveControllerPaths::NodeManager,
                          QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
        message << SlaveControllerInterfaces::NodeManager << QStringLiteral("outletcontrollers");
        break;
    case Meters:
    case Items:
        message = outletd(SlaveControllerPaths::MeasurementManager,
                          SlaveControllerInterfaces::MeasurementManager, "meterList");
        break;
    }
    slot.inFlight = true;
    const QDBusPendingCall call =
        m_connection.asyncCall(message, DBusTimings::current().defaultCallMs);
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    const quint64 generation = m_generation[daemon];
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, outlet, item, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                _onReply(outlet, item, generation, *finished);
            });
}

void OutletStateCache::_onReply(int outlet, Item item, quint64 generation,
                                const QDBusPendingCall& call)
{
    const Daemon daemon = _daemonOf(item);
    if (generation != m_generation[daemon])
        return;
    Slot& slot = m_slots[outlet][item];
    slot.inFlight = false;
    Outlet& entries = m_current.outlets[outlet];
    // The reply is held against the type the wrappers expect: another type is an error too.
    QDBusError error;
    switch (item) {
    case Mode:
        error = takeReply<QString>(call, entries.mode);
        break;
    case State:
        error = takeReply<QString>(call, entries.state);
        break;
    case Mac:
        error = takeReply<QString>(call, entries.mac);
        break;
    case Assignment:
        error = takeReply<QVariantMap>(call, entries.assignment, [](const QVariantMap& properties) {
            return properties.value(AvailableCurrent, 0).toInt();
        });
        break;
    case Status:
        error = takeReply<QVariantMap>(call, entries.status);
        break;
    case OutletCount:
        error = takeReply<QDBusVariant>(call, m_current.outletCount, [](const QDBusVariant& value) {
            return value.variant().toInt();
        });
        break;
    case Meters:
    case Items:
        error = takeReply<QStringList>(call, m_current.meters);
        break;
    }
    if (error.isValid()) {
        if (isAbsent(error)) {
            // Gone before it was asked: its name owner change, if any, is on its way.
            m_present[daemon] = false;
            _setAll(daemon, true);
            return;
        }
        if (DBusCall::isNoAnswer(error))
            _setFailed(outlet, item, 503, absentMessage(m_services[daemon]));
        else
            _setFailed(outlet, item, 500, dbusErrorText(error));
    }
    _publish();
    if (slot.again) {
        slot.again = false;
        _refresh(outlet, item);
    }
}

void OutletStateCache::_setFailed(int outlet, Item item, int status, const std::string& message)
{
    _visit(outlet, item, [&](auto& entry) {
        using EntryType = std::remove_reference_t<decltype(entry)>;
        // Logged once per failure, not on every tick of a silent daemon.
        if (entry.state != EntryType::Failed || entry.message != message)
            logf(LogError, "OutletStateCache", "Outlet %d: %s", outlet + 1, message.c_str());
        entry.state = EntryType::Failed;
        entry.status = status;
        entry.message = message;
    });
}

void OutletStateCache::_setAll(Daemon daemon, bool absent)
{
    const std::string message = absentMessage(m_services[daemon]);
    const auto set = [&](auto& entry) {
        using EntryType = std::remove_reference_t<decltype(entry)>;
        entry = EntryType{};
        if (absent) {
            entry.state = EntryType::Failed;
            entry.status = 503;
            entry.message = message;
        }
    };
    for (int item = 0; item < Items; ++item) {
        if (_daemonOf(Item(item)) != daemon)
            continue;
        for (int outlet = 0; outlet < (_ofDaemon(Item(item)) ? 1 : Outlets); ++outlet)
            _visit(outlet, Item(item), set);
    }
    _publish();
}

void OutletStateCache::_publish()
{
    auto next = std::make_shared<const Snapshot>(m_current);
    std::lock_guard lock(m_mutex);
    m_published = std::move(next);
}
