/*
 * Expands two outlet records into a complete SPI frame and writes it to the device it owns.
 * initialize() has to succeed before update() sends anything; until then frames are dropped and
 * the failure is logged at a limited rate. Each frame is built afresh from the records, so nothing
 * carries over from an earlier one. Destruction sends a last dark frame.
 */
#include "quenbycoordinator.h"

#include "flarionlogging.h"
#include "flarionsettings.h"
#include "spidevice.h"

#include <algorithm>

namespace {
constexpr int SlotsPerOutlet = 8;
// Four bytes for each frame bit, because spidev takes words of 17 to 32 bits from memory in 32-bit
// units.
constexpr char One[] = {char(0xFE), char(0xFF), char(0x07), char(0x00)};
constexpr char Zero[] = {char(0x00), char(0xE0), char(0x07), char(0x00)};
} // namespace

QuenbyCoordinator::QuenbyCoordinator(std::shared_ptr<SpiTransport> transport)
    : m_brightness(FlarionSettings::instance().lightIntensity())
    , m_transport(std::move(transport))
{
    const quint8 scale = std::min<quint8>(static_cast<quint8>(m_brightness), 100);
    // Starting values only: update() overwrites both lists before a frame is built from them.
    m_outlet1 = QList<OutletRecord>(SlotsPerOutlet, OutletRecord{0, 0, 0, scale});
    m_outlet2 = m_outlet1;
}

QuenbyCoordinator::~QuenbyCoordinator()
{
    // The members still exist while this body runs, so the device is open for the last frame.
    forceAllLedsOff();
}

bool QuenbyCoordinator::initialize(const QString& devicePath)
{
    // The old device is closed before the new one is opened.
    m_device.reset();
    m_device = std::make_unique<SpiDevice>(devicePath, m_transport);
    // The device object stays even when this fails, which is why update() checks the flag as well
    // as the pointer.
    m_initialised = m_device->initialize();
    if (m_initialised) {
        m_notInitialised.clear();
        qCInfo(lcFlarion) << "initialize"
                          << "Initializing QuenbyCoordinator with SPI device";
    } else {
        qCCritical(lcFlarion) << "initialize"
                              << "Failed to initialize SPI device: " << devicePath;
    }
    return m_initialised;
}

void QuenbyCoordinator::update(OutletRecord outlet1, OutletRecord outlet2, quint8 brightness)
{
    if (!m_device || !m_initialised) {
        // Twenty times a second otherwise.
        if (!m_notInitialised.report())
            return;
        if (m_notInitialised.skipped() > 0)
            qCCritical(lcFlarion) << "update"
                                  << "Cannot update device, SPI not initialized"
                                  << "frames not sent since:" << m_notInitialised.skipped();
        else
            qCCritical(lcFlarion) << "update"
                                  << "Cannot update device, SPI not initialized";
        return;
    }
    // Kept for brightness() and forceAllLedsOff(); the frame is scaled by the fourth byte of each
    // record.
    m_brightness = brightness;
    m_outlet1.fill(outlet1, SlotsPerOutlet);
    m_outlet2.fill(outlet2, SlotsPerOutlet);
    m_device->writeData(buildFrame(m_outlet1, m_outlet2));
}

void QuenbyCoordinator::forceAllLedsOff()
{
    if (m_device && m_initialised) {
        update({0, 0, 0, 100}, {0, 0, 0, 100}, static_cast<quint8>(m_brightness));
        qCInfo(lcFlarion) << "forceAllLedsOff"
                          << "Forced all LEDs off";
    } else {
        qCCritical(lcFlarion) << "forceAllLedsOff"
                              << "Cannot turn off LEDs, SPI not initialized";
    }
}

// Scales a level to 12 bits and sets the top four bits. Level 255 at scale 100 gives 4079, or
// 0xFEF, and so the word 0xFFEF; level 128 at scale 50 gives 1023 and 0xF3FF. The scale must not
// exceed 100: at 101, level 255 gives 4119, which the mask wraps to 23.
quint16 QuenbyCoordinator::channelWord(quint8 level, quint8 scale)
{
    // Single precision, as the LED chain's reference encoding.
    const float value = float(level) * (float(scale) / 100.0f) * 16.0f - 1.0f;
    const int v = static_cast<int>(value);
    // Level 0 gives -1 and ends here as an all-zero word, without the top bits.
    if (v < 0 || (v & 0xFFF) == 0)
        return 0;
    return quint16(0xF000 | (v & 0xFFF));
}

QByteArray QuenbyCoordinator::buildFrame(const QList<OutletRecord>& outlet1,
                                         const QList<OutletRecord>& outlet2)
{
    QByteArray frame;
    frame.reserve(FrameBytes);
    for (int slot = 0; slot < 2 * SlotsPerOutlet; ++slot) {
        // value() yields a zeroed record past the end of a list, so a short list leaves dark slots
        // and the frame keeps its length.
        const OutletRecord record =
            slot < SlotsPerOutlet ? outlet1.value(slot) : outlet2.value(slot - SlotsPerOutlet);
        for (int channel = 0; channel < 3; ++channel) {
            const quint16 word = channelWord(record[channel], record[3]);
            // Highest bit first. 16 slots of 3 words with 16 bits at 4 bytes each make the 3072
            // bytes of FrameBytes.
            for (int bit = 15; bit >= 0; --bit)
                frame.append((word >> bit) & 1 ? One : Zero, 4);
        }
    }
    return frame;
}
