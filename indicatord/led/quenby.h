#pragma once

#include "ledpanel.h"

#include <array>
#include <memory>

class QuenbyCoordinator;
class QuenbyLedSegment;
class SpiTransport;

// The Quenby board: the outlet symbols' levels go out in one SPI frame per tick; the RFID
// reader's group runs but reaches no LED.
class Quenby : public LedPanel {
public:
    explicit Quenby(std::shared_ptr<SpiTransport> transport = nullptr);
    ~Quenby() override;

    void update() override;
    const QuenbyCoordinator& coordinator() const { return *m_coordinator; }

private:
    using Symbol = std::array<std::shared_ptr<QuenbyLedSegment>, 3>;
    static std::array<quint8, 4> _record(const Symbol& symbol);

    Symbol m_rfid;    // keys 4, 5, 3
    Symbol m_outlet1; // keys 0, 1, 2
    Symbol m_outlet2;
    quint8 m_maxBrightness = 0;
    std::unique_ptr<QuenbyCoordinator> m_coordinator;
};
