/*
 * Rebuilds a session parameter map through its shared type before returning it.
 */
#include "echopeer.h"

#include "sessionparameters.h"

QVariantMap EchoPeer::EchoSessionParameters(const QVariantMap& value)
{
    return OcmfTypes::SessionParameters::fromVariantMap(value)->toVariantMap();
}
