/*
 * Answers D-Bus calls about the node tree by asking the node source anew on each call; nothing is
 * cached.
 */
#include "diagnosticmanager.h"

#include "busnames.h"
#include "dbusmanager.h"

#include "comhalvernstationcorediagnosticmanageradaptor.h"

#include <QJsonArray>
#include <QJsonDocument>

DiagnosticManager::DiagnosticManager(NodeSource nodes, QObject* parent)
    : QObject(parent)
    , m_nodes(std::move(nodes))
{
    // The adaptor becomes a child of this object and is deleted with it.
    new DiagnosticManagerAdaptor(this);
    if (!DBusManager::instance().registerObject(StationCorePaths::DiagnosticManager, this))
        qFatal("NO SUCCESS!");
}

DiagnosticManager::~DiagnosticManager()
{
    DBusManager::instance().unregisterObject(StationCorePaths::DiagnosticManager);
}

int DiagnosticManager::knNumNodes() const
{
    return m_nodes ? m_nodes.count() : 0;
}

QString DiagnosticManager::knStatus() const
{
    QJsonArray nodes;
    const int count = knNumNodes();
    for (int index = 0; index < count; ++index) {
        // A node that has gone since the count was taken is skipped, so the array can be shorter
        // than knNumNodes() said.
        if (const std::optional<QJsonObject> status = m_nodes.status(index))
            nodes.append(*status);
    }
    return QString::fromUtf8(QJsonDocument(nodes).toJson(QJsonDocument::Compact));
}
