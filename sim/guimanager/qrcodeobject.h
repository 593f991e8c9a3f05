#pragma once

#include "simobject.h"

#include <QMap>
#include <QString>

// "/com/orvex/guimanager/QrCode1": records the QR codes the station would show per outlet.
class QrCodeObject : public SimObject {
    Q_OBJECT
public:
    explicit QrCodeObject(QObject* parent = nullptr);

public Q_SLOTS:
    void SetDataForAuth(const QString& qrCodeData, int outletIdentifier, int secondsValidFor);
    void SetOutletsQrCodeData(const QMap<int, QString>& outletsQrCodeData);
};
