#include "modbusregisterreader.h"

#include "clocktimer.h"
#include "modbusmeter.h"
#include "outletlogging.h"
#include "sessionparameters.h"

#include <QDebug>

#include <cerrno>
#include <cmath>

namespace {
// Counters this large are scaled down together, so the rate stays the same.
constexpr quint32 CounterLimit = 4294967278u;
constexpr int Attempts = 3;
constexpr int TcpPollIntervalMs = 100;

QString lastModbusError()
{
    return QString::fromLocal8Bit(modbus_strerror(errno));
}
} // namespace

qint64 RegisterBlock::value(ModbusRegister reg) const
{
    if (reg.count > 8) {
        throw IndexException("modbus address: " + std::to_string(reg.address) +
                             " is too big to read");
    }
    quint32 combined = 0;
    for (quint16 i = 0; i < reg.count; ++i) {
        const quint16 address = quint16(reg.address + i);
        if (address < startAddress)
            throw IndexException("invalid address");
        const size_t index = size_t(address - startAddress);
        if (index >= values.size()) {
            throw IndexException("modbus address: " + std::to_string(address) +
                                 " is outside scope of reading starting at " +
                                 std::to_string(startAddress));
        }
        if (i < 2)
            combined |= quint32(values[index]) << (16 * i);
    }
    if (reg.count == 1)
        return combined;
    return qint64(qint32(combined));
}

ModbusRegisterReader::ModbusRegisterReader(ModbusMeter* meter)
    : ModbusRegisterReader(meter, 0)
{}

ModbusRegisterReader::ModbusRegisterReader(ModbusMeter* meter, quint8 address)
    : m_meter(meter)
    , m_address(address)
{}

ModbusRegisterReader::~ModbusRegisterReader() = default;

bool ModbusRegisterReader::startChargingSession(modbus_t*, const OcmfTypes::SessionParameters&)
{
    qCCritical(lcModbusReader) << "startChargingSession"
                               << "default implementation";
    return false;
}

bool ModbusRegisterReader::endChargingSession(modbus_t*)
{
    qCCritical(lcModbusReader) << "endChargingSession"
                               << "default implementation";
    return false;
}

bool ModbusRegisterReader::acknowledgeOpenChargeMeterFileReceived(modbus_t*)
{
    return false;
}

bool ModbusRegisterReader::forceReady(modbus_t*)
{
    return false;
}

bool ModbusRegisterReader::updateBacklight(modbus_t*, bool)
{
    return true;
}

void ModbusRegisterReader::poll(modbus_t* context)
{
    // No exception leaves the polling thread: a throwing driver step is a failed one.
    if (!m_staticRead) {
        try {
            m_staticRead = readStatic(context);
        } catch (const std::exception& exception) {
            qCCritical(lcModbusReader) << "readStatic" << exception.what();
            m_staticRead = false;
        }
    }
    bool read = false;
    for (int attempt = 0; attempt < Attempts && !read; ++attempt) {
        ++m_attempts;
        m_failureReason.clear();
        try {
            read = readRegisters(context);
        } catch (const std::exception& exception) {
            m_failureReason = QString::fromUtf8(exception.what());
            read = false;
        }
    }
    if (read) {
        m_meter->markCommunicationOk();
        _handleCommandQueue(context);
    } else {
        _handleCommandQueue(context);
        m_meter->invalidateReadings(m_failureReason.isEmpty() ? lastModbusError()
                                                              : m_failureReason);
        ++m_failures;
    }
    if (m_attempts > CounterLimit) {
        m_failures = m_failures >> 16;
        m_attempts = 65535;
    }
}

void ModbusRegisterReader::_handleCommandQueue(modbus_t* context)
{
    // A command still waiting on the device keeps the others back.
    if (m_step) {
        runDueStep(context);
        return;
    }
    Command command;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_commandQueue.empty())
            return;
        command = std::move(m_commandQueue.front());
        m_commandQueue.pop_front();
    }
    _runCommand(command, context);
}

void ModbusRegisterReader::_runCommand(Command& command, modbus_t* context)
{
    bool result = false;
    try {
        result = command(context);
    } catch (const std::exception& exception) {
        m_step = nullptr;
        qCCritical(lcModbusReader)
            << "_handleCommandQueue"
            << "Exception while executing queued modbus command:" << exception.what();
    } catch (...) {
        m_step = nullptr;
        qCCritical(lcModbusReader) << "_handleCommandQueue"
                                   << "Unknown exception while executing queued modbus command";
    }
    if (!result && !m_step) {
        qCCritical(lcModbusReader) << "_handleCommandQueue"
                                   << "Error when executing function in handleCommandQueue";
    }
}

void ModbusRegisterReader::continueWith(Command step, int delayMs)
{
    m_step = std::move(step);
    m_stepDelayMs = delayMs;
    m_stepTimer.start();
}

qint64 ModbusRegisterReader::msecsUntilStep() const
{
    if (!m_step)
        return -1;
    return std::max<qint64>(0, m_stepDelayMs - m_stepTimer.elapsed());
}

bool ModbusRegisterReader::runDueStep(modbus_t* context)
{
    if (!m_step || m_stepTimer.elapsed() < m_stepDelayMs)
        return false;
    Command step = std::move(m_step);
    m_step = nullptr;
    _runCommand(step, context);
    return true;
}

void ModbusRegisterReader::enqueue(Command command)
{
    std::lock_guard lock(m_queueMutex);
    m_commandQueue.push_back(std::move(command));
}

size_t ModbusRegisterReader::queuedCommands() const
{
    std::lock_guard lock(m_queueMutex);
    return m_commandQueue.size();
}

void ModbusRegisterReader::startMeterSessionWrapper(const OcmfTypes::SessionParameters& parameters)
{
    // A copy: the command runs later on the polling thread.
    auto copy = std::make_shared<OcmfTypes::SessionParameters>(parameters);
    enqueue(
        Command([this, copy](modbus_t* context) { return startChargingSession(context, *copy); }));
}

void ModbusRegisterReader::stopMeterSessionWrapper()
{
    enqueue(&ModbusRegisterReader::endChargingSession);
    enqueue(&ModbusRegisterReader::acknowledgeOpenChargeMeterFileReceived);
}

void ModbusRegisterReader::acknowledgeOpenChargeMeterFileReceivedWrapper()
{
    enqueue(&ModbusRegisterReader::acknowledgeOpenChargeMeterFileReceived);
}

void ModbusRegisterReader::forceReadyWrapper()
{
    enqueue(&ModbusRegisterReader::forceReady);
}

void ModbusRegisterReader::updateBacklightWrapper(bool on)
{
    enqueue(&ModbusRegisterReader::updateBacklight, on);
}

double ModbusRegisterReader::errorRate() const
{
    const quint32 attempts = m_attempts;
    if (attempts == 0)
        return std::nan("");
    return double(m_failures) / double(attempts) * 100.0;
}

void ModbusRegisterReader::setTCPContext(modbus_t* context)
{
    if (m_meter->meterType() != EnergyMeterType::ModbusTcpMeter) {
        qCCritical(lcModbusReader) << "setTCPContext"
                                   << "parent meter has to be modbus TCP to set context";
        return;
    }
    if (!context) {
        qCCritical(lcModbusReader) << "setTCPContext"
                                   << "context is not valid";
        return;
    }
    m_tcpContext = context;
}

void ModbusRegisterReader::startReadTimer()
{
    if (m_meter->meterType() != EnergyMeterType::ModbusTcpMeter) {
        qCCritical(lcModbusReader) << "startReadTimer"
                                   << "parent meter has to be modbus TCP, not starting read timer";
        return;
    }
    if (!m_readTimer)
        m_readTimer = new ClockTimer(this);
    if (m_readTimer->isActive())
        return;
    connect(m_readTimer, &ClockTimer::timeout, this, &ModbusRegisterReader::_readNow,
            Qt::UniqueConnection);
    m_readTimer->start(TcpPollIntervalMs);
}

void ModbusRegisterReader::_readNow()
{
    if (m_tcpContext)
        poll(m_tcpContext);
}

void ModbusRegisterReader::selectDevice(modbus_t* context) const
{
    modbus_set_slave(context, m_address);
    modbus_flush(context);
}

int ModbusRegisterReader::writeHoldingRegister(modbus_t* context, const ModbusRegister& reg,
                                               quint16 value)
{
    const int result = m_meter->writeRegister(context, reg.address, value);
    if (result == -1) {
        m_failureReason = lastModbusError();
        throw ModbusException(m_failureReason.toStdString());
    }
    return result;
}

int ModbusRegisterReader::readHoldingRegisters(modbus_t* context, const ModbusRegister& reg,
                                               std::vector<quint16>& destination)
{
    if (destination.size() < reg.count)
        destination.resize(reg.count);
    const int result = m_meter->readRegisters(context, reg.address, reg.count, destination.data());
    if (result == -1) {
        m_failureReason = lastModbusError();
        throw ModbusException(m_failureReason.toStdString());
    }
    return result;
}

int ModbusRegisterReader::readRegisterBlock(modbus_t* context, quint16 startAddress, unsigned count,
                                            RegisterBlock& block)
{
    block.startAddress = startAddress;
    block.values.assign(count, 0);
    const int result =
        m_meter->readRegisters(context, startAddress, int(count), block.values.data());
    if (result == -1) {
        m_failureReason = lastModbusError();
        throw ModbusException(m_failureReason.toStdString());
    }
    return result;
}

bool ModbusRegisterReader::tryWriteHoldingRegister(modbus_t* context, int address, quint16 value)
{
    if (m_meter->writeRegister(context, address, value) == -1) {
        m_failureReason = lastModbusError();
        return false;
    }
    return true;
}

bool ModbusRegisterReader::tryWriteHoldingRegister(modbus_t* context, const ModbusRegister& reg,
                                                   quint16 value)
{
    return tryWriteHoldingRegister(context, reg.address, value);
}

bool ModbusRegisterReader::tryReadHoldingRegisters(modbus_t* context, const ModbusRegister& reg,
                                                   std::vector<quint16>& destination)
{
    if (destination.size() < reg.count)
        destination.resize(reg.count);
    if (m_meter->readRegisters(context, reg.address, reg.count, destination.data()) == -1) {
        m_failureReason = lastModbusError();
        return false;
    }
    return true;
}

void ModbusRegisterReader::setFailureReason(const QString& reason)
{
    m_failureReason = reason;
}

bool ModbusRegisterReader::readDirect(modbus_t* context, int address, int count,
                                      quint16* destination, bool report)
{
    if (m_meter->readRegisters(context, address, count, destination) == count)
        return true;
    m_failureReason = lastModbusError();
    if (report)
        m_meter->invalidateReadings(m_failureReason);
    return false;
}

void ModbusRegisterReader::reportFailure()
{
    m_meter->invalidateReadings(lastModbusError());
}
