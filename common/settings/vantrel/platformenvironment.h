#pragma once

#include "environmentmap.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>

// The two files the platform writes about the station: the key=value environment map and the
// version file of the installed image. Both are only read.

// The environment map (VT_PLATFORMCONFIG, else platform.conf); empty when missing or unreadable.
// A missing file asks for a restart of the service that writes it, once per call.
QMap<QString, QString> environmentMap();
// The file environmentMap reads.
QString environmentMapFile();
// Where the platform writes the map and the image's version, below VT_ROOT.
QString platformConfigFile();
QString versionFile();

// The trimmed first line (at most 49 bytes) of the version file, or "N/A".
QString readVersionFile();

// The "serialno" of the map with ":" turned into "-", or a new random UUID when there is none.
QString chargeBoxIdentityFrom(const QMap<QString, QString>& environment);

// How a missing map asks the system manager to restart a platform service. Installed once at
// start; until then the request is dropped.
using ServiceRestarter = std::function<void(const QString& service)>;
void setServiceRestarter(ServiceRestarter restarter);
