#pragma once

#include <QString>

// Bus names, object paths and interface names that more than one program uses.
namespace BusNames {
inline const QString StationCore = QStringLiteral("com.halvern.stationcore");
// Released at exit for older peers; never claimed.
inline const QString StationCoreLegacy = QStringLiteral("com.orvex.stationcore");
inline const QString SysManager = QStringLiteral("com.orvex.sysmanager");
inline const QString SlaveController = QStringLiteral("com.orvex.slavecontroller");
inline const QString LedManager = QStringLiteral("com.halvern.ledmanager");
inline const QString Rfidd = QStringLiteral("com.halvern.rfidd");
inline const QString WebBackend = QStringLiteral("com.orvex.webbackend");
inline const QString DisplayController = QStringLiteral("com.orvex.displaycontroller");
inline const QString GuiManagerQrCode = QStringLiteral("com.orvex.guimanager.qrcode1");
} // namespace BusNames

namespace SysManagerPaths {
inline const QString System = QStringLiteral("/System");
inline const QString Management = QStringLiteral("/com/orvex/sysmanager/System/Management");
inline const QString Modem = QStringLiteral("/com/orvex/sysmanager/Network/Modem");
inline const QString Network = QStringLiteral("/com/orvex/sysmanager/Network");
inline const QString Mdns = QStringLiteral("/com/orvex/sysmanager/Network/mdns");
inline const QString Wifi = QStringLiteral("/com/orvex/sysmanager/Network/Wifi");
} // namespace SysManagerPaths

// Objects and interfaces of the outlet daemon under BusNames::SlaveController.
namespace SlaveControllerPaths {
inline const QString NodeManager = QStringLiteral("/nodemanager");
inline const QString MeasurementManager = QStringLiteral("/MeasurementManager");
// Production-test mode only.
inline const QString Pts = QStringLiteral("/pts");
} // namespace SlaveControllerPaths

namespace SlaveControllerInterfaces {
inline const QString NodeManager = QStringLiteral("com.orvex.slavecontroller.nodemanager");
inline const QString MeasurementManager =
    QStringLiteral("com.orvex.slavecontroller.MeasurementManager");
inline const QString Pts = QStringLiteral("com.orvex.portvane.pts");
} // namespace SlaveControllerInterfaces

// Texts the outlet daemon answers in place of a value.
namespace SlaveControllerReplies {
// GetOpenChargeMeterFile when the meter holds no signed record.
inline const QString NoOcmfFile = QStringLiteral("No open charge meter file content exist");
} // namespace SlaveControllerReplies

// The indicator daemon's one object; its interface carries the bus name.
namespace LedManagerPaths {
inline const QString LedManager = QStringLiteral("/LedManager");
} // namespace LedManagerPaths

namespace LedManagerInterfaces {
inline const QString LedManager = QStringLiteral("com.halvern.ledmanager");
} // namespace LedManagerInterfaces

// The display controller's one object; its interface carries the bus name.
namespace DisplayControllerPaths {
inline const QString DisplayController = QStringLiteral("/displaycontroller");
} // namespace DisplayControllerPaths

namespace DisplayControllerInterfaces {
inline const QString DisplayController = QStringLiteral("com.orvex.displaycontroller");
} // namespace DisplayControllerInterfaces

// The display's QR-code service; its interface carries the bus name.
namespace GuiManagerPaths {
inline const QString QrCode = QStringLiteral("/com/orvex/guimanager/QrCode1");
} // namespace GuiManagerPaths

namespace GuiManagerInterfaces {
inline const QString QrCode = QStringLiteral("com.orvex.guimanager.qrcode1");
} // namespace GuiManagerInterfaces

// The ISO 15118 controller of each outlet: one bus name per port, one object.
namespace SeccNames {
inline QString service(int port)
{
    return QStringLiteral("com.orvex.secc.ev%1").arg(port);
}
inline const QString ObjectPath = QStringLiteral("/com/orvex/secc");
inline const QString SetupInterface = QStringLiteral("com.orvex.secc.setup");
inline const QString ControllerInterface = QStringLiteral("com.orvex.secc.controller");
} // namespace SeccNames

// The SLAC manager of each outlet's PLC link: one bus name per port, one object.
namespace SlacNames {
inline QString service(int port)
{
    return QStringLiteral("com.orvex.slacmanager.ev%1").arg(port);
}
inline const QString ObjectPath = QStringLiteral("/com/orvex/slacmanager");
inline const QString Interface = QStringLiteral("com.orvex.slacmanager");
} // namespace SlacNames

// The RFID reader daemon's one object; its interface carries the bus name.
namespace RfiddPaths {
inline const QString Rfid = QStringLiteral("/rfid");
} // namespace RfiddPaths

namespace RfiddInterfaces {
inline const QString Rfid = QStringLiteral("com.halvern.rfidd");
} // namespace RfiddInterfaces

// The station controller's backend-status object, read by the indicator daemon and the web
// backend.
namespace StationCorePaths {
inline const QString Backend = QStringLiteral("/com/orvex/vantrel/Backend");
inline const QString ConfigurationManager = QStringLiteral("/ConfigurationManager");
inline const QString DatabaseManagerTokens = QStringLiteral("/DatabaseManager/Tokens");
inline const QString DatabaseManagerSessions = QStringLiteral("/DatabaseManager/Sessions");
inline const QString AlarmManager = QStringLiteral("/AlarmManager");
inline const QString SessionManager = QStringLiteral("/SessionManager");
inline const QString Kirnet = QStringLiteral("/com/orvex/vantrel/Kirnet");
inline const QString DiagnosticManager = QStringLiteral("/DiagnosticManager");
} // namespace StationCorePaths

namespace StationCoreInterfaces {
inline const QString Backend = QStringLiteral("com.orvex.vantrel.backend");
inline const QString ConfigurationManager =
    QStringLiteral("com.halvern.stationcore.ConfigurationManager");
inline const QString DatabaseManagerTokens =
    QStringLiteral("com.halvern.stationcore.DatabaseManager.tokens");
inline const QString DatabaseManagerSessions =
    QStringLiteral("com.halvern.stationcore.DatabaseManager.sessions");
inline const QString AlarmManager = QStringLiteral("com.orvex.stationcore.AlarmManager");
inline const QString SessionManager = QStringLiteral("com.halvern.stationcore.SessionManager");
inline const QString Kirnet = QStringLiteral("com.orvex.vantrel.kirnet");
inline const QString DiagnosticManager =
    QStringLiteral("com.halvern.stationcore.DiagnosticManager");
} // namespace StationCoreInterfaces

// Error names of the station controller's bus answers.
namespace StationCoreErrors {
inline const QString NotPermitted = QStringLiteral("com.halvern.stationcore.Error.NotPermitted");
// A write refused because the data disk has no room for it; the message says what was not stored.
inline const QString DiskFull = QStringLiteral("com.halvern.stationcore.Error.DiskFull");
} // namespace StationCoreErrors

// The vendor id the station sends with its vendor-specific error codes.
namespace VendorIds {
inline const QString Station = QStringLiteral("com.orvex");
} // namespace VendorIds

// The platform's hardware monitor: its one object, its interface named like its bus name.
namespace HardwareMonitorNames {
inline const QString Service = QStringLiteral("com.orvex.hardwaremonitor");
inline const QString Path = QStringLiteral("/HardwareMonitor");
} // namespace HardwareMonitorNames
