/*
 * Collects identities and keys in a sorted map, then writes the whole file in one go. The
 * controller's own entries go in first and the tree's groups after them, so a group whose identity
 * is already in the map replaces that key. An unusable entry is logged and skipped without making
 * the call fail: the result is false only when the write itself fails.
 */
#include "knpskfile.h"

#include "atomicfile.h"
#include "logging.h"

#include <QMap>
#include <QSettings>

namespace {
bool breaksLine(const QString& text)
{
    return text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('\r')) ||
           text.contains(QLatin1Char('\n'));
}

// An empty text does not count as hexadecimal, so a group whose psk is empty is left out.
bool isHex(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}
} // namespace

bool generatePskFile(QSettings& tree, const QString& stationIdentity, const QString& clientKey,
                     const QString& path)
{
    QMap<QString, QString> keys;
    if (breaksLine(stationIdentity) || breaksLine(clientKey)) {
        qCCritical(lcKnServerController) << "generatePskFile"
                                         << "Station identity or client key unusable in the key "
                                            "file; leaving out the station"
                                         << stationIdentity.left(64).simplified();
    } else {
        for (const char* prefix : {"KN_", "KNC_", "KNM_"})
            keys.insert(QLatin1String(prefix) + stationIdentity, clientKey);
    }
    for (const QString& group : tree.childGroups()) {
        tree.beginGroup(group);
        if (tree.contains(QStringLiteral("psk"))) {
            const QString key = tree.value(QStringLiteral("psk")).toString();
            if (breaksLine(group) || !isHex(key))
                qCCritical(lcKnServerController)
                    << "generatePskFile"
                    << "Key of group" << group.simplified()
                    << "is not hexadecimal or the name is unusable; left out";
            else
                keys.insert(QStringLiteral("KN_") + group, key);
        }
        // Reached whether the key was taken or not; without it the next beginGroup would nest
        // inside this group.
        tree.endGroup();
    }

    QByteArray content;
    // One arg call fills in both values, so a "%2" that happens to stand in an identity is kept as
    // text.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        content += QStringLiteral("%1:%2\n").arg(it.key(), it.value()).toUtf8();
    std::string error;
    if (!AtomicFile::write(path.toStdString(), content.toStdString(), &error, mode_t(0600))) {
        qCCritical(lcKnServerController)
            << "generatePskFile"
            << "Could not open" << path << "for writing" << QString::fromStdString(error);
        return false;
    }
    return true;
}
