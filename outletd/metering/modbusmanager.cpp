/*
 * Turns the configured lists of required devices into driver objects, runs one polling thread per
 * serial line that has units, and carries single-register requests onto those lines. The factories
 * have to be set before the manager is built, because the constructor calls them and nothing is
 * added afterwards. start() then launches the threads, leaveUnitsSafe() needs them still running,
 * and stopChannels() ends them before the destructor deletes the units they poll. Lookups read
 * maps filled during construction, while a queued request reports its outcome through the
 * receiver's event loop.
 */
#include "modbusmanager.h"

#include "energymeter.h"
#include "modbusunit.h"
#include "nullmeter.h"
#include "outletlogging.h"
#include "systemmanager.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <pthread.h>

namespace {

std::atomic<quint16> tcpPort{502};
// How often an orderly stop looks whether the units are done.
constexpr auto StopPollInterval = std::chrono::milliseconds(5);
// The highest address Modbus gives to a single device on a serial line; 248 to 255 are reserved.
constexpr int MaxRtuAddress = 247;

// The static inside the function is built on first use, so a setter that runs during another
// file's static initialisation still finds a constructed object. The two functions below rely on
// the same.
ModbusManager::MeterFactory& meterFactory()
{
    static ModbusManager::MeterFactory factory;
    return factory;
}

ModbusManager::OcuFactory& ocuFactory()
{
    static ModbusManager::OcuFactory factory;
    return factory;
}

ModbusManager::TcpMeterFactory& tcpMeterFactory()
{
    static ModbusManager::TcpMeterFactory factory;
    return factory;
}

// Built by instance(), destroyed by destroyInstance() or by a delete of the manager itself.
ModbusManager* theManager = nullptr;

} // namespace

void ModbusManager::setMeterFactory(MeterFactory factory)
{
    meterFactory() = std::move(factory);
}

void ModbusManager::setOcuFactory(OcuFactory factory)
{
    ocuFactory() = std::move(factory);
}

// The port is read once for each TCP meter while the manager is constructed; a later change does
// not reach meters that already exist.
void ModbusManager::setTcpPort(quint16 port)
{
    tcpPort = port;
}

void ModbusManager::setTcpMeterFactory(TcpMeterFactory factory)
{
    tcpMeterFactory() = std::move(factory);
}

ModbusManager* ModbusManager::instance()
{
    // theManager is assigned only after the constructor has returned. A factory called from that
    // constructor must therefore not call instance(), which would still see null and start
    // building another manager.
    if (!theManager)
        theManager = new ModbusManager(_requirementsFromSettings());
    return theManager;
}

void ModbusManager::destroyInstance()
{
    // The destructor resets theManager, so a second call deletes null, which does nothing, and a
    // later instance() builds a new manager from the settings of that moment.
    delete theManager;
}

ModbusManager::Requirements ModbusManager::_requirementsFromSettings()
{
    Requirements requirements;
    const SystemManager* system = SystemManager::global();
    // Without a system manager the requirements stay empty, and instance() then keeps a manager
    // that has neither meters nor lines. The system manager has to exist before the first
    // instance() call.
    if (!system)
        return requirements;
    const ConfigurationManager* configuration = system->configurationManager();
    requirements.tcpMeters = configuration->requiredTCPModbusMeters();
    requirements.meters = system->requiredModbusMeters();
    requirements.ocuUnits = system->requiredModbusOcuUnits();
    requirements.line.baudRate = configuration->valueInt(Setting::ModbusBaudRate);
    requirements.line.debug = configuration->valueBool(Setting::ModbusDebug);
    return requirements;
}

ModbusManager::ModbusManager(const Requirements& requirements, QObject* parent)
    : QObject(parent)
{
    for (const QString& address : requirements.tcpMeters) {
        // Calling an empty std::function throws, so a factory that was never set is treated like
        // one that has no driver.
        EnergyMeter* meter =
            tcpMeterFactory() ? tcpMeterFactory()(address, tcpPort.load()) : nullptr;
        if (!meter) {
            qCWarning(lcModbus) << "ModbusManager"
                                << "No driver for the Modbus TCP meter at" << address;
            continue;
        }
        m_ownedTcpMeters.append(meter);
        m_tcpMeters.insert(address, meter);
    }

    // The TCP meters are already in place here and remain usable, as they need no serial line. No
    // queue is made in this case, so queue() answers null for both lines.
    if (requirements.meters.isEmpty() && requirements.ocuUnits.isEmpty()) {
        qCDebug(lcModbus) << "ModbusManager"
                          << "No required Modbus units, thus not setting up any Modbus channels";
        return;
    }
    _setupModbusChannel(Modbus::Internal, requirements);
    _setupModbusChannel(Modbus::External, requirements);
}

ModbusManager::~ModbusManager()
{
    // A manager constructed directly, beside the shared one, must not clear the shared pointer.
    if (theManager == this)
        theManager = nullptr;
    // The reader threads work on the units, so they have to be joined before the units are
    // deleted. The queues are children of this object and go last, in the QObject destructor.
    stopChannels();
    qDeleteAll(m_ownedUnits);
    qDeleteAll(m_ownedTcpMeters);
}

void ModbusManager::stopChannels()
{
    // All lines are told to stop before the first join, so they wind down side by side and not one
    // after the other. The joined threads stay in m_threads, which means that a later start() does
    // nothing.
    for (ModbusContextQueue* queue : std::as_const(m_queues))
        queue->stop();
    for (auto& [channel, thread] : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void ModbusManager::_setupModbusChannel(Modbus::Channel channel, const Requirements& requirements)
{
    qCInfo(lcModbus) << "_setupModbusChannel"
                     << "Setting up modbus channel:" << channel;
    auto* queue = new ModbusContextQueue(channel, requirements.line, this);
    m_queues.insert(channel, queue);

    QMap<quint8, ModbusUnit*> units;
    // Owns, indexes and queues a unit in one step. If two units share an address, the later one
    // replaces the earlier in the lookup, but both are owned and handed to the queue.
    const auto add = [&](const ModbusPath& path, ModbusUnit* unit) {
        m_ownedUnits.append(unit);
        units.insert(path.address, unit);
        queue->addUnit(unit);
    };
    for (const RequiredModbusMeter& meter : requirements.meters) {
        const ModbusPath& path = meter.first;
        if (path.channel != channel) {
            qCDebug(lcModbus) << "_setupModbusChannel"
                              << "Ignoring meter on different channel:" << path.toPathString();
            continue;
        }
        qCInfo(lcModbus) << "_setupModbusChannel"
                         << "Adding meter for path" << path.toPathString();
        if (ModbusUnit* unit = meterFactory() ? meterFactory()(path, meter.second) : nullptr) {
            add(path, unit);
            continue;
        }
        // Answers like a meter that has not been read yet, so a reader sees "unknown" and
        // not 0.
        qCWarning(lcModbus) << "_setupModbusChannel"
                            << "No driver for the meter at" << path.toPathString()
                            << ", serving the placeholder meter";
        // The placeholder is a shared instance, so it is kept out of m_ownedUnits and never
        // deleted here. It is not in units either: a line with placeholders alone gets no thread,
        // yet getMeter() still finds them.
        m_placeholders[channel].insert(path.address, NullMeter::instance());
    }
    for (const ModbusPath& path : requirements.ocuUnits) {
        if (path.channel != channel)
            continue;
        qCInfo(lcModbus) << "_setupModbusChannel"
                         << "Adding OCU for path" << path.toPathString();
        if (ModbusUnit* unit = ocuFactory() ? ocuFactory()(path) : nullptr)
            add(path, unit);
        else
            qCWarning(lcModbus) << "_setupModbusChannel"
                                << "No driver for the OCU at" << path.toPathString();
    }

    // Leaving the line out of m_units is what keeps start() from launching a thread for it and
    // makes _exchange() refuse requests to it.
    if (units.isEmpty()) {
        qCDebug(lcModbus) << "_setupModbusChannel"
                          << "No units configured for modbus channel:" << channel;
        return;
    }
    m_units.insert(channel, units);
}

void ModbusManager::start()
{
    if (!m_threads.empty())
        return;
    for (auto it = m_units.cbegin(); it != m_units.cend(); ++it) {
        const auto channel = Modbus::Channel(it.key());
        qCDebug(lcModbus) << "_setupModbusChannel"
                          << "Starting reader thread for modbus channel" << channel << "with"
                          << it.value().size() << "configured units.";
        ModbusContextQueue* queue = m_queues.value(channel);
        std::thread& thread = m_threads[channel] = std::thread([queue] { queue->process(); });
        // Linux allows 15 characters plus the terminator for a thread name, and both names are
        // exactly 15 long. A longer one would be rejected and the thread would keep its old name.
        pthread_setname_np(thread.native_handle(),
                           channel == Modbus::Internal ? "modbus.internal" : "modbus.external");
    }
}

EnergyMeter* ModbusManager::getMeter(const ModbusPath& path) const
{
    // value() yields an empty map or null for an unknown line or address and inserts nothing. The
    // cast goes sideways from ModbusUnit to EnergyMeter, which needs dynamic_cast; when no polled
    // meter is found, the placeholder is tried next.
    if (ModbusUnit* unit = m_units.value(path.channel).value(path.address);
        unit && unit->unitType() == ModbusUnit::Meter) {
        if (auto* meter = dynamic_cast<EnergyMeter*>(unit))
            return meter;
    }
    if (EnergyMeter* placeholder = m_placeholders.value(path.channel).value(path.address))
        return placeholder;
    qCWarning(lcModbus) << "getMeter"
                        << "Failed to get requested Modbus meter at: " << path.address << "@"
                        << devicePath(Modbus::Channel(path.channel));
    return nullptr;
}

ModbusUnit* ModbusManager::getOcu(const ModbusPath& path) const
{
    ModbusUnit* unit = m_units.value(path.channel).value(path.address);
    if (unit && unit->unitType() == ModbusUnit::ControlUnit)
        return unit;
    qCWarning(lcModbus) << "getOcu"
                        << "Failed to get requested OCU at: " << path.address << "@"
                        << devicePath(Modbus::Channel(path.channel));
    return nullptr;
}

EnergyMeter* ModbusManager::getMeterForPort(int port) const
{
    return getMeter({Modbus::Internal, quint8(port)});
}

EnergyMeter* ModbusManager::tcpMeter(const QString& address) const
{
    return m_tcpMeters.value(address);
}

QString ModbusManager::devicePath(Modbus::Channel channel)
{
    // There is no default label, so the compiler can warn when a new channel is left out. A number
    // cast to Channel that matches no enumerator also ends up at the critical message.
    switch (channel) {
    case Modbus::Internal:
        return QStringLiteral("/dev/ttyModbusOcu");
    case Modbus::External:
        return QStringLiteral("/dev/ttyModbusExt");
    case Modbus::Invalid:
        break;
    }
    qCCritical(lcModbus) << "devicePath"
                         << "Incorrect configuration detected. Expect trouble ahead!";
    return {};
}

void ModbusManager::setRegister(Modbus::Channel channel, int slave, quint16 address, quint16 value,
                                QObject* receiver, WriteDone done)
{
    // Runs on the line's reader thread, so it captures plain copies and nothing of the manager.
    const auto write = [address, value](modbus_t* context) {
        return modbus_write_register(context, address, value) != -1;
    };
    _exchange("setRegister", channel, slave, write, receiver,
              [done = std::move(done)](ModbusContextQueue::RawStatus status, int error) {
                  // Only a failed exchange has an error number worth logging here; the other
                  // outcomes are logged in _exchange() or just reported as false.
                  if (status == ModbusContextQueue::RawStatus::Failed)
                      qCWarning(lcModbus) << "setRegister"
                                          << "could not set register, "
                                          << "errno " << error << modbus_strerror(error);
                  done(status == ModbusContextQueue::RawStatus::Done);
              });
}

void ModbusManager::readRegister(Modbus::Channel channel, int slave, quint16 address,
                                 QObject* receiver, ReadDone done)
{
    // Written on the reader thread, read once finished has been handed over.
    auto value = std::make_shared<quint16>(0);
    // Both lambdas share ownership of the value, so it outlives this call and whichever of them is
    // released first.
    const auto read = [address, value](modbus_t* context) {
        return modbus_read_registers(context, address, 1, value.get()) == 1;
    };
    _exchange(
        "readRegister", channel, slave, read, receiver,
        [slave, value, done = std::move(done)](ModbusContextQueue::RawStatus status, int error) {
            if (status == ModbusContextQueue::RawStatus::Failed)
                qCWarning(lcModbus) << "readRegister"
                                    << "could not read register for slave id" << slave << "errno "
                                    << error << modbus_strerror(error);
            done(status == ModbusContextQueue::RawStatus::Done ? *value : 0);
        });
}

void ModbusManager::_exchange(const char* operation, Modbus::Channel channel, int slave,
                              std::function<bool(modbus_t*)> attempt, QObject* receiver,
                              ExchangeDone finished)
{
    using RawStatus = ModbusContextQueue::RawStatus;
    // This and the other early exits call finished before _exchange() returns, on the caller's own
    // thread, so a caller must be ready for its callback to run inside the request.
    if (!m_units.contains(channel)) {
        qCWarning(lcModbus) << operation << "invalid channel!";
        finished(RawStatus::Failed, 0);
        return;
    }
    // Outside the RTU address range nothing is sent.
    if (slave < 0 || slave > MaxRtuAddress) {
        // Address 0, the Modbus broadcast address, passes this check; 248 or -1 ends here.
        finished(RawStatus::BadAddress, 0);
        return;
    }
    ModbusContextQueue* queue = m_queues.value(channel);
    // Before start() nobody would take the request off the queue, so it is answered now and not
    // left waiting.
    if (!m_threads.contains(channel)) {
        qCWarning(lcModbus) << operation << "the line is not polled";
        finished(RawStatus::Stopped, 0);
        return;
    }
    ModbusContextQueue::RawRequest request;
    request.slave = slave;
    request.attempt = std::move(attempt);
    // The outcome travels to the receiver's thread; the context warning is written there too.
    request.finished = [operation, receiver, finished](RawStatus status, int error) {
        // Called on the reader thread, this only posts an event. The receiver must still exist at
        // that moment, and its thread needs a running event loop for the callback to arrive. The
        // operation pointer is kept as it is, which is fine for the string literals passed in.
        QMetaObject::invokeMethod(
            receiver,
            [operation, finished, status, error] {
                if (status == RawStatus::NoContext)
                    qCWarning(lcModbus) << operation << "context not valid!";
                finished(status, error);
            },
            Qt::QueuedConnection);
    };
    if (!queue->submit(std::move(request))) {
        qCWarning(lcModbus) << operation << "too many register requests waiting for the line";
        finished(RawStatus::Stopped, 0);
    }
}

bool ModbusManager::leaveUnitsSafe(int timeoutMs)
{
    // With no thread started, nothing would carry out the units' last requests, so there is
    // nothing to wait for. For the same reason this call belongs before stopChannels().
    if (m_threads.empty())
        return true;
    // Every unit is asked before any is waited for, so they all share the one timeout.
    for (ModbusUnit* unit : std::as_const(m_ownedUnits))
        unit->prepareStop();
    const auto allSafe = [this] {
        return std::all_of(m_ownedUnits.cbegin(), m_ownedUnits.cend(),
                           [](const ModbusUnit* unit) { return unit->readyToStop(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The units are checked before the clock, so a timeout of 0 still succeeds if all are ready.
    // With 12 ms the checks fall at about 0, 5, 10 and 15 ms, and the last one gives up: the wait
    // can overrun by roughly one interval.
    while (!allSafe()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(StopPollInterval);
    }
    return true;
}
