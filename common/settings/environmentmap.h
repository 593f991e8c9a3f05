#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The two files the platform writes about the station: the key=value environment map and the
// version file of the installed image. Each program reads them from its own paths.

// One entry per line holding "=": key before the first "=", value up to a second "=" or the
// line end; nothing trimmed; later duplicates win; other lines are ignored.
QMap<QString, QString> parseEnvironmentMap(const QByteArray& content);

// The trimmed first line of the version file, at most lineLimit - 1 bytes of it; "N/A" when
// there is no such file or it cannot be read.
QString readVersionFile(const QString& path, qint64 lineLimit);
