// Saves the settings files in a loop until it is killed; prints each finished round.
#include "configurationmanager.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

namespace {
int generation(const QString& tag)
{
    return tag.startsWith(QLatin1Char('g')) ? tag.mid(1).toInt() : 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // A kill tests the files' own replacement, not the flush of the whole machine.
    ConfigurationManager::setFileSystemSync([] {});

    ConfigurationManager manager;
    manager.setup();
    QCoreApplication::processEvents();
    // Rounds go on counting from where the last run stopped, so later saves carry larger tags.
    int last = 0;
    for (const Setting::Type setting :
         {Setting::HostName, Setting::SystemProductSerial, Setting::InterfaceWlan0Passphrase})
        last = std::max(last, generation(manager.valueString(setting)));
    for (int round = last + 1;; ++round) {
        // Eight characters at least, as a Wi-Fi passphrase takes them.
        const QString tag = QStringLiteral("g%1").arg(round, 7, 10, QLatin1Char('0'));
        for (const Setting::Type setting :
             {Setting::HostName, Setting::AdhocWebPaymentsChargingStationId,
              Setting::PingRebootServer, Setting::Relay2StopTime})
            manager.setValue(setting, tag);
        QCoreApplication::processEvents();
        manager.setValue(Setting::SystemProductSerial, tag);
        manager.setWriteOnly(QStringLiteral("interface/wlan0/passphrase"), tag);
        manager.setValue(Setting::AutomationMqttPassword, tag);
        std::printf("%d\n", round);
        std::fflush(stdout);
    }
}
