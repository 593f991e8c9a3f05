#include "managementobject.h"

#include "comorvexmanagementadaptor.h"
#include "mqttbroker.h"

#include <QTimer>

namespace {
const QString ManagementInterface = QStringLiteral("com.orvex.Management");
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Management");
} // namespace

ManagementObject::ManagementObject(QObject* parent)
    : SimObject(parent)
{
    new ManagementAdaptor(this);
    declareProperty(ManagementInterface, QStringLiteral("StationState"), 1);
    // A soft reset takes the state to 0 after SoftResetDownMs and to SoftResetBackTo after
    // SoftResetUpMs more; a negative SoftResetBackTo leaves it at 0.
    declareProperty(PresetInterface, QStringLiteral("SoftResetDownMs"), 100);
    declareProperty(PresetInterface, QStringLiteral("SoftResetUpMs"), 300);
    declareProperty(PresetInterface, QStringLiteral("SoftResetBackTo"), 1);
    // The station broker's ports; tests move them to free ones.
    declareProperty(PresetInterface, QStringLiteral("MqttPort"), 1883);
    declareProperty(PresetInterface, QStringLiteral("MqttPskPort"), 8883);
}

ManagementObject::~ManagementObject() = default;

int ManagementObject::StationState() const
{
    return readProperty(ManagementInterface, QStringLiteral("StationState")).toInt();
}

void ManagementObject::ResetSystem(const QString&)
{
    recordCall();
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
    const int downMs = presetValue(PresetInterface, QStringLiteral("SoftResetDownMs")).toInt();
    const int upMs = presetValue(PresetInterface, QStringLiteral("SoftResetUpMs")).toInt();
    const int backTo = presetValue(PresetInterface, QStringLiteral("SoftResetBackTo")).toInt();
    QTimer::singleShot(downMs, this, [this, upMs, backTo] {
        setSimProperty(ManagementInterface, QStringLiteral("StationState"), 0);
        if (backTo >= 0) {
            QTimer::singleShot(upMs, this, [this, backTo] {
                setSimProperty(ManagementInterface, QStringLiteral("StationState"), backTo);
            });
        }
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
