/*
 * Logs both calls with their arguments and does nothing more with them.
 */
#include "qrcodeobject.h"

#include "comorvexguimanagerqrcode1adaptor.h"

#include <QDBusMetaType>

QrCodeObject::QrCodeObject(QObject* parent)
    : SimObject(parent)
{
    // Qt D-Bus can only unpack this map type once it is registered.
    qDBusRegisterMetaType<QMap<int, QString>>();
    new Qrcode1Adaptor(this);
}

void QrCodeObject::SetDataForAuth(const QString&, int, int)
{
    recordCall();
}

void QrCodeObject::SetOutletsQrCodeData(const QMap<int, QString>&)
{
    recordCall();
}
