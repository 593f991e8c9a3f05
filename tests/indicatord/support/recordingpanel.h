#pragma once

#include "ledpanel.h"

#include <QList>
#include <QString>

// A panel without LEDs that writes down every indication it is given, in order.
class RecordingPanel : public LedPanel {
public:
    struct Call {
        bool persistent;
        qint32 group;
        IndicationMap map;
        friend bool operator==(const Call&, const Call&) = default;
    };

    void setPersistentIndication(qint32 groupId, const IndicationMap& map) override
    {
        calls.append({true, groupId, map});
    }
    void setTemporaryIndication(qint32 groupId, const IndicationMap& map) override
    {
        calls.append({false, groupId, map});
    }

    QList<Call> calls;
};
