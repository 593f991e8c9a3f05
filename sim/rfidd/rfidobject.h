#pragma once

#include "simobject.h"

#include <QStringList>

// "/rfid": the station's readers. A tag is presented by sending TagsReceived through the
// control interface; GetReaderError answers what tests preset on org.vantrel.sim.Rfid as
// "ReaderError1" and "ReaderError2" (0 for any other reader).
class RfidObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(QStringList controllers READ controllers)
public:
    explicit RfidObject(QObject* parent = nullptr);

    QStringList controllers() const;

public Q_SLOTS:
    uchar GetReaderError(uchar port);

Q_SIGNALS:
    void TagsReceived(int controller, const QString& tags, int type);
};
