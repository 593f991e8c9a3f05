#include "pts.h"

#include "busnames.h"
#include "clocktimer.h"
#include "daemonnotify.h"
#include "modbusmanager.h"
#include "outletlogging.h"
#include "outletpaths.h"
#include "portvane.h"
#include "ptsadaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr int Baud = 9600;
constexpr int SlaveAddress = 1;
constexpr int RegisterAddress = 0;
// The slave's register map.
constexpr int Coils = 2000;
constexpr int HoldingRegisters = 125;
// How long the slave waits for a request before it looks at the stop flag again.
constexpr uint32_t ReceiveTimeoutUs = 200000;

QByteArray linePath(Modbus::Channel channel)
{
    return OutletPaths::resolve(ModbusManager::devicePath(channel)).toLatin1();
}

} // namespace

Pts::Pts(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerService(BusNames::SlaveController))
        qFatal("Failed to register service");
    new PtsAdaptor(this);
    if (!bus.registerObject(SlaveControllerPaths::Pts, this, QDBusConnection::ExportAdaptors))
        qFatal("Failed to register pts path");

    m_watchdog = new ClockTimer(this);
    m_watchdog->setInterval(Portvane::watchdogInterval());
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &ClockTimer::timeout, this, &Pts::_notifyWatchdog);
    m_watchdog->start();

    // The object stays on the bus either way, so that the test can report the failure.
    if (!setupMaster() || !setupSlave()) {
        m_failed = true;
        return;
    }
    m_slaveThread = std::thread(&Pts::_serveSlave, this);
}

Pts::~Pts()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_slaveThread.joinable())
        m_slaveThread.join();
    for (modbus_t* context : {m_masterContext, m_slaveContext}) {
        if (context) {
            modbus_close(context);
            modbus_free(context);
        }
    }
    if (m_mbMapping)
        modbus_mapping_free(m_mbMapping);
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.unregisterObject(SlaveControllerPaths::Pts);
    bus.unregisterService(BusNames::SlaveController);
}

bool Pts::TestRS485()
{
    return _ping();
}

void Pts::_notifyWatchdog()
{
    DaemonNotify::watchdog();
    m_watchdog->start();
}

bool Pts::setupMaster()
{
    m_masterContext = modbus_new_rtu(linePath(Modbus::Internal).constData(), Baud, 'N', 8, 1);
    if (!m_masterContext) {
        qCCritical(lcPts) << "setupMaster"
                          << "Failed to create master context";
        return false;
    }
    if (modbus_set_slave(m_masterContext, SlaveAddress) == -1) {
        qCCritical(lcPts) << "setupMaster"
                          << "Failed to set master slave";
        return false;
    }
    if (modbus_connect(m_masterContext) == -1) {
        qCCritical(lcPts) << "setupMaster"
                          << "Failed to connect master context";
        return false;
    }
    return true;
}

bool Pts::setupSlave()
{
    m_slaveContext = modbus_new_rtu(linePath(Modbus::External).constData(), Baud, 'N', 8, 1);
    if (!m_slaveContext) {
        qCCritical(lcPts) << "setupSlave"
                          << "Failed to create slave context";
        return false;
    }
    if (modbus_set_slave(m_slaveContext, SlaveAddress) == -1) {
        qCCritical(lcPts) << "setupSlave"
                          << "Failed to set slave";
        return false;
    }
    if (modbus_connect(m_slaveContext) == -1) {
        qCCritical(lcPts) << "setupSlave"
                          << "Failed to connect slave context";
        return false;
    }
    m_mbMapping = modbus_mapping_new(Coils, 0, HoldingRegisters, 0);
    if (!m_mbMapping) {
        qCCritical(lcPts) << "setupSlave"
                          << "Cannot allocate m_mbMapping";
        return false;
    }
    // Without it the thread could not notice the stop flag while the line is quiet.
    modbus_set_indication_timeout(m_slaveContext, 0, ReceiveTimeoutUs);
    return true;
}

bool Pts::_ping()
{
    if (m_failed)
        return false;
    {
        // A request still waiting from an earlier test answers this one.
        std::lock_guard lock(m_mutex);
        m_pongRequested = true;
    }
    m_wake.notify_one();

    // A late answer to an earlier test is no answer to this one.
    modbus_flush(m_masterContext);
    quint16 value = 0;
    if (modbus_read_registers(m_masterContext, RegisterAddress, 1, &value) != 1) {
        qCCritical(lcPts) << "_ping"
                          << "Error in modbus read";
        return false;
    }
    if (value != ExpectedValue)
        return false;
    qCInfo(lcPts) << "_ping"
                  << "Ping Pong successful";
    return true;
}

void Pts::_serveSlave()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_pongRequested; });
            if (m_stop)
                return;
            // Taken before it is answered: a test that asks while this one is answered (its
            // master has its answer already) is served next, not dropped with this request.
            m_pongRequested = false;
        }
        _pong();
        if (m_failed)
            return;
    }
}

bool Pts::_stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void Pts::_pong()
{
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    int length = 0;
    do {
        if (_stopping())
            return;
        length = modbus_receive(m_slaveContext, request);
        // A quiet line is no failure: the time-out is only there for the stop flag.
        if (length == -1 && errno == ETIMEDOUT)
            length = 0;
        // 0 also for a request to another slave, which is not ours to answer.
    } while (length == 0);

    if (length < 0) {
        qCCritical(lcPts) << "_pong"
                          << "Error in modbus pong receive";
        m_failed = true;
        return;
    }
    m_mbMapping->tab_registers[RegisterAddress] = ExpectedValue;
    if (modbus_reply(m_slaveContext, request, length, m_mbMapping) == -1) {
        qCCritical(lcPts) << "_pong"
                          << "Error in modbus pong reply";
        m_failed = true;
    }
}
