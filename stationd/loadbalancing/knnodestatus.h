#pragma once

#include "diagnosticmanager.h"

#include <QJsonObject>

#include <functional>

class KnNode;

// The status record of a node of the site's tree as service tools read it from
// "/DiagnosticManager", and the manager's source over a flat node list.
class KnNodeStatus {
public:
    static QJsonObject of(const KnNode& node);

    // The list is root first and each node before its children; a missing node has no record.
    static DiagnosticManager::NodeSource source(std::function<int()> count,
                                                std::function<const KnNode*(int)> node);
};
