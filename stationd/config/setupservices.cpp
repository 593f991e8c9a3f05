/*
 * Every hook gets a default that does nothing, or answers null or false, so a plain SetupServices
 * object can be used where the daemon supplies no parts of its own. Overrides replace these one by
 * one.
 */
#include "setupservices.h"

#include "backendfactory.h"

SetupServices::~SetupServices() = default;

void SetupServices::buildStation() {}

std::unique_ptr<BackendFactory> SetupServices::createBackendFactory(const QList<BackendProtocol>&,
                                                                    const QString&)
{
    // An empty pointer rather than an inert factory, so the result has to be tested before use.
    return nullptr;
}

void SetupServices::handBackendToSessionManager(Backend*) {}

void SetupServices::handBackendToFirmwareUpgrade(Backend*) {}

void SetupServices::prepareFirmwareUpgrade() {}

bool SetupServices::upgradeStatusFileExists()
{
    return false;
}

bool SetupServices::isRebootRequired()
{
    return false;
}

QObject* SetupServices::createAlarmService(QObject*)
{
    return nullptr;
}

QObject* SetupServices::createDiagnosticManager(QObject*)
{
    return nullptr;
}

QObject* SetupServices::createLoadBalancingStatus(QObject*)
{
    return nullptr;
}

void SetupServices::startLoadBalancingController() {}

void SetupServices::setRfidLedsEnabled(bool) {}
