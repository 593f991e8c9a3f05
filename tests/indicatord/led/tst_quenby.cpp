/*
 * Exercises a panel that sends its levels as SPI frames, on a device that records what it is
 * given. buildFrame() is tested alone against known words; most other tests use a Board, whose
 * ticks() advances the clock, updates the panel and decodes the frame sent. A decoded frame has 48
 * words, red, green and blue for each of 16 slots, with one outlet symbol in slots 0 to 7 and the
 * other in slots 8 to 15. Set-up order, log limits and the last frame at destruction are checked
 * through the recorded calls and log lines.
 */
#include "fakeclock.h"
#include "ledtree.h"
#include "loggedlines.h"
#include "quenby.h"
#include "quenbycoordinator.h"
#include "recordingspi.h"

#include <QTest>

#include <memory>

// The Quenby board: its SPI frame bit by bit, the device set-up and its failures, and the
// panel's segments as they reach the frame, on a recording SPI device and the fake clock.
class TestQuenby : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void goldenFrames_data();
    void goldenFrames();
    void deviceSetUp();
    void notInitialisedLoggedOncePerMinute();
    void writeFailureLoggedOncePerMinute();
    void redBlinkOnOutlet1_data();
    void redBlinkOnOutlet1();
    void rfidReachesNoByte();
    void maxBrightnessChangesLevelsOnly();
    void temporaryGivesWayToPersistent();
    void destructionSendsDarkFrame();
    void secondInitializeClosesFirst();
};

namespace {
// The length is given because both patterns contain zero bytes: built from the bare literal, Zero
// would stop at its first byte and be empty.
const QByteArray One("\xFE\xFF\x07\x00", 4);
const QByteArray Zero("\x00\xE0\x07\x00", 4);

// 48 channel words, slot by slot; empty when a group of four bytes is neither bit.
QList<quint16> decode(const QByteArray& frame)
{
    QList<quint16> words;
    // An empty result cannot equal a list of 48 words, so a frame of the wrong size fails such a
    // comparison instead of being read out of range.
    if (frame.size() != QuenbyCoordinator::FrameBytes)
        return words;
    for (int word = 0; word < 48; ++word) {
        quint16 value = 0;
        for (int bit = 0; bit < 16; ++bit) {
            // A bit takes four bytes, the highest bit of a word first: 48 × 16 × 4 is 3072 bytes,
            // and word 1 starts at byte 64.
            const QByteArray group = frame.mid((word * 16 + bit) * 4, 4);
            if (group != One && group != Zero)
                return {};
            value = quint16(value << 1 | (group == One ? 1 : 0));
        }
        words << value;
    }
    return words;
}

// The level a channel word carries (its value v is level × 16 − 1 at scale 100).
int level(quint16 word)
{
    // The mask drops the top four bits, which are set in a lit word. 0xFFEF leaves 4079, and (4079
    // + 1) / 16 is 255; 0xF00F leaves 15 and gives 1. Below scale 100 the result is the scaled
    // level, so 0xF3FF gives 64.
    return word == 0 ? 0 : ((word & 0xFFF) + 1) / 16;
}

struct Board {
    LedTree tree;
    FakeClock clock;
    // Shared with the panel, so a test can still read the recording after the panel is gone.
    std::shared_ptr<RecordingSpi> spi = std::make_shared<RecordingSpi>();
    std::unique_ptr<Quenby> panel;

    explicit Board(int outletSize = 2)
    {
        tree.writeAbsolute(QStringLiteral("/mnt/data/etc/vantrel.ini"),
                           "[ocpp]\nLightIntensity=100\n");
        tree.writeAbsolute(QStringLiteral("/mnt/data/etc/platform.ini"),
                           QStringLiteral("[outlet]\nsize=%1\n").arg(outletSize).toLatin1());
        panel = std::make_unique<Quenby>(spi);
    }
    // Steps n ticks; the words of each frame sent.
    QList<QList<quint16>> ticks(int n)
    {
        QList<QList<quint16>> sent;
        for (int k = 0; k < n; ++k) {
            clock.advance(50);
            const qsizetype before = spi->frames.size();
            panel->update();
            // A tick that sends no frame, or more than one, adds nothing. Comparing the size of
            // the result with n therefore checks for exactly one frame per tick.
            if (spi->frames.size() == before + 1)
                sent << decode(spi->frames.last());
        }
        return sent;
    }
};

QList<quint16> words(quint16 slot0to7[3], quint16 slot8to15[3])
{
    QList<quint16> list;
    // The same layout that decode() yields: slot by slot, three channels inside. Eight equal
    // records per outlet give eight equal triples.
    for (int slot = 0; slot < 16; ++slot)
        for (int channel = 0; channel < 3; ++channel)
            list << (slot < 8 ? slot0to7[channel] : slot8to15[channel]);
    return list;
}
} // namespace

void TestQuenby::goldenFrames_data()
{
    QTest::addColumn<QList<int>>("outlet1");
    QTest::addColumn<QList<int>>("outlet2");
    QTest::addColumn<QList<int>>("first");  // the three words of slots 0-7
    QTest::addColumn<QList<int>>("second"); // of slots 8-15
    // The four numbers of an outlet are red, green, blue and scale. The lit words fit 0xF000 plus
    // level × scale / 100 × 16 − 1: 255 gives 4079, so 0xFFEF, and 128 at scale 50 gives 64 × 16 −
    // 1 = 1023, so 0xF3FF. A scaled level of 0 gives the word 0, without the top bits.
    QTest::newRow("red full on outlet 1") << QList<int>{255, 0, 0, 100} << QList<int>{0, 0, 0, 100}
                                          << QList<int>{0xFFEF, 0, 0} << QList<int>{0, 0, 0};
    QTest::newRow("level 1") << QList<int>{1, 0, 0, 100} << QList<int>{0, 0, 0, 100}
                             << QList<int>{0xF00F, 0, 0} << QList<int>{0, 0, 0};
    QTest::newRow("level 128 at scale 50") << QList<int>{128, 0, 0, 50} << QList<int>{0, 0, 0, 100}
                                           << QList<int>{0xF3FF, 0, 0} << QList<int>{0, 0, 0};
    QTest::newRow("outlet 2 green and blue")
        << QList<int>{0, 0, 0, 100} << QList<int>{0, 255, 1, 100} << QList<int>{0, 0, 0}
        << QList<int>{0, 0xFFEF, 0xF00F};
    QTest::newRow("scale 0") << QList<int>{255, 255, 255, 0} << QList<int>{0, 0, 0, 100}
                             << QList<int>{0, 0, 0} << QList<int>{0, 0, 0};
    // 16 × 16 − 1 = 255: its low 12 bits are not all zero.
    QTest::newRow("level 16") << QList<int>{16, 0, 0, 100} << QList<int>{0, 0, 0, 100}
                              << QList<int>{0xF0FF, 0, 0} << QList<int>{0, 0, 0};
}

void TestQuenby::goldenFrames()
{
    QFETCH(QList<int>, outlet1);
    QFETCH(QList<int>, outlet2);
    QFETCH(QList<int>, first);
    QFETCH(QList<int>, second);
    // The casts are required, since braced initialisation does not accept narrowing from int to
    // quint8.
    auto record = [](const QList<int>& bytes) {
        return OutletRecord{quint8(bytes[0]), quint8(bytes[1]), quint8(bytes[2]), quint8(bytes[3])};
    };
    const QByteArray frame = QuenbyCoordinator::buildFrame(QList<OutletRecord>(8, record(outlet1)),
                                                           QList<OutletRecord>(8, record(outlet2)));
    QCOMPARE(frame.size(), 3072);
    quint16 a[3] = {quint16(first[0]), quint16(first[1]), quint16(first[2])};
    quint16 b[3] = {quint16(second[0]), quint16(second[1]), quint16(second[2])};
    QCOMPARE(decode(frame), words(a, b));
}

void TestQuenby::deviceSetUp()
{
    Board board;
    // The whole list is compared, so the order is fixed and building the panel may make no further
    // call.
    QCOMPARE(board.spi->calls, (QStringList{"open " + FlarionPaths::spiDevice(), "mode 0",
                                            "bits 19", "speed 24000000"}));
    QCOMPARE(board.ticks(3).size(), 3);
}

void TestQuenby::notInitialisedLoggedOncePerMinute()
{
    LedTree tree;
    FakeClock clock;
    auto spi = std::make_shared<RecordingSpi>();
    // Must be set before the panel exists, because its constructor initialises the device. Board
    // would build the panel too early for that.
    spi->failMode = true;
    LoggedLines log;
    Quenby panel(spi);
    const QString notInitialised =
        QStringLiteral("<3>[flarion] update Cannot update device, SPI not initialized");
    QCOMPARE(log.lines().mid(0, 3),
             (QStringList{"<3>[flarion] initialize Failed to set SPI mode:  Inappropriate ioctl "
                          "for device",
                          "<3>[flarion] initialize Failed to initialize SPI device:  \"" +
                              FlarionPaths::spiDevice() + '"',
                          "<3>[flarion] Quenby Failed to initialize QuenbyCoordinator with SPI "
                          "device"}));
    QCOMPARE(log.lines().last(),
             QStringLiteral("<6>[flarion] Quenby Quenby initialized and ready for charge states"));
    // The device was already open when setting the mode failed, so it has to be closed again.
    QVERIFY(spi->calls.contains(QStringLiteral("close 7")));
    log.clear();
    // The first tick logs at once. The 1200 ticks after it take 60 s, so the last one logs again
    // and reports the 1199 silent ticks between them, numbers 2 to 1200.
    for (int k = 0; k < 1201; ++k) { // one minute of ticks after the first
        clock.advance(50);
        panel.update();
    }
    QCOMPARE(log.lines(),
             (QStringList{notInitialised, notInitialised + " frames not sent since: 1199"}));
    QVERIFY(spi->frames.isEmpty());
}

void TestQuenby::writeFailureLoggedOncePerMinute()
{
    Board board;
    board.spi->failWrite = true;
    LoggedLines log;
    // 100 ticks are 5 s of failures, well inside one minute, so a single line is expected.
    board.ticks(100);
    QCOMPARE(log.lines(), QStringList{"<3>[flarion] writeData Failed to write data to SPI device:  "
                                      "Input/output error"});
    // Once it works again, the next failure is reported at once.
    board.spi->failWrite = false;
    board.ticks(1);
    board.spi->failWrite = true;
    board.ticks(1);
    // Two failure lines in total, so the successful write between them must log nothing itself,
    // yet end the silence.
    QCOMPARE(log.lines().size(), 2);
}

void TestQuenby::redBlinkOnOutlet1_data()
{
    QTest::addColumn<int>("outletSize");
    QTest::addColumn<int>("firstSlot");
    QTest::addColumn<int>("swapLines");
    QTest::newRow("two outlets") << 2 << 0 << 0;
    QTest::newRow("one outlet: swapped") << 1 << 8 << 1;
}

void TestQuenby::redBlinkOnOutlet1()
{
    QFETCH(int, outletSize);
    QFETCH(int, firstSlot);
    LoggedLines log;
    Board board(outletSize);
    board.panel->setPersistentIndication(1, {{2, {Blink, 0, 0, 1000, Off}}});
    // 40 ticks are two blink periods, enough to meet both halves. Collecting the levels in a set
    // also proves that none between 0 and 255 appears.
    const auto frames = board.ticks(40);
    QCOMPARE(frames.size(), 40);
    QSet<int> redLevels;
    for (const auto& frame : frames) {
        QCOMPARE(frame.size(), 48);
        for (int slot = 0; slot < 16; ++slot) {
            // With one outlet the symbol of group 1 moves to the second half of the frame, slots 8
            // to 15.
            const bool blinking = slot >= firstSlot && slot < firstSlot + 8;
            const int red = level(frame[slot * 3]);
            if (blinking)
                redLevels.insert(red);
            else
                QCOMPARE(red, 0);
            QCOMPARE(frame[slot * 3 + 1], quint16(0));
            QCOMPARE(frame[slot * 3 + 2], quint16(0));
        }
    }
    QCOMPARE(redLevels, (QSet<int>{0, 255}));
    QTEST(int(log.count(QStringLiteral("<6>[flarion.ledpanel] Swap symbols: left <-> right"))),
          "swapLines");
}

void TestQuenby::rfidReachesNoByte()
{
    Board board;
    // Starts after the set-up. Group 0 takes its indications without the error line an unknown id
    // would cause, although the frame has no place that shows them.
    LoggedLines log;
    board.panel->setPersistentIndication(
        0, {{3, {On, 0, 0, 1000, Off}}, {4, {On, 0, 0, 1000, Off}}, {5, {Fade, 0, 0, 1000, Off}}});
    for (const auto& frame : board.ticks(10))
        QCOMPARE(frame, QList<quint16>(48, 0));
    QVERIFY(log.lines().isEmpty());
}

void TestQuenby::maxBrightnessChangesLevelsOnly()
{
    Board board;
    board.panel->setPersistentIndication(1, {{0, {On, 0, 0, 1000, Off}}});
    QCOMPARE(level(board.ticks(2).last()[1]), 255);
    board.panel->setMaxBrightness(1, 50);
    QCOMPARE(level(board.ticks(2).last()[1]), 61);
    // The segment lowers the level and the frame's scale stays as it was. If both dropped to 50,
    // the 61 would be scaled once more to 30.
    QCOMPARE(board.panel->coordinator().brightness(), 100);
}

void TestQuenby::temporaryGivesWayToPersistent()
{
    Board board;
    board.panel->setPersistentIndication(1, {{1, {On, 0, 0, 1000, Off}}});
    board.ticks(2);
    // Red blinks twice; green and blue are off without end meanwhile.
    board.panel->setTemporaryIndication(1, {{2, {Blink, 0, 2, 500, Off}}});
    // Index 0 is the first tick after the call. Two periods of 500 ms end with the 20th tick, and
    // blue must be back from index 22; what it shows at index 21 is left open.
    const auto frames = board.ticks(24);
    QList<int> blue;
    QList<int> red;
    for (const auto& frame : frames) {
        red << level(frame[0]);
        blue << level(frame[2]);
    }
    QVERIFY(red.mid(0, 20).contains(255));
    QCOMPARE(blue.mid(0, 21), QList<int>(21, 0));
    QCOMPARE(blue.mid(22), QList<int>(2, 255));
    QCOMPARE(red.mid(21), QList<int>(3, 0));
}

void TestQuenby::destructionSendsDarkFrame()
{
    Board board;
    board.panel->setPersistentIndication(2, {{0, {On, 0, 0, 1000, Off}}});
    board.ticks(2);
    // Makes sure that there is light to turn off, as otherwise the dark frame expected below would
    // prove nothing.
    QVERIFY(board.spi->frames.last() != QuenbyCoordinator::buildFrame({}, {}));
    const qsizetype before = board.spi->frames.size();
    LoggedLines log;
    // Destroys just the panel. The device must get exactly one more frame, and the close comes
    // last because nothing can be sent after it.
    board.panel.reset();
    QCOMPARE(board.spi->frames.size(), before + 1);
    QCOMPARE(decode(board.spi->frames.last()), QList<quint16>(48, 0));
    QVERIFY(
        log.lines().contains(QStringLiteral("<6>[flarion] forceAllLedsOff Forced all LEDs off")));
    QCOMPARE(board.spi->calls.last(), QStringLiteral("close 7"));
}

void TestQuenby::secondInitializeClosesFirst()
{
    LedTree tree;
    auto spi = std::make_shared<RecordingSpi>();
    QuenbyCoordinator coordinator(spi);
    QVERIFY(coordinator.initialize(QStringLiteral("/a")));
    QVERIFY(coordinator.initialize(QStringLiteral("/b")));
    // Entries 0 to 3 are open, mode, bits and speed of the first call, as in deviceSetUp(). The
    // close must come next; opening again before it would lose the earlier descriptor.
    QCOMPARE(spi->calls.mid(4, 2), (QStringList{"close 7", "open /b"}));
}

QTEST_GUILESS_MAIN(TestQuenby)
#include "tst_quenby.moc"
