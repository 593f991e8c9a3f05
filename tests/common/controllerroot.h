#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// A site's controller station below its VT_ROOT, as the daemon tests set it up: the site's
// tree, its settings with the site link's security, no outlets of its own, and the folder where
// it writes the broker's key file.
namespace ControllerRoot {
inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The general group's keys of a site link with pre-shared keys.
inline QByteArray pskSecurity(const QByteArray& key)
{
    return "KirnetControllerSecurity=PSK\nKirnetClientPresharedKey=" + key + "\n";
}

// security: keys of the general group, such as pskSecurity(); none: the daemon's default.
inline bool write(const QString& root, const QByteArray& tree, const QByteArray& security = {})
{
    const QString etc = root + QStringLiteral("/mnt/data/etc");
    return writeFile(etc + QStringLiteral("/kirnet.ini"), tree) &&
           writeFile(etc + QStringLiteral("/vantrel.ini"),
                     "[General]\nchargeboxidentity=CTRL\nlocalcontroller=1\n" + security +
                         "[ocpp]\nTimeSource=ntp\n") &&
           writeFile(etc + QStringLiteral("/platform.ini"), "[outlet]\nsize=0\n") &&
           writeFile(root + QStringLiteral("/var/tmp/platform.conf"),
                     "serialno=SN-1\nvendor=Halvern\n") &&
           QDir().mkpath(root + QStringLiteral("/var/volatile/tmp"));
}
} // namespace ControllerRoot
