#pragma once

#include "simobject.h"

// The control-unit line at /ocu: every frame that arrives on it is recorded here, in the order
// of arrival, whether a unit answers it or not.
class OcuBusObject : public SimObject {
    Q_OBJECT
public:
    explicit OcuBusObject(QObject* parent = nullptr);

    // Safe from the line's thread.
    void recordFrame(const QString& description) { recordEntry(description); }
};
