#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// A site's controller station below its VT_ROOT, as the daemon tests set it up: the site's
// tree, settings with pre-shared keys, no outlets of its own, and the folder where it writes
// the broker's key file.
namespace ControllerRoot {
inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline bool write(const QString& root, const QByteArray& tree, const QByteArray& key)
{
    const QString etc = root + QStringLiteral("/mnt/data/etc");
    return writeFile(etc + QStringLiteral("/kirnet.ini"), tree) &&
           writeFile(etc + QStringLiteral("/vantrel.ini"),
                     "[General]\nchargeboxidentity=CTRL\nlocalcontroller=1\n"
                     "KirnetControllerSecurity=PSK\nKirnetClientPresharedKey=" +
                         key + "\n[ocpp]\nTimeSource=ntp\n") &&
           writeFile(etc + QStringLiteral("/platform.ini"), "[outlet]\nsize=0\n") &&
           writeFile(root + QStringLiteral("/var/tmp/platform.conf"),
                     "serialno=SN-1\nvendor=Halvern\n") &&
           QDir().mkpath(root + QStringLiteral("/var/volatile/tmp"));
}
} // namespace ControllerRoot
