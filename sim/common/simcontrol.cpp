/*
 * Passes each control call on to the host and turns a failure text the host returns into a D-Bus
 * error. An empty text means success, and the normal reply then goes out.
 */
#include "simcontrol.h"

#include "simhost.h"

#include <QDBusError>

SimControl::SimControl(SimHost* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{}

QStringList SimControl::Calls()
{
    return m_host->calls();
}

void SimControl::ClearCalls()
{
    m_host->clearCalls();
}

void SimControl::SetProperty(const QString& path, const QString& interface, const QString& name,
                             const QDBusVariant& value)
{
    _failWith(m_host->setProperty(path, interface, name, value.variant()));
}

void SimControl::EmitSignal(const QString& path, const QString& interface, const QString& name,
                            const QVariantList& arguments)
{
    _failWith(m_host->emitSignal(path, interface, name, arguments));
}

void SimControl::SetHung(bool hung)
{
    m_host->setHung(hung);
}

void SimControl::ReclaimName()
{
    _failWith(m_host->reclaimName());
}

void SimControl::SetAnswer(const QString& path, const QString& interface, const QString& member,
                           const QString& errorName, const QString& errorMessage,
                           const QVariantList& values, uint delayMs)
{
    SimObject::Answer answer{errorName, errorMessage, values, static_cast<int>(delayMs)};
    // The pointer to a local is enough, because the object stores a copy before this call returns.
    _failWith(m_host->setAnswer(path, interface, member, &answer));
}

void SimControl::ClearAnswer(const QString& path, const QString& interface, const QString& member)
{
    // A null answer tells the host to remove the stored one.
    _failWith(m_host->setAnswer(path, interface, member, nullptr));
}

// An error reply needs the message being handled, so outside a bus call the reason is dropped.
void SimControl::_failWith(const QString& reason)
{
    if (!reason.isEmpty() && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, reason);
}
