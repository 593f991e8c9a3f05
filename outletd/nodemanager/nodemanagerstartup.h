#pragma once

#include "nodemanagerservices.h"

#include <memory>
#include <vector>

class SeccManager;

// The node manager's share of the daemon's start-up: the temperature probes of the outlets
// (control-unit sensors and the estimators "fuse" and "energymeter.<port>"), /nodemanager with
// its adaptor, and the ISO 15118 links.
class NodeManagerStartup : public NodeManagerServices {
public:
    NodeManagerStartup();
    ~NodeManagerStartup() override;

    QObject* registerNodeManager(QDBusConnection bus, const QList<ChargeController*>& controllers,
                                 QObject* parent) override;
    void startIso15118Links(const QList<SeccLinkParameters>& links) override;

    const std::vector<std::unique_ptr<SeccManager>>& iso15118Links() const { return m_links; }

private:
    std::vector<std::unique_ptr<SeccManager>> m_links;
};
