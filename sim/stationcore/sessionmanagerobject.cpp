/*
 * Answers MAC queries from one preset per port and records the session calls without keeping any
 * session state, so startSession has no effect on what sessions or getSession return.
 */
#include "sessionmanagerobject.h"

#include "comhalvernstationcoresessionmanageradaptor.h"

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Session");
constexpr int PresetPorts = 2;
} // namespace

SessionManagerObject::SessionManagerObject(QObject* parent)
    : SimObject(parent)
{
    new SessionManagerAdaptor(this);
    // Declares "Mac1" and "Mac2", both empty; GetMac builds the same names, so the two patterns
    // must stay alike.
    for (int port = 1; port <= PresetPorts; ++port)
        declareProperty(PresetInterface, QStringLiteral("Mac%1").arg(port), QString());
}

QString SessionManagerObject::GetMac(int port)
{
    recordCall();
    // Port 0 or 3 has no declared preset and gets an empty text.
    if (port < 1 || port > PresetPorts)
        return {};
    return presetValue(PresetInterface, QStringLiteral("Mac%1").arg(port)).toString();
}

void SessionManagerObject::PauseSession(int)
{
    recordCall();
}

void SessionManagerObject::ResumeSession(int)
{
    recordCall();
}

QVariantMap SessionManagerObject::getActiveSessionDataByPort(int)
{
    recordCall();
    return {};
}

double SessionManagerObject::getActiveSessionEnergy(int)
{
    recordCall();
    return 0;
}

QVariantMap SessionManagerObject::getSession(const QString&)
{
    recordCall();
    return {};
}

QStringList SessionManagerObject::sessions()
{
    recordCall();
    return {};
}

void SessionManagerObject::startSession(int)
{
    recordCall();
}

void SessionManagerObject::stopSession(int)
{
    recordCall();
}
