#pragma once

#include "metervalues.h"
#include "recordingbackend.h"

#include <QList>

// The recording backend that also keeps each MeterValues record it was handed.
class MeterBackend : public RecordingBackend {
public:
    using RecordingBackend::RecordingBackend;

    void sendMeterValues(const MeterValues& values) override
    {
        RecordingBackend::sendMeterValues(values);
        sent << values;
    }

    // The measurands of a record, in its order.
    static QList<int> measurands(const MeterValues& values)
    {
        QList<int> result;
        for (const SampledValue& value : values.sampledValues())
            result << int(value.measurand());
        return result;
    }

    QList<MeterValues> sent;
};
