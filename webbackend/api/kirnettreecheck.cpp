#include "kirnettreecheck.h"

#include <QMap>
#include <QSet>
#include <QSettings>

namespace KirnetTreeCheck {

namespace {

const QString TypeKey = QStringLiteral("type");
const QString ParentKey = QStringLiteral("parent");

std::string text(const QString& value)
{
    return value.toUtf8().toStdString();
}

bool isFuseType(const QString& type)
{
    return type.contains(QLatin1String("fuse")) || type.contains(QLatin1String("mil"));
}

std::optional<std::string> fuseError(const QSettings& settings, const QString& group)
{
    const QString type = settings.value(TypeKey).toString();
    const std::string name = text(group);
    if (!settings.contains(QStringLiteral("rating")))
        return "fuse " + name + " has no rating";
    bool ok = false;
    settings.value(QStringLiteral("rating")).toString().trimmed().toInt(&ok);
    if (!ok)
        return "the rating of fuse " + name + " is not a whole number";
    if (type == QLatin1String("fuse"))
        return std::nullopt;
    const bool measured = type == QLatin1String("measuredfuse");
    const bool aggregated = type == QLatin1String("aggregatedfuse") || type == QLatin1String("mil");
    if (!measured && !aggregated)
        return "fuse " + name + " has an unknown type " + text(type);
    if (settings.value(QStringLiteral("meter")).toString().isEmpty())
        return "fuse " + name + " names no meter";
    if (type == QLatin1String("mil")) {
        int minutes = 1;
        ok = true;
        if (settings.contains(QStringLiteral("breachtime")))
            minutes = settings.value(QStringLiteral("breachtime")).toString().trimmed().toInt(&ok);
        if (!ok || (minutes != 1 && minutes != 3))
            return "the breachtime of " + name + " is neither 1 nor 3";
    }
    return std::nullopt;
}

std::optional<std::string> parentError(const QString& group, const QString& parent,
                                       const QMap<QString, QString>& fuses)
{
    if (parent.isEmpty())
        return "no parent is set for " + text(group);
    if (!fuses.contains(parent))
        return "the parent " + text(parent) + " of " + text(group) + " does not exist";
    return std::nullopt;
}

} // namespace

std::optional<std::string> treeError(const std::string& path)
{
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return std::string("the file cannot be read as a settings file");
    const QStringList groups = settings.childGroups();

    // Fuse name to its parent.
    QMap<QString, QString> fuses;
    for (const QString& group : groups) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        std::optional<std::string> error;
        if (isFuseType(type)) {
            error = fuseError(settings, group);
            fuses.insert(group, settings.value(ParentKey).toString());
        }
        settings.endGroup();
        if (error)
            return error;
    }
    QString root;
    for (auto fuse = fuses.cbegin(); fuse != fuses.cend(); ++fuse) {
        if (const auto error = parentError(fuse.key(), fuse.value(), fuses))
            return error;
        if (fuse.value() == fuse.key()) {
            if (!root.isEmpty())
                return "the tree has two roots, " + text(root) + " and " + text(fuse.key());
            root = fuse.key();
        }
    }
    if (root.isEmpty())
        return std::string("the tree has no root (a fuse that is its own parent)");
    for (auto fuse = fuses.cbegin(); fuse != fuses.cend(); ++fuse) {
        QSet<QString> seen;
        QString at = fuse.key();
        while (at != root && !seen.contains(at)) {
            seen.insert(at);
            at = fuses.value(at);
        }
        if (at != root)
            return "fuse " + text(fuse.key()) + " is not below the root";
    }
    for (const QString& group : groups) {
        settings.beginGroup(group);
        const QString type = settings.value(TypeKey).toString();
        const QString parent = settings.value(ParentKey).toString();
        settings.endGroup();
        if (type.isEmpty())
            return "no type is set for " + text(group);
        if (!type.contains(QLatin1String("qmu")) && type.contains(QLatin1String("station"))) {
            if (const auto error = parentError(group, parent, fuses))
                return error;
        }
    }
    return std::nullopt;
}

} // namespace KirnetTreeCheck
