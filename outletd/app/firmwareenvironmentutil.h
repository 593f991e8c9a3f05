#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The two files the platform writes about the board: the key=value environment map and the
// version file of the installed image. Both are only read.
class FirmwareEnvironmentUtil {
public:
    // The map file (VT_PLATFORMCONFIG, else platform.conf); empty when it cannot be read. A
    // missing file first asks systemd to restart the service that writes it, and waits.
    static QMap<QString, QString> environmentMap();
    // One entry per line holding "=": the text before the first "=" is the key, the text up
    // to a second "=" or the line end the value; nothing is trimmed; later lines win.
    static QMap<QString, QString> parseEnvironmentMap(const QByteArray& content);
    // The trimmed first line of the version file, at most 19 bytes; "N/A" without one.
    static QString firmwareVersion();
};
