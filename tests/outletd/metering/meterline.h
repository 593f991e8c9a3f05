#pragma once

#include "busnames.h"
#include "configurationmanager.h"
#include "meteringstartup.h"
#include "meterpeer.h"
#include "modbusmanager.h"
#include "modbusmeter.h"
#include "settingsfixture.h"
#include "systemmanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QTest>

#include <memory>

// Site meters on the external line, served by the Node meter peer on a pseudo-terminal, and the
// daemon's metering as start-up builds it in the test's process, on the test's private bus.
class MeterLine {
public:
    // Settings for a meter at each address, the peer on the line; call from initTestCase.
    // More lines for the [General] group of the main settings; before setUp.
    void addGeneralSettings(const QByteArray& lines) { m_general += lines; }

    // The outlet's meter type is 3 (its control unit's) unless given.
    bool setUp(const QList<quint8>& addresses, int outletMeter = 3)
    {
        m_outletMeter = outletMeter;
        m_files = std::make_unique<SettingsFixture>();
        QByteArray tree;
        for (const quint8 address : addresses)
            tree += "[node" + QByteArray::number(address) + "]\nmeter=modbus/1/" +
                    QByteArray::number(address) + "\n";
        return _writeSettings(tree) &&
               m_peer.startRtu(m_files->root() + QStringLiteral("/dev/ttyModbusExt"));
    }

    // One Modbus TCP meter at 127.0.0.1, the peer its server on the port; the daemon's TCP
    // meters are taken to that port.
    bool setUpTcp(quint16 port)
    {
        m_files = std::make_unique<SettingsFixture>();
        ModbusManager::setTcpPort(port);
        return _writeSettings("[node1]\nmeter=modbus/127.0.0.1\n") && m_peer.startTcp(port);
    }

    // The meters with their drivers, the measurement service, the line's reader started.
    bool start()
    {
        MeteringStartup::installMeterDrivers();
        m_system = std::make_unique<SystemManager>(std::make_shared<ConfigurationManager>());
        SystemManager::setGlobal(m_system.get());
        m_metering = std::make_unique<MeteringStartup>();
        m_system->setMeteringServices(m_metering.get());
        if (!m_system->setup())
            return false;
        m_metering->startModbusChannels();
        return true;
    }

    void stop()
    {
        m_metering->stopModbusChannels();
        QDBusConnection::systemBus().unregisterService(BusNames::SlaveController);
    }

    MeterPeer& peer() { return m_peer; }

    static QString path(quint8 address) { return QStringLiteral("modbus/1/%1").arg(address); }
    static ModbusMeter* meterAt(quint8 address)
    {
        return qobject_cast<ModbusMeter*>(
            ModbusManager::instance()->getMeter({Modbus::External, address}));
    }
    // What /MeasurementManager answers for the meter.
    static QVariantMap meterValues(quint8 address) { return meterValues(path(address)); }
    static QVariantMap meterValues(const QString& meterPath)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
            SlaveControllerInterfaces::MeasurementManager, QStringLiteral("metervalues"));
        message << meterPath;
        const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::BlockWithGui);
        return qdbus_cast<QVariantMap>(reply.arguments().value(0));
    }

private:
    bool _writeSettings(const QByteArray& tree)
    {
        return m_files->writeVantrelIni("[General]\nlocalcontroller=1\n" + m_general) &&
               m_files->writePlatformIni("[outlet]\nsize=1\n1\\energymeter=" +
                                         QByteArray::number(m_outletMeter) + "\n") &&
               m_files->writePlatformConf("hw_rev=A\n") &&
               m_files->write(QStringLiteral("/mnt/data/etc/kirnet.ini"), tree) &&
               QDir().mkpath(m_files->root() + QStringLiteral("/dev"));
    }

    int m_outletMeter = 3;
    QByteArray m_general;
    std::unique_ptr<SettingsFixture> m_files;
    MeterPeer m_peer;
    std::unique_ptr<SystemManager> m_system;
    std::unique_ptr<MeteringStartup> m_metering;
};
