#include "homeautomation.h"

#include "configurationmanager.h"
#include "embeddedoutlet.h"
#include "energymeter.h"
#include "knenergymeter.h"
#include "knhomepowercontroller.h"
#include "logging.h"

#include <QDateTime>

namespace {
constexpr int kDefaultIntervalS = 10;

int updateIntervalMs()
{
    ConfigurationManager* configuration = ConfigurationManager::instance();
    const int seconds = configuration ? configuration->valueInt(Setting::AutomationUpdateInterval)
                                      : kDefaultIntervalS;
    if (seconds >= 1)
        return seconds * 1000;
    // Zero would report on every pass of the event loop.
    qCWarning(lcHa) << "HomeAutomation"
                    << "Update interval" << seconds << "s is too short, using" << kDefaultIntervalS
                    << "s";
    return kDefaultIntervalS * 1000;
}

QString outletSerial(int port)
{
    ConfigurationManager* configuration = ConfigurationManager::instance();
    if (!configuration)
        return QStringLiteral("N/A");
    const QString serial = configuration->valueString(port == 1 ? Setting::Outlet1MeterSerialNo
                                                                : Setting::Outlet2MeterSerialNo);
    return serial.isEmpty() ? QStringLiteral("N/A") : serial;
}
} // namespace

HomeAutomationReporter::HomeAutomationReporter(QObject* parent)
    : QObject(parent)
{
    qCInfo(lcHa) << "HomeAutomation"
                 << "Starting HomeAutomation";
    // Whatever the broker kept may be gone: after each connection the meters are told again.
    connect(&m_mqtt, &HAMqtt::connected, this, [this] {
        m_lastMainMeterSerial.clear();
        for (QString& serial : m_lastOutletSerials)
            serial.clear();
    });
    connect(&m_reportTimer, &QTimer::timeout, this, &HomeAutomationReporter::_report);
    m_reportTimer.start(updateIntervalMs());
}

void HomeAutomationReporter::addOutlet(EmbeddedOutlet* outlet)
{
    m_outlets.append(outlet);
    m_lastOutletSerials.append(QString());
}

void HomeAutomationReporter::setPowerController(PowerControl* controller)
{
    m_powerController = controller;
    m_lastMainMeterSerial.clear();
}

void HomeAutomationReporter::reportEVSEs(int port, EvseManagerTypes::ChargeState state)
{
    Q_UNUSED(state)
    _reportOutlets(port);
}

void HomeAutomationReporter::_report()
{
    if (m_powerController)
        _reportMainMeter();
    _reportOutlets(0);
}

void HomeAutomationReporter::_reportOutlets(int port)
{
    for (int i = 0; i < m_outlets.size(); ++i) {
        EmbeddedOutlet* outlet = m_outlets.at(i);
        const int outletPort = outlet->port();
        if (port != 0 && outletPort != port)
            continue;
        EnergyMeter* meter = outlet->energyMeter();
        QList<float> currents;
        QList<float> voltages;
        for (int phase = 1; phase <= 3; ++phase) {
            currents << float(meter->current(phase));
            voltages << float(meter->voltage(phase));
        }
        const Energy energy = meter->totalEnergyWh();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_mqtt.publishEvseMeterValues(
            outletPort, currents, voltages, meter->power(), meter->frequency(),
            energy.isValid() ? std::optional<int>(energy.wattHours()) : std::nullopt, now);
        m_mqtt.publishEvseStatus(outletPort, outlet->chargeState(), outlet->assignedCurrent(), now);
        const QString serial = outletSerial(outletPort);
        // Counts as sent only once it went out.
        if (serial != m_lastOutletSerials.at(i) && m_mqtt.publishEvseMeterInfo(outletPort, serial))
            m_lastOutletSerials[i] = serial;
    }
}

void HomeAutomationReporter::_reportMainMeter()
{
    auto* home = dynamic_cast<KnHomePowerController*>(m_powerController);
    kirnet::energy_meter::EnergyMeter* meter = home ? home->mainMeter() : nullptr;
    if (!meter)
        return;
    QList<double> currents;
    QList<double> voltages;
    for (Phase phase : allPhases()) {
        currents << meter->current(phase);
        voltages << meter->voltage(phase);
    }
    const std::optional<std::int32_t> energy = meter->totalEnergy();
    m_mqtt.publishMainMeterValues(
        currents, voltages, energy ? std::optional<int>(*energy) : std::nullopt, meter->power(),
        meter->frequency(), QDateTime::currentDateTimeUtc());
    // The device's identification is its serial: for a meter of the outlet daemon the part of
    // its info text after the colon; the part before names the model.
    const QString serial = meter->deviceId();
    if (serial != m_lastMainMeterSerial && m_mqtt.publishMainMeterInfo(serial))
        m_lastMainMeterSerial = serial;
}
