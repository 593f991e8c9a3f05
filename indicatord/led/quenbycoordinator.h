#pragma once

#include "repeatedfailure.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <memory>

class SpiDevice;
class SpiTransport;

// Levels of one outlet symbol: red, green, blue and a scale in percent.
using OutletRecord = std::array<quint8, 4>;

// Turns the two outlet symbols' levels into the Quenby board's SPI frame: 16 LED slots (8 per
// outlet) of 3 channel words, each frame bit sent as one 19-bit SPI word.
class QuenbyCoordinator {
public:
    static constexpr int FrameBytes = 3072;

    explicit QuenbyCoordinator(std::shared_ptr<SpiTransport> transport = nullptr);
    ~QuenbyCoordinator();

    bool initialize(const QString& devicePath);
    void update(OutletRecord outlet1, OutletRecord outlet2, quint8 brightness);
    void forceAllLedsOff();

    qint32 brightness() const { return m_brightness; }
    static QByteArray buildFrame(const QList<OutletRecord>& outlet1,
                                 const QList<OutletRecord>& outlet2);
    // The 16-bit word of one channel.
    static quint16 channelWord(quint8 level, quint8 scale);

private:
    QList<OutletRecord> m_outlet1;
    QList<OutletRecord> m_outlet2;
    std::unique_ptr<SpiDevice> m_device;
    bool m_initialised = false;
    qint32 m_brightness = 0;
    std::shared_ptr<SpiTransport> m_transport;
    RepeatedFailure m_notInitialised;
};
