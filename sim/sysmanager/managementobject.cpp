#include "managementobject.h"

#include "busnames.h"
#include "comorvexmanagementadaptor.h"
#include "mqttbroker.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QString ManagementInterface = QStringLiteral("com.orvex.Management");
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Management");

int valueFromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue(name, &ok);
    return ok && port > 0 ? port : fallback;
}

// The development run restarts the programs as the platform would: it takes "soft" and "hard"
// requests from the pipe VT_RUN_RESETS names. Without a reader the request is only recorded.
// True when the run has it.
bool requestReset(const char* kind)
{
    const QByteArray pipe = qgetenv("VT_RUN_RESETS");
    if (pipe.isEmpty())
        return false;
    const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray line = QByteArray(kind) + '\n';
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    if (!written)
        qWarning("The %s reset request did not reach the run", kind);
    ::close(fd);
    return written;
}
} // namespace

ManagementObject::ManagementObject(QObject* parent)
    : SimObject(parent)
{
    new ManagementAdaptor(this);
    declareProperty(ManagementInterface, QStringLiteral("StationState"), 1);
    // A soft reset takes the state to 0 (the station's services are starting) after
    // SoftResetDownMs, and to SoftResetBackTo once SoftResetUpMs more have passed and, where
    // the development run restarts it, the station controller is back on the bus; a negative
    // SoftResetBackTo leaves it at 0. The development run holds it longer
    // (VT_SOFT_RESET_UP_MS) than the web backend's 5 s between reads, as a station's restart of
    // its services does.
    declareProperty(PresetInterface, QStringLiteral("SoftResetDownMs"), 100);
    declareProperty(PresetInterface, QStringLiteral("SoftResetUpMs"),
                    valueFromEnvironment("VT_SOFT_RESET_UP_MS", 300));
    declareProperty(PresetInterface, QStringLiteral("SoftResetBackTo"), 1);
    // The station broker's ports, those the station uses (VT_MQTT_PORT, VT_MQTT_PSK_PORT);
    // tests move them to free ones.
    declareProperty(PresetInterface, QStringLiteral("MqttPort"),
                    valueFromEnvironment("VT_MQTT_PORT", 1883));
    declareProperty(PresetInterface, QStringLiteral("MqttPskPort"),
                    valueFromEnvironment("VT_MQTT_PSK_PORT", 8883));
}

ManagementObject::~ManagementObject() = default;

int ManagementObject::StationState() const
{
    return readProperty(ManagementInterface, QStringLiteral("StationState")).toInt();
}

void ManagementObject::ResetSystem(const QString&)
{
    recordCall();
    requestReset("hard");
}

void ManagementObject::RestartRfidcd()
{
    recordCall();
}

void ManagementObject::RestartService(const QString&)
{
    recordCall();
}

void ManagementObject::SoftResetSystem(const QString&)
{
    recordCall();
    QDBusConnection bus = busConnection();
    if (!m_stationController) {
        m_stationController = new QDBusServiceWatcher(
            BusNames::StationCore, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_stationController, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { m_controllerLost = true; });
    }
    // Asked before the restart begins, so that its loss is seen.
    const bool controllerRuns =
        bus.interface() && bus.interface()->isServiceRegistered(BusNames::StationCore);
    m_controllerLost = false;
    m_waitingForController = requestReset("soft") && controllerRuns;
    const int downMs = presetValue(PresetInterface, QStringLiteral("SoftResetDownMs")).toInt();
    const int upMs = presetValue(PresetInterface, QStringLiteral("SoftResetUpMs")).toInt();
    const int backTo = presetValue(PresetInterface, QStringLiteral("SoftResetBackTo")).toInt();
    QTimer::singleShot(downMs, this, [this, upMs, backTo] {
        setSimProperty(ManagementInterface, QStringLiteral("StationState"), 0);
        if (backTo >= 0)
            QTimer::singleShot(upMs, this, [this, backTo] { _backAfterReset(backTo); });
    });
}

void ManagementObject::_backAfterReset(int backTo)
{
    const bool controllerBack =
        !m_waitingForController ||
        (m_controllerLost &&
         busConnection().interface()->isServiceRegistered(BusNames::StationCore));
    if (controllerBack) {
        setSimProperty(ManagementInterface, QStringLiteral("StationState"), backTo);
        return;
    }
    // The next owner of the name is the restarted controller.
    auto* once = new QObject(this);
    connect(m_stationController, &QDBusServiceWatcher::serviceRegistered, once,
            [this, once, backTo] {
                once->deleteLater();
                m_waitingForController = false;
                _backAfterReset(backTo);
            });
}

void ManagementObject::StartService(const QString& service)
{
    recordCall();
    const bool psk = service == QLatin1String("MqttBrokerPsk");
    if (!psk && service != QLatin1String("MqttBrokerNone"))
        return;
    const QString keyTable =
        qEnvironmentVariable("VT_ROOT") + QStringLiteral("/var/volatile/tmp/kirnet_psk");
    if (!m_broker)
        m_broker = std::make_unique<MqttBroker>();
    m_broker->start(psk, presetValue(PresetInterface, QStringLiteral("MqttPort")).toInt(),
                    presetValue(PresetInterface, QStringLiteral("MqttPskPort")).toInt(), keyTable);
}

void ManagementObject::StopService(const QString& service)
{
    recordCall();
    // The two broker services are two modes of the one broker: stopping the mode that runs ends
    // it, stopping the other changes nothing.
    const bool psk = service == QLatin1String("MqttBrokerPsk");
    if (!psk && service != QLatin1String("MqttBrokerNone"))
        return;
    if (m_broker && m_broker->isRunning() && m_broker->isPsk() == psk)
        m_broker->stop();
}
