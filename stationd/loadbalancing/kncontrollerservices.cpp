/*
 * Keeps the pointer to the installed services and provides the base behaviour of a controller
 * without link, store or central system. Start-up calls setInstance() first; instance() ends the
 * program when nothing is installed.
 */
#include "kncontrollerservices.h"

#include "logging.h"

namespace {
KnControllerServices*& installed()
{
    static KnControllerServices* services = nullptr;
    return services;
}
} // namespace

KnControllerServices::~KnControllerServices() = default;

KnControllerServices& KnControllerServices::instance()
{
    KnControllerServices* services = installed();
    if (!services)
        qFatal("The load-balancing controller's services are used before the start-up installed "
               "them");
    // Not null here, since qFatal() does not return.
    return *services;
}

void KnControllerServices::setInstance(KnControllerServices* services)
{
    installed() = services;
}

std::shared_ptr<KnSiteLink> KnControllerServices::createSiteLink()
{
    return nullptr;
}

void KnControllerServices::addFirmware(int) {}

void KnControllerServices::raiseAlarm(Alarms::AlarmType type, const QString& info)
{
    qCCritical(lcKnServerController) << "raiseAlarm" << int(type) << info;
}

bool KnControllerServices::reportLostClients(const QStringList&)
{
    // Not taken, so the controller keeps its flag and offers the list again at its next pass.
    return false;
}

MilDBManager* KnControllerServices::importLimitHistory()
{
    return nullptr;
}
