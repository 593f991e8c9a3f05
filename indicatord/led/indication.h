#pragma once

#include <QList>
#include <QMap>
#include <QtGlobal>

enum Effect : qint32 {
    Blink = 0,
    Fade = 1,
    On = 2,
    Off = 3,
};

// What one LED shows: an effect with its period, a delay before it starts, a number of
// periods (0 endless) and the effect shown endlessly once they are over.
struct Indication {
    qint32 effect = Blink;
    qint32 offset = 0;
    quint16 repeat = 0;
    qint32 period = 1000;
    qint32 finalEffect = Off;

    friend bool operator==(const Indication&, const Indication&) = default;
};

// Colour key to indication.
using IndicationMap = QMap<qint32, Indication>;
// One level per 50 ms of a period.
using SampleTable = QList<qint32>;

inline constexpr Indication OffIndication{Off, 0, 0, 1000, Off};
inline constexpr qint32 SampleStepMs = 50;

// The brightness table: 1..100 % to 15..255, everything else 0.
quint8 percentToLevel(quint32 percent);
SampleTable makeBlinkSamples(int count, int low, int high);
SampleTable makeFadeSamples(int count, int low, int high);
// The sample of a table at segment time t; the low level for an empty table or a period
// under one sample.
quint8 sampleAt(const SampleTable& table, qint64 t, qint32 period, quint8 low);
