#include "slacconnection.h"

#include "authorizationhandler.h"
#include "busnames.h"

#include "slacmanagerif.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

SlacConnection::SlacConnection(int evseId, QObject* parent)
    : QObject(parent)
    , m_evseId(evseId)
{
    m_manager = new SlacManagerIf(SlacNames::service(evseId), SlacNames::ObjectPath,
                                  QDBusConnection::systemBus(), this);
    connect(m_manager, &SlacManagerIf::DlinkReadyIND, this, &SlacConnection::DlinkReadyInd);
    connect(m_manager, &SlacManagerIf::SLacParamRequestReceived, this,
            &SlacConnection::SlacParamRequestReceived);
    connect(m_manager, &SlacManagerIf::AuthorizeEv, this, &SlacConnection::AuthorizeEv);
}

SlacConnection::~SlacConnection()
{
    delete m_manager;
}

void SlacConnection::setSlacListen(bool on)
{
    auto* watcher = new QDBusPendingCallWatcher(m_manager->SlacListen(on), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* call) {
        if (call->isError())
            qWarning() << "Failed to send SlacListen message:" << call->error().message();
        call->deleteLater();
    });
}

void SlacConnection::SlacParamRequestReceived()
{
    Q_EMIT slacParamRequestReceived();
}

void SlacConnection::DlinkReadyInd(QString DLinkStatus)
{
    if (DLinkStatus == u"NO_LINK")
        Q_EMIT noLink();
}

void SlacConnection::AuthorizeEv(QString macAddress)
{
    Q_EMIT AuthorizationHandler::instance().gotMacAddressToken(m_evseId, macAddress);
    Q_EMIT authorizeEvReceived();
    Q_EMIT macUpdated(macAddress);
}
