#pragma once

#include <QString>

#include <functional>
#include <optional>

class QObject;

// The station's own MQTT broker, which the kna meters and the site link both use.
namespace StationBroker {
// Host of the broker for the clients on the station itself; its port is StationPorts::mqttPlain.
inline const QString LocalHost = QStringLiteral("127.0.0.1");

// Starts the broker the first time any part of the process asks: on the site's controller in
// the mode of "KirnetControllerSecurity", elsewhere without security. Later calls start
// nothing and return the first result.
bool startOnce();
// Tests only: the next call starts the broker again.
void forgetStarted();

// Asks the system manager for the LAN address without waiting; done runs on the event loop
// of context with the address, or empty when the system manager fails or stays silent past
// the peer-call time-out.
void askLanAddress(QObject* context, std::function<void(std::optional<QString>)> done);
} // namespace StationBroker
