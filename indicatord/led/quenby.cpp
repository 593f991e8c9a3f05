/*
 * Runs a board whose outlet levels leave in one common frame instead of going to a file per LED.
 * Each segment is held twice: its group steps it, and the panel reads its level for the frame. A
 * tick therefore first updates the groups and then passes both outlet records to the coordinator.
 */
#include "quenby.h"

#include "flarionlogging.h"
#include "flarionpaths.h"
#include "flarionsettings.h"
#include "ledgroup.h"
#include "quenbycoordinator.h"
#include "quenbyledsegment.h"

#include <utility>

namespace {
// Fills the symbol array and the group with the same segment objects, in the order of the keys;
// that order is what _record relies on.
std::shared_ptr<LedGroup> makeGroup(std::array<std::shared_ptr<QuenbyLedSegment>, 3>& symbol,
                                    std::array<qint32, 3> keys)
{
    auto group = std::make_shared<LedGroup>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        symbol[i] = std::make_shared<QuenbyLedSegment>(keys[i]);
        group->addSegment(symbol[i]);
    }
    return group;
}
} // namespace

Quenby::Quenby(std::shared_ptr<SpiTransport> transport)
    : m_coordinator(std::make_unique<QuenbyCoordinator>(std::move(transport)))
{
    const QByteArray device = FlarionPaths::SpiDeviceName.toLatin1();
    // A failure is only logged: the groups are still built and run, and the coordinator drops
    // their frames.
    if (m_coordinator->initialize(FlarionPaths::spiDevice()))
        qCInfo(lcFlarion) << "Quenby"
                          << "Successfully initialized QuenbyCoordinator with SPI device: "
                          << device.constData();
    else
        qCCritical(lcFlarion) << "Quenby"
                              << "Failed to initialize QuenbyCoordinator with SPI device";

    auto rfid = makeGroup(m_rfid, {4, 5, 3});
    auto first = makeGroup(m_outlet1, {0, 1, 2});
    auto second = makeGroup(m_outlet2, {0, 1, 2});
    // The symbol arrays stay where they are. After a swap id 1 steps the segments of m_outlet2,
    // which fill the second half of the frame.
    if (swapOutletSymbols())
        std::swap(first, second);
    addGroup(0, rfid);
    addGroup(1, first);
    addGroup(2, second);

    m_maxBrightness = static_cast<quint8>(FlarionSettings::instance().lightIntensity());
    qCDebug(lcFlarion) << "Quenby"
                       << "Setting max brightness to: " << m_maxBrightness;
    for (qint32 id : {0, 1, 2})
        setMaxBrightness(id, m_maxBrightness);
    qCInfo(lcFlarion) << "Quenby"
                      << "Quenby initialized and ready for charge states";
}

// The coordinator goes first: its last frame darkens both symbols.
Quenby::~Quenby()
{
    m_coordinator.reset();
}

// The fourth byte is the scale in percent; 100 passes the levels on unreduced.
std::array<quint8, 4> Quenby::_record(const Symbol& symbol)
{
    // Red, green, blue: the keys 2, 0, 1 of the symbol.
    return {quint8(symbol[2]->value() & 0xff), quint8(symbol[0]->value() & 0xff),
            quint8(symbol[1]->value() & 0xff), 100};
}

void Quenby::update()
{
    // Must come first, or the frame would carry the levels of the previous tick.
    LedPanel::update();
    m_coordinator->update(_record(m_outlet1), _record(m_outlet2), m_maxBrightness);
}
