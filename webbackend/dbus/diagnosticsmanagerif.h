#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <string>

#include <memory>

class QtDiagnosticsManagerIf;

// The load-balancing tree's status as the station controller reports it.
class DiagnosticsManagerIf {
public:
    DiagnosticsManagerIf(const QString& service, const QString& path,
                         const QDBusConnection& connection);
    ~DiagnosticsManagerIf();
    DiagnosticsManagerIf(const DiagnosticsManagerIf&) = delete;
    DiagnosticsManagerIf& operator=(const DiagnosticsManagerIf&) = delete;

    // The JSON text as received.
    std::string knStatus();

private:
    std::unique_ptr<QtDiagnosticsManagerIf> m_proxy;
};
