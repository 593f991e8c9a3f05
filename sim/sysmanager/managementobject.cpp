#include "managementobject.h"

#include "comorvexmanagementadaptor.h"

namespace {
const QString ManagementInterface = QStringLiteral("com.orvex.Management");
} // namespace

ManagementObject::ManagementObject(QObject* parent)
    : SimObject(parent)
{
    new ManagementAdaptor(this);
    declareProperty(ManagementInterface, QStringLiteral("StationState"), 0);
}

int ManagementObject::StationState() const
{
    return readProperty(ManagementInterface, QStringLiteral("StationState")).toInt();
}

void ManagementObject::ResetSystem(const QString&)
{
    recordCall();
}

void ManagementObject::RestartRfidcd()
{
    recordCall();
}

void ManagementObject::RestartService(const QString&)
{
    recordCall();
}

void ManagementObject::SoftResetSystem(const QString&)
{
    recordCall();
}

void ManagementObject::StartService(const QString&)
{
    recordCall();
}

void ManagementObject::StopService(const QString&)
{
    recordCall();
}
