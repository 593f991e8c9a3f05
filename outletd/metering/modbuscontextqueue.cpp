#include "modbuscontextqueue.h"

#include "modbusmanager.h"
#include "modbusunit.h"
#include "outletlogging.h"
#include "outletpaths.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include <poll.h>

namespace {

constexpr int EmptyQueueRestMs = 5000;
constexpr int StaleRestMs = 5000;
// A disabled unit is enabled from the main thread without telling the line.
constexpr int DisabledRecheckMs = 1000;
constexpr qint64 StateDumpIntervalMs = 900000;
constexpr uint32_t ResponseTimeoutUs = 500000;
// Before each raw attempt.
constexpr auto RawAttemptPause = std::chrono::milliseconds(10);
// The units get the line this many times as long as a raw attempt took.
constexpr int RawShareFactor = 2;

std::atomic<int> reopenIntervalMs{5000};

} // namespace

ModbusContextQueue::ModbusContextQueue(Modbus::Channel channel, const LineSettings& settings,
                                       QObject* parent)
    : QObject(parent)
    , m_channel(channel)
    , m_settings(settings)
{
    _openContext(true);
    m_stateDump.start();
}

ModbusContextQueue::~ModbusContextQueue()
{
    _closeContext();
}

void ModbusContextQueue::addUnit(ModbusUnit* unit)
{
    m_units.push_back(unit);
}

int ModbusContextQueue::unitCount() const
{
    return int(m_units.size());
}

void ModbusContextQueue::process()
{
    qCDebug(lcModbus) << "process" << m_units.size();
    for (;;) {
        const int restMs = _useContext();
        if (restMs < 0)
            break;
        _rest(restMs);
    }
    _rest(0);
    _failRawRequests(RawStatus::Stopped);
}

void ModbusContextQueue::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
}

bool ModbusContextQueue::submit(RawRequest request)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || int(m_rawRequests.size()) >= MaxWaitingRawRequests)
        return false;
    request.attemptsMade = 0;
    m_rawRequests.push_back(std::move(request));
    m_rawArrived = true;
    m_wake.notify_all();
    return true;
}

void ModbusContextQueue::pause()
{
    std::lock_guard lock(m_mutex);
    m_running = false;
}

void ModbusContextQueue::resume()
{
    std::lock_guard lock(m_mutex);
    m_running = true;
    m_wake.notify_all();
}

bool ModbusContextQueue::isBusy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

bool ModbusContextQueue::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_busy; });
}

QString ModbusContextQueue::stateText(ContextState state)
{
    switch (state) {
    case ContextState::Running:
        return QStringLiteral("running");
    case ContextState::Stale:
        return QStringLiteral("stale");
    case ContextState::Faulty:
        return QStringLiteral("faulty");
    case ContextState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

void ModbusContextQueue::setReopenInterval(int milliseconds)
{
    reopenIntervalMs = milliseconds;
}

int ModbusContextQueue::_useContext()
{
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping)
            return -1;
        if (!m_running) {
            m_busy = false;
            m_idle.notify_all();
            m_wake.wait(lock, [this] { return m_running || m_stopping; });
            return 0;
        }
        m_busy = true;
        m_rawArrived = false;
    }

    if (!m_context && !_openContext(false)) {
        // Nobody knows when the line comes back; the callers are answered now.
        _failRawRequests(RawStatus::NoContext);
        return reopenIntervalMs;
    }

    // A raw request whose turn it is goes before the units: their share of the line is kept
    // by the hold after each attempt.
    const qint64 rawWaitMs = _rawWaitMs();
    if (rawWaitMs == 0) {
        _serveRawRequest();
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    qint64 restMs = EmptyQueueRestMs;
    if (now < m_unitsRestUntil) {
        restMs = std::chrono::ceil<std::chrono::milliseconds>(m_unitsRestUntil - now).count();
        return int(rawWaitMs > 0 ? std::min(restMs, rawWaitMs) : restMs);
    }
    if (rawWaitMs > 0)
        restMs = std::min(restMs, rawWaitMs);
    if (m_units.empty())
        return int(restMs);

    // The next unit with work, in cyclic order; those passed over move to the end.
    ModbusUnit* unit = nullptr;
    for (size_t i = 0; i < m_units.size(); ++i) {
        ModbusUnit* candidate = m_units.front();
        const qint64 dueMs =
            candidate->isDisabled() ? DisabledRecheckMs : candidate->msecsUntilDue();
        if (dueMs <= 0) {
            unit = candidate;
            break;
        }
        restMs = std::min(restMs, dueMs);
        m_units.pop_front();
        m_units.push_back(candidate);
    }
    if (!unit)
        return int(restMs);

    m_units.pop_front();
    unit->useContext(m_context);
    m_units.push_back(unit);

    if (_lineLost()) {
        qCCritical(lcModbus) << "_useContext"
                             << "Lost the modbus line" << ModbusManager::devicePath(m_channel)
                             << ", trying to reopen it";
        _closeContext();
        return reopenIntervalMs;
    }

    int afterMs = 0;
    _trackState(unit, &afterMs);
    if (afterMs > 0) {
        m_unitsRestUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(afterMs);
        if (rawWaitMs >= 0)
            afterMs = int(std::min<qint64>(afterMs, std::max<qint64>(rawWaitMs, 1)));
    }
    if (m_stateDump.elapsed() > StateDumpIntervalMs)
        _dumpStates();
    return afterMs;
}

qint64 ModbusContextQueue::_rawWaitMs() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_rawRequests.empty())
            return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_rawHeldUntil)
        return 0;
    return std::max<qint64>(
        1, std::chrono::ceil<std::chrono::milliseconds>(m_rawHeldUntil - now).count());
}

void ModbusContextQueue::_serveRawRequest()
{
    RawRequest request;
    {
        std::lock_guard lock(m_mutex);
        if (m_rawRequests.empty())
            return;
        request = std::move(m_rawRequests.front());
        m_rawRequests.pop_front();
    }
    // libmodbus refuses an address outside the RTU range; nothing may then go to the device
    // selected before.
    if (modbus_set_slave(m_context, request.slave) == -1) {
        request.finished(RawStatus::BadAddress, 0);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    modbus_flush(m_context);
    std::this_thread::sleep_for(RawAttemptPause);
    const bool done = request.attempt(m_context);
    const int error = done ? 0 : errno;
    ModbusUnit::markExchangeDone();
    const auto end = std::chrono::steady_clock::now();
    m_rawHeldUntil = end + RawShareFactor * (end - start);
    ++request.attemptsMade;

    if (done) {
        request.finished(RawStatus::Done, 0);
    } else if (request.attemptsMade >= RawAttempts) {
        request.finished(RawStatus::Failed, error);
    } else {
        std::lock_guard lock(m_mutex);
        m_rawRequests.push_front(std::move(request));
    }
    if (_lineLost()) {
        qCCritical(lcModbus) << "_useContext"
                             << "Lost the modbus line" << ModbusManager::devicePath(m_channel)
                             << ", trying to reopen it";
        _closeContext();
    }
}

void ModbusContextQueue::_failRawRequests(RawStatus status)
{
    std::deque<RawRequest> failed;
    {
        std::lock_guard lock(m_mutex);
        failed.swap(m_rawRequests);
    }
    for (RawRequest& request : failed)
        request.finished(status, 0);
}

bool ModbusContextQueue::_openContext(bool firstAttempt)
{
    const QByteArray device =
        OutletPaths::resolve(ModbusManager::devicePath(m_channel)).toLocal8Bit();
    if (firstAttempt)
        qCDebug(lcModbus) << "_createContext"
                          << "Baud rate: " << m_settings.baudRate;
    modbus_t* context = modbus_new_rtu(device.constData(), m_settings.baudRate, 'N', 8, 1);
    if (!context) {
        if (firstAttempt)
            qCCritical(lcModbus) << "_createContext"
                                 << "modbus_new_rtu failed: " << modbus_strerror(errno);
        return false;
    }
    modbus_set_response_timeout(context, 0, ResponseTimeoutUs);
    modbus_set_debug(context, m_settings.debug);
    if (modbus_connect(context) == -1) {
        const int error = errno;
        // One line per outage; the reader thread keeps trying quietly.
        if (firstAttempt)
            qCCritical(lcModbus) << "_createContext"
                                 << "modbus_connect failed: " << modbus_strerror(error);
        modbus_free(context);
        return false;
    }
    // Not every line driver knows RS-485 mode; the line works without it.
    modbus_rtu_set_serial_mode(context, MODBUS_RTU_RS485);
    m_context = context;
    if (!firstAttempt)
        qCInfo(lcModbus) << "_useContext"
                         << "Reopened the modbus line" << ModbusManager::devicePath(m_channel);
    return true;
}

void ModbusContextQueue::_closeContext()
{
    if (!m_context)
        return;
    modbus_close(m_context);
    modbus_free(m_context);
    m_context = nullptr;
}

bool ModbusContextQueue::_lineLost() const
{
    // A vanished device hangs the line up: every request would fail at once, so the thread
    // would spin instead of waiting for answers.
    pollfd descriptor{modbus_get_socket(m_context), POLLIN, 0};
    if (descriptor.fd < 0)
        return true;
    if (poll(&descriptor, 1, 0) < 0)
        return false;
    return descriptor.revents & (POLLHUP | POLLERR | POLLNVAL);
}

void ModbusContextQueue::_trackState(ModbusUnit* unit, int* restMs)
{
    const int address = modbus_get_slave(m_context);
    if (address == -1) {
        qCCritical(lcModbus) << "_useContext"
                             << "Failed to get context device address, errno" << errno;
    }

    ContextState state = ContextState::Running;
    if (unit->isFaulty()) {
        state = ContextState::Faulty;
    } else if (unit->isStale()) {
        unit->resetStaleValues();
        state = ContextState::Stale;
        *restMs = StaleRestMs;
    }

    const ContextState previous = m_states.value(address, ContextState::Unknown);
    if (state == previous)
        return;
    const QString message =
        QStringLiteral("Modbus device on address %1 changed context state from '%2' to '%3'")
            .arg(address)
            .arg(stateText(previous), stateText(state));
    if (previous == ContextState::Running)
        qCCritical(lcModbus) << "_useContext" << qUtf8Printable(message);
    else
        qCInfo(lcModbus) << "_useContext" << qUtf8Printable(message);
    m_states.insert(address, state);
}

void ModbusContextQueue::_dumpStates()
{
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
        qCDebug(lcModbus) << "_useContext"
                          << "Modbus device on address" << it.key() << "has context state"
                          << qUtf8Printable(stateText(it.value()));
    }
    m_stateDump.restart();
}

void ModbusContextQueue::_rest(int milliseconds)
{
    std::unique_lock lock(m_mutex);
    m_busy = false;
    m_idle.notify_all();
    if (milliseconds > 0) {
        m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return m_stopping || !m_running || m_rawArrived; });
    }
}
