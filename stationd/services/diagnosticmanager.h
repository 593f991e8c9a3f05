#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The station controller's "/DiagnosticManager": the site's load-balancing tree as service tools
// read it, one status record per node. Without the site's controller the tree is empty.
class DiagnosticManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.DiagnosticManager")
public:
    // The controller's flat node list, root first and each node before its children, as status
    // records; the tree's area builds them. An empty source stands for no controller.
    struct NodeSource {
        std::function<int()> count;
        // None for a node that is gone.
        std::function<std::optional<QJsonObject>(int)> status;

        explicit operator bool() const { return count && status; }
    };

    // Registers itself on the station's bus connection; the process ends when that fails.
    explicit DiagnosticManager(NodeSource nodes, QObject* parent = nullptr);
    ~DiagnosticManager() override;

public Q_SLOTS:
    int knNumNodes() const;
    // A compact JSON array with sorted keys.
    QString knStatus() const;

private:
    NodeSource m_nodes;
};
