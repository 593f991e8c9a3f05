#pragma once

#include "modbuspath.h"

#include <QList>
#include <QStringList>

class ConfigurationManager;

// What the outlet daemon needs to know of the site's load balancing.
namespace KnUtil {
// Full load balancing is configured and kirnet.ini exists: this station is the site's
// controller and polls the feedback meters.
bool isKirnetEnabled(const ConfigurationManager& configuration);
// Home load balancing with a home meter on the external Modbus bus.
bool homeUsesModbusMeter(const ConfigurationManager& configuration);
// The feedback meters that kirnet.ini names, on Modbus RTU and on Modbus TCP; the file is
// read afresh on every call.
QList<ModbusPath> requiredFeedbackMeters();
QStringList requiredTCPFeedbackMeters();
// The same from a given tree file: the RTU paths of the "meter" keys and of the older
// "gcumeter" and "meterpath" keys, and the addresses of "meter" values "modbus/<IP address>".
QList<ModbusPath> _requiredFeedbackMeters(const QString& file);
QStringList _requiredTCPFeedbackMeters(const QString& file);
} // namespace KnUtil
