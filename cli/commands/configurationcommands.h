#pragma once

#include <QStringList>

// Settings of the station controller, the station as a whole, and the two settings files.
bool showParameters(QStringList words, QStringList arguments);
bool setParameterCommand(QStringList words, QStringList arguments);
bool saveConfiguration(QStringList words, QStringList arguments);
bool systemReboot(QStringList words, QStringList arguments);
bool softwareUpgradeCommand(QStringList words, QStringList arguments);
bool showConfiguration(QStringList words, QStringList arguments);
bool showPlatformConfig(QStringList words, QStringList arguments);
