#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <memory>
#include <mutex>
#include <string>

class QDBusPendingCall;
class QDBusServiceWatcher;
class QTimer;

// What the outlet-states and energy pages show of outlets 1 and 2 (the station controller's mode,
// state and vehicle address, the outlet daemon's available current and its status of the outlet
// and meter), kept from what the two daemons last answered so that a request makes no bus call.
// Filled at start and whenever either bus name gets a new owner; the station controller's values
// are read again on each status signal of the outlet daemon (its states follow those), and every
// value on a short tick, since neither daemon announces every change. While a name has no owner its
// values are the error of an absent daemon, never the last ones it gave. Lives on the main thread;
// connection threads read a snapshot.
class OutletStateCache : public QObject {
    Q_OBJECT
public:
    static constexpr int Outlets = 2;

    // One value: not read since its daemon (re)appeared, read, or the answer its last read
    // ended in (an HTTP status and message, as the blocking wrappers throw them).
    template <typename T> struct Entry {
        enum State { Unread, Read, Failed };
        State state = Unread;
        T value{};
        int status = 0;
        std::string message;
    };
    struct Outlet {
        Entry<QString> mode;
        Entry<QString> state;
        Entry<int> assignment;
        // As GetEvseStatus gives it: the charge and pilot states and the meter's values.
        Entry<QVariantMap> status;
        // The vehicle's address in the station controller's session.
        Entry<QString> mac;
    };
    struct Snapshot {
        std::array<Outlet, Outlets> outlets;
        // The outlet daemon's outlets and meter paths: fixed while it runs, so read once per
        // owner (and again while a read failed).
        Entry<int> outletCount;
        Entry<QStringList> meters;
    };

    // refreshMs: the tick that reads every value again; 0 for none (signals and owner changes
    // only). The reads go over a system-bus connection of the cache's own, so that they never
    // wait behind the requests' calls (nor theirs behind these), and a watch of the calls a
    // request causes does not see them.
    explicit OutletStateCache(int refreshMs);
    ~OutletStateCache() override;

    // Never empty.
    std::shared_ptr<const Snapshot> snapshot() const;

    static constexpr int DefaultRefreshMs = 1000;

private Q_SLOTS:
    void _onEvseStatusChanged(uchar port, const QVariantMap& properties);
    void _onPropertyChanged(uchar port, const QVariantMap& properties);
    void _onOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    // The items from OutletCount on are the daemon's, not an outlet's: they use outlet 0's slots.
    enum Item { Mode, State, Mac, Assignment, Status, OutletCount, Meters, Items };
    enum Daemon { StationDaemon, OutletDaemon, Daemons };
    struct Slot {
        bool inFlight = false;
        // Asked again while a read was on the way: its answer may predate the change.
        bool again = false;
    };

    static Daemon _daemonOf(Item item) { return item <= Mac ? StationDaemon : OutletDaemon; }
    static bool _ofDaemon(Item item) { return item >= OutletCount; }
    // Calls f with the entry an item of an outlet (or of its daemon) is kept in.
    template <typename F> void _visit(int outlet, Item item, F&& f);
    // Every item of the daemon; its fixed ones only while they are not read.
    void _refreshDaemon(Daemon daemon);
    void _refresh(int outlet, Item item);
    void _onReply(int outlet, Item item, quint64 generation, const QDBusPendingCall& call);
    // Every value of the daemon takes that state; Failed with the answer for an absent daemon.
    void _setAll(Daemon daemon, bool absent);
    void _setFailed(int outlet, Item item, int status, const std::string& message);
    void _publish();

    QDBusConnection m_connection;
    std::array<QString, Daemons> m_services;
    std::array<bool, Daemons> m_present{};
    // Counts owners: an answer sent to an earlier owner is dropped.
    std::array<quint64, Daemons> m_generation{};
    std::array<std::array<Slot, Items>, Outlets> m_slots{};
    // The main thread's own copy, published whole after each change.
    Snapshot m_current;
    QDBusServiceWatcher* m_watcher = nullptr;
    QTimer* m_tick = nullptr;

    mutable std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_published;
};
