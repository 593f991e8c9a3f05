#pragma once

#include <QStringList>
#include <QTextStream>

#include <optional>

// The outlet a per-outlet stand-in serves: "--port N", 1 without the option. None, with the
// usage line on standard error, for anything but a port from 1 up.
inline std::optional<int> portOption(const QStringList& arguments, const char* program)
{
    const qsizetype option = arguments.indexOf(QStringLiteral("--port"));
    if (option < 0)
        return 1;
    bool ok = false;
    const int port = arguments.value(option + 1).toInt(&ok);
    if (ok && port >= 1)
        return port;
    QTextStream(stderr) << "usage: " << program << " [--port N]" << Qt::endl;
    return std::nullopt;
}
