#include "modbustcpmeter.h"

#include "clocktimer.h"
#include "configurationmanager.h"
#include "modbusdeviceidentification.h"
#include "modbusem24.h"
#include "modbusregisterreader.h"
#include "modbussiemenspac3220.h"
#include "outletlogging.h"
#include "systemmanager.h"

#include <QDebug>
#include <QThread>

#include <cerrno>

namespace {
constexpr int IdentificationRegister = 11;
constexpr int Em24FirstCode = 1648;
constexpr int Em24LastCode = 1653;

bool modbusDebug()
{
    const SystemManager* system = SystemManager::global();
    return system && system->configurationManager()->valueBool(Setting::ModbusDebug);
}

// A new socket in place of the old one, which is closed first so that outages leave no
// descriptors behind.
bool relink(modbus_t* context)
{
    modbus_close(context);
    return modbus_connect(context) == 0;
}
} // namespace

ModbusTCPMeter::ModbusTCPMeter(const QString& ipAddress, int port)
    : ModbusMeter(0, EnergyMeterType::ModbusTcpMeter)
    , m_ipAddress(ipAddress)
    , m_port(port)
{
    m_tcpContext = modbus_new_tcp(ipAddress.toLocal8Bit().constData(), port);
    if (!m_tcpContext) {
        qCCritical(lcModbusMeterTcp) << "ModbusTCPMeter"
                                     << "cannot create a context for" << m_ipAddress;
        return;
    }
    modbus_set_response_timeout(m_tcpContext, 0, 500000);
    modbus_set_debug(m_tcpContext, modbusDebug());
    _connect();
    connect(this, &ModbusMeter::connectionLost, this, &ModbusTCPMeter::_reconnect);
}

ModbusTCPMeter::~ModbusTCPMeter()
{
    if (m_readerThread) {
        // The driver goes with its thread's last events.
        m_readerThread->quit();
        m_readerThread->wait();
        delete m_readerThread;
    } else {
        delete m_tcpReader;
    }
    delete m_identification;
    if (m_tcpContext) {
        modbus_close(m_tcpContext);
        modbus_free(m_tcpContext);
    }
}

void ModbusTCPMeter::useContext(modbus_t*) {}

void ModbusTCPMeter::_connect()
{
    if (modbus_connect(m_tcpContext) == -1) {
        qCCritical(lcModbusMeterTcp) << "_connect"
                                     << "failed to connect to meter at" << m_ipAddress;
        ClockTimer::singleShot(durations().tcpRetryMs, this, &ModbusTCPMeter::_connect);
        return;
    }
    qCInfo(lcModbusMeterTcp) << "_connect"
                             << "connected to meter at" << m_ipAddress;
    _startReaderThread();
}

void ModbusTCPMeter::_startReaderThread()
{
    const int retryMs = durations().tcpRetryMs;
    if (m_relinkBeforeDetection) {
        if (!relink(m_tcpContext)) {
            qCWarning(lcModbusMeterTcp) << "_reconnect"
                                        << "failed to reconnect to meter at" << m_ipAddress;
            ClockTimer::singleShot(retryMs, this, &ModbusTCPMeter::_startReaderThread);
            return;
        }
        qCInfo(lcModbusMeterTcp) << "_reconnect"
                                 << "reconnected to meter at" << m_ipAddress;
        m_relinkBeforeDetection = false;
    }
    m_tcpReader = _detectMeterType();
    if (!m_tcpReader) {
        ClockTimer::singleShot(retryMs, this, &ModbusTCPMeter::_startReaderThread);
        return;
    }
    qCInfo(lcModbusMeterTcp) << "_startReaderThread"
                             << "starting reader thread for" << m_ipAddress;
    m_tcpReader->setTCPContext(m_tcpContext);
    m_readerThread = new QThread;
    m_readerThread->setObjectName(QStringLiteral("modbus-tcp ") + m_ipAddress);
    m_tcpReader->moveToThread(m_readerThread);
    connect(m_readerThread, &QThread::started, m_tcpReader, &ModbusRegisterReader::startReadTimer);
    connect(m_readerThread, &QThread::finished, m_tcpReader, &QObject::deleteLater);
    m_readerThread->start(QThread::InheritPriority);
}

ModbusRegisterReader* ModbusTCPMeter::_detectMeterType()
{
    if (!m_identification) {
        m_identification = new ModbusDeviceIdentification(m_ipAddress, quint16(m_port));
        return nullptr;
    }
    const int state = m_identification->retrievalState();
    if (state == ModbusDeviceIdentification::NotCompleted)
        return nullptr;
    if (state == ModbusDeviceIdentification::Received) {
        if (ModbusRegisterReader* found = _detectMeterTypeFromDeviceId())
            return found;
    }
    quint16 code = 0;
    if (readRegisters(m_tcpContext, IdentificationRegister, 1, &code) != 1) {
        // An exception answer comes over a sound link; anything else may have broken it.
        if (errno < MODBUS_ENOBASE)
            m_relinkBeforeDetection = true;
        return nullptr;
    }
    if (code < Em24FirstCode || code > Em24LastCode)
        return nullptr;
    qCDebug(lcModbusMeterTcp) << "_detectMeterType"
                              << "Carlo Gavazzi EM24 series ModbusTCP Meter detected! Code" << code;
    return new ModbusEM24(this, 0);
}

ModbusRegisterReader* ModbusTCPMeter::_detectMeterTypeFromDeviceId()
{
    if (m_identification->objectValue(1) != u"PAC3220")
        return nullptr;
    qCDebug(lcModbusMeterTcp) << "_detectMeterTypeFromDeviceId"
                              << "Siemens PAC3220 ModbusTCP Meter detected!";
    return new ModbusSiemensPAC3220(this, 0);
}

void ModbusTCPMeter::_reconnect()
{
    if (m_lastReconnectAttempt.isValid() &&
        m_lastReconnectAttempt.elapsed() <= durations().tcpReconnectMs)
        return;
    m_lastReconnectAttempt.start();
    if (!m_tcpReader)
        return;
    // On the driver's thread, between two polls: the context is never used by two at once.
    modbus_t* context = m_tcpContext;
    const QString address = m_ipAddress;
    QMetaObject::invokeMethod(
        m_tcpReader,
        [context, address] {
            if (relink(context))
                qCInfo(lcModbusMeterTcp) << "_reconnect"
                                         << "reconnected to meter at" << address;
            else
                qCWarning(lcModbusMeterTcp) << "_reconnect"
                                            << "failed to reconnect to meter at" << address;
        },
        Qt::QueuedConnection);
}
