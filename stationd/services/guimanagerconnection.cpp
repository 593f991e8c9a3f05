#include "guimanagerconnection.h"

#include "busnames.h"
#include "peercalls.h"

#include "comorvexguimanagerqrcode1interface.h"

#include <QDBusConnection>
#include <QDebug>

GuiManagerConnection::GuiManagerConnection(QObject* parent)
    : QObject(parent)
    , m_proxy(new ComOrvexGuimanagerQrcode1Interface(
          BusNames::GuiManagerQrCode, GuiManagerPaths::QrCode, QDBusConnection::systemBus(), this))
{
    PeerCalls::bind(*m_proxy);
    if (!m_proxy->isValid()) {
        qDebug() << "GuiManagerConnection::GuiManagerConnection(QObject*)"
                 << "DBus error:" << m_proxy->lastError().name() << "-"
                 << m_proxy->lastError().message();
    }
}

GuiManagerConnection::~GuiManagerConnection() = default;

bool GuiManagerConnection::isAvailable() const
{
    return m_proxy != nullptr;
}

void GuiManagerConnection::setDataForAuth(const QString& data, int outlet, int secondsValid) const
{
    if (!m_proxy) {
        qCritical() << "void GuiManagerConnection::setDataForAuth(const QString&, int, int) const"
                    << "QR code interface is not available";
        return;
    }
    m_proxy->SetDataForAuth(data, outlet, secondsValid);
}
