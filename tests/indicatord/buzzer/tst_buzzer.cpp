/*
 * Builds Buzzers on recording GPIO lines and a recording PWM writer, sets states and compares the
 * writes in order. The constructor chooses GPIO when all three named lines can be requested, else
 * PWM when the export succeeds or the channel folder is already there, else no buzzer. It also
 * logs, requests lines or silences the PWM channel, so tests start their log or clear their
 * records at a chosen point around it. The destructor writes once more, so the recorders must
 * outlive the buzzer. The last tests use a default-built Buzzer on files and on the kernel's GPIO
 * simulator.
 */
#include "buzzer.h"
#include "flarionpaths.h"
#include "ledtree.h"
#include "loggedlines.h"
#include "recordinglines.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <memory>

// The buzzer on recording GPIO lines and a recording PWM writer: detection, the five states in
// their write order, the warnings, and the two beeps on their timers.
class TestBuzzer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detection_data();
    void detection();
    void gpioStates_data();
    void gpioStates();
    void pwmStates_data();
    void pwmStates();
    void pwmWriteFails();
    void unknownState_data();
    void unknownState();
    void beepSequences();
    void realPwmFiles();
    void channelExportedBefore();
    void silencedAtStartAndExit();
    void gpioSim();
};

namespace {
// Given to RecordingLines as the lines that exist; with an empty set instead, detection moves on
// to PWM.
const std::set<std::string> AllLines = {"ui_buzzer_enable", "ui_buzzer_tone1", "ui_buzzer_tone2"};

// PWM attribute writes as "period=800000", "enable=1"; export succeeds unless refused.
struct PwmRecorder {
    QStringList writes;
    bool exportable = true;
    // A write is appended before its index is checked, so the index is at least 0 and -1 makes
    // none fail.
    int failAt = -1; // index of the write (after export) that fails
    // The returned function holds a pointer to the recorder, which therefore must not be moved or
    // destroyed while a buzzer uses it.
    Buzzer::TextWriter writer()
    {
        return [this](const QString& path, const QString& text) {
            // The file name alone is kept, so the expected lists are free of folder paths.
            const QString name = QFileInfo(path).fileName();
            // The export is answered but not recorded, and so does not count for failAt.
            if (name == QLatin1String("export"))
                return exportable ? 0 : -1;
            // A failing write is recorded as well, so the list shows where the buzzer stopped.
            writes << name + QLatin1Char('=') + text;
            return writes.size() - 1 == failAt ? -1 : 0;
        };
    }
};

std::unique_ptr<Buzzer> gpioBuzzer(QStringList* record, PwmRecorder& pwm)
{
    // The PWM writer is passed along so that a test can check that it stays unused.
    return std::make_unique<Buzzer>(std::make_unique<RecordingLines>(AllLines, record),
                                    pwm.writer());
}

// Its writes start after detection, which silences the channel.
std::unique_ptr<Buzzer> pwmBuzzer(QStringList* record, PwmRecorder& pwm)
{
    auto buzzer = std::make_unique<Buzzer>(
        std::make_unique<RecordingLines>(std::set<std::string>{}, record), pwm.writer());
    // Clears the enable=0 written by detection. Indexes for failAt start again from here.
    pwm.writes.clear();
    return buzzer;
}
} // namespace

void TestBuzzer::detection_data()
{
    // Lines in "present" exist; those in "busy" exist too but refuse the request.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("busy");
    QTest::addColumn<bool>("exportable");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("record");
    QTest::addColumn<QString>("line");
    const QStringList all{"ui_buzzer_enable", "ui_buzzer_tone1", "ui_buzzer_tone2"};
    QTest::newRow("three lines") << all << QStringList{} << true << int(Buzzer::Gpio)
                                 << QStringList{"request ui_buzzer_enable",
                                                "request ui_buzzer_tone1",
                                                "request ui_buzzer_tone2"}
                                 << "<6>[flarion.buzzer] Buzzer GPIO buzzer detected";
    // The record is empty: a missing line is noticed before the first request, so nothing has to
    // be given back.
    QTest::newRow("tone2 missing, PWM folder")
        << QStringList{"ui_buzzer_enable", "ui_buzzer_tone1"} << QStringList{} << true
        << int(Buzzer::Pwm) << QStringList{} << "<6>[flarion.buzzer] Buzzer PWM buzzer detected";
    // The request fails at the second line, so the first is released again and the third is never
    // asked for. Detection then goes on to PWM.
    QTest::newRow("tone1 held by someone else")
        << all << QStringList{"ui_buzzer_tone1"} << true << int(Buzzer::Pwm)
        << QStringList{"request ui_buzzer_enable", "release ui_buzzer_enable"}
        << "<4>[flarion.buzzer] initGpioBuzzer Cannot request buzzer line \"ui_buzzer_tone1\"";
    // No lines and a refused export leave no buzzer.
    QTest::newRow("nothing") << QStringList{} << QStringList{} << false << int(Buzzer::NoBuzzer)
                             << QStringList{} << "<3>[flarion.buzzer] Buzzer Unknown buzzer type";
}

void TestBuzzer::detection()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, busy);
    QFETCH(bool, exportable);
    std::set<std::string> presentSet;
    std::set<std::string> busySet;
    for (const QString& name : present)
        presentSet.insert(name.toStdString());
    for (const QString& name : busy)
        busySet.insert(name.toStdString());
    QStringList record;
    PwmRecorder pwm;
    pwm.exportable = exportable;
    // Must exist before the buzzer, as the messages checked below are logged by its constructor.
    LoggedLines log;
    Buzzer buzzer(std::make_unique<RecordingLines>(presentSet, &record, busySet), pwm.writer());
    QTEST(int(buzzer.type()), "type");
    QTEST(record, "record");
    QFETCH(QString, line);
    // Looks for one line among several rather than comparing the whole log; on failure the full
    // log is printed.
    QVERIFY2(log.lines().contains(line), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestBuzzer::gpioStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("writes");
    // Silence drops enable before the tones, and sounding raises it after them, so the tone lines
    // do not change while the buzzer is enabled from silence. For states 1 to 4 the tones are the
    // state less one in binary, with tone 1 as the low bit: 3 gives 2, binary 10, so tone1=0 and
    // tone2=1.
    QTest::newRow("0") << 0 << QStringList{"enable=0", "tone1=0", "tone2=0"};
    QTest::newRow("1") << 1 << QStringList{"tone1=0", "tone2=0", "enable=1"};
    QTest::newRow("2") << 2 << QStringList{"tone1=1", "tone2=0", "enable=1"};
    QTest::newRow("3") << 3 << QStringList{"tone1=0", "tone2=1", "enable=1"};
    QTest::newRow("4") << 4 << QStringList{"tone1=1", "tone2=1", "enable=1"};
}

void TestBuzzer::gpioStates()
{
    QFETCH(int, state);
    QStringList record;
    PwmRecorder pwm;
    auto buzzer = gpioBuzzer(&record, pwm);
    // Removes the three line requests made during construction.
    record.clear();
    buzzer->setBuzzer(state);
    QTEST(record, "writes");
    QVERIFY(pwm.writes.isEmpty());
    // Silenced, then released in the order tone 2, tone 1, enable.
    record.clear();
    // Destroying the buzzer is the step under test: it writes state 0 before it gives the lines
    // back.
    buzzer.reset();
    QCOMPARE(record, (QStringList{"enable=0", "tone1=0", "tone2=0", "release ui_buzzer_tone2",
                                  "release ui_buzzer_tone1", "release ui_buzzer_enable"}));
}

void TestBuzzer::pwmStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("writes");
    // Silence only clears enable and leaves period and duty cycle as they were.
    QTest::newRow("0") << 0 << QStringList{"enable=0"};
    // Times are in nanoseconds with fractions dropped: 1000000000 / 3000 gives a period of 333333,
    // and half of that a duty cycle of 166666. The period goes first because the kernel takes no
    // duty cycle longer than the period, and a fresh channel has a period of 0.
    QTest::newRow("1: 3000 Hz") << 1
                                << QStringList{"period=333333", "duty_cycle=166666", "enable=1"};
    QTest::newRow("2: 1500 Hz") << 2
                                << QStringList{"period=666666", "duty_cycle=333333", "enable=1"};
    QTest::newRow("3: 2100 Hz") << 3
                                << QStringList{"period=476190", "duty_cycle=238095", "enable=1"};
    QTest::newRow("4: 1250 Hz") << 4
                                << QStringList{"period=800000", "duty_cycle=400000", "enable=1"};
}

void TestBuzzer::pwmStates()
{
    QFETCH(int, state);
    QStringList record;
    PwmRecorder pwm;
    auto buzzer = pwmBuzzer(&record, pwm);
    QCOMPARE(buzzer->type(), Buzzer::Pwm);
    // Started after construction, so the detection message is not in the list.
    LoggedLines log;
    buzzer->setBuzzer(state);
    QTEST(pwm.writes, "writes");
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral("<7>[flarion.buzzer] setBuzzer Setting buzzer to state: %1")
                             .arg(state)});
}

void TestBuzzer::pwmWriteFails()
{
    QStringList record;
    PwmRecorder pwm;
    // Detection makes a single write, index 0, so it still succeeds; after the list is cleared,
    // index 1 is the second write of setBuzzer.
    pwm.failAt = 1; // duty_cycle
    auto buzzer = pwmBuzzer(&record, pwm);
    LoggedLines log;
    buzzer->setBuzzer(4);
    // Stops at the failing file: enable is not written.
    QCOMPARE(pwm.writes, (QStringList{"period=800000", "duty_cycle=400000"}));
    QVERIFY(log.lines().contains(
        QStringLiteral("<4>[flarion.buzzer] setPwmBuzzer Failed when setting PWM buzzer")));
}

void TestBuzzer::unknownState_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("GPIO") << int(Buzzer::Gpio)
                          << QStringList{
                                 "<4>[flarion.buzzer] setGpioBuzzer Unknown buzzer state: 7"};
    // PWM warns twice: once for the unknown state, and once because the unknown state is reported
    // back as a failed setting.
    QTest::newRow("PWM") << int(Buzzer::Pwm)
                         << QStringList{"<4>[flarion.buzzer] setPwmBuzzer Unknown buzzer state: 7",
                                        "<4>[flarion.buzzer] setPwmBuzzer Failed when setting PWM "
                                        "buzzer"};
    // Without a buzzer the type is what is reported; the state is not mentioned.
    QTest::newRow("none") << int(Buzzer::NoBuzzer)
                          << QStringList{
                                 "<3>[flarion.buzzer] setBuzzer Failed: unknown buzzer type"};
}

void TestBuzzer::unknownState()
{
    QFETCH(int, kind);
    QFETCH(QStringList, warnings);
    QStringList record;
    PwmRecorder pwm;
    // Export is allowed just for the PWM row. The GPIO row does not need it, and the last row must
    // find nothing.
    pwm.exportable = kind == Buzzer::Pwm;
    Buzzer buzzer(std::make_unique<RecordingLines>(
                      kind == Buzzer::Gpio ? AllLines : std::set<std::string>{}, &record),
                  pwm.writer());
    QCOMPARE(int(buzzer.type()), kind);
    record.clear();
    pwm.writes.clear();
    LoggedLines log;
    buzzer.setBuzzer(7);
    // The first line is the usual "Setting buzzer to state" message, logged before the state is
    // checked.
    QCOMPARE(log.lines().mid(1), warnings);
    // An unknown state must not reach the lines or the PWM files.
    QVERIFY(record.isEmpty());
    QVERIFY(pwm.writes.isEmpty());
}

void TestBuzzer::beepSequences()
{
    QStringList record;
    PwmRecorder pwm;
    auto buzzer = pwmBuzzer(&record, pwm);
    LoggedLines log;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> at;
    QStringList states;
    // Sets state 3 at once; the later steps need the event loop.
    buzzer->longBeep();
    // The second sequence starts 300 ms after the first and does not cancel it, so the states of
    // both end up in one log. The buzzer is the timer's context object, so the call is dropped if
    // the buzzer is gone.
    QTimer::singleShot(300, Qt::PreciseTimer, buzzer.get(), [&] { buzzer->twoToneBeep(); });
    // Each state set logs one line, and the two sequences together make six. The wait ends as soon
    // as they are there, or after 3 s.
    QVERIFY(QTest::qWaitFor([&] { return log.lines().size() >= 6; }, 3000));
    // Time for a seventh state to show up, which would make the comparison fail.
    QTest::qWait(50);
    for (const QString& line : log.lines())
        states << line.section(QLatin1Char(' '), -1);
    QCOMPARE(states, (QStringList{"3", "2", "0", "1", "0", "0"}));
    // Each delay counts from its own sequence's call.
    QVERIFY(clock.elapsed() >= 510);
}

void TestBuzzer::realPwmFiles()
{
    LedTree tree;
    // A real kernel creates the channel folder on export; with plain files it has to be made
    // beforehand.
    QVERIFY(QDir().mkpath(FlarionPaths::pwmChannel()));
    // No GPIO chip on this machine: the real lines find nothing and the PWM folder is used.
    Buzzer buzzer;
    QCOMPARE(buzzer.type(), Buzzer::Pwm);
    // The text exported is the channel number, 0.
    QCOMPARE(LedTree::read(FlarionPaths::pwmChip() + QStringLiteral("export")),
             QStringLiteral("0"));
    buzzer.setBuzzer(3);
    // State 3 is 2100 Hz, and 1000000000 / 2100 gives 476190.
    QCOMPARE(LedTree::read(FlarionPaths::pwmChannel() + QStringLiteral("period")),
             QStringLiteral("476190"));
    QCOMPARE(LedTree::read(FlarionPaths::pwmChannel() + QStringLiteral("enable")),
             QStringLiteral("1"));
}

void TestBuzzer::channelExportedBefore()
{
    // The kernel's answer to a second export of channel 0: the write fails (EBUSY).
    QStringList writes;
    auto refusingExport = [&writes](const QString& path, const QString& text) {
        const QString name = QFileInfo(path).fileName();
        // A negative result means failure; the other files accept their writes.
        if (name == QLatin1String("export"))
            return -2;
        writes << name + QLatin1Char('=') + text;
        return 0;
    };
    LedTree tree;
    QStringList record;
    // The buzzer takes ownership of its lines, so each one built here needs a new object.
    const auto noLines = [&record] {
        return std::make_unique<RecordingLines>(std::set<std::string>{}, &record);
    };
    // With the export refused and no channel folder there is no buzzer. The temporary is gone at
    // the end of the statement and has written nothing, as the comparison at the end confirms.
    QCOMPARE(Buzzer(noLines(), refusingExport).type(), Buzzer::NoBuzzer);
    // A restarted daemon: the channel it exported before is there, and silenced.
    QVERIFY(QDir().mkpath(FlarionPaths::pwmChannel()));
    // The export is refused as before, but the folder now exists, and that is enough for PWM.
    Buzzer buzzer(noLines(), refusingExport);
    QCOMPARE(buzzer.type(), Buzzer::Pwm);
    QCOMPARE(writes, QStringList{QStringLiteral("enable=0")});
}

void TestBuzzer::silencedAtStartAndExit()
{
    LedTree tree;
    QVERIFY(QDir().mkpath(FlarionPaths::pwmChannel()));
    const QString enable = FlarionPaths::pwmChannel() + QStringLiteral("enable");
    // Left sounding by a daemon that was killed mid-beep.
    QVERIFY(LedTree::write(enable, "1"));
    // Takes over the channel and must write enable=0 by itself, before setBuzzer is called.
    auto buzzer = std::make_unique<Buzzer>();
    QCOMPARE(buzzer->type(), Buzzer::Pwm);
    QCOMPARE(LedTree::read(enable), QStringLiteral("0"));
    // Ended during a beep.
    buzzer->longBeep();
    // The first state of a beep is set inside the call. No event loop runs before the reset, so
    // the 0 read afterwards comes from the destructor and not from the beep's timer.
    QCOMPARE(LedTree::read(enable), QStringLiteral("1"));
    buzzer.reset();
    QCOMPARE(LedTree::read(enable), QStringLiteral("0"));
}

namespace {
// Three named lines of the kernel's GPIO simulator, made through configfs and removed again.
class GpioSim {
public:
    // Making folders in configfs creates the simulated chip, its bank and its lines. The process
    // id in the name keeps two runs at the same time apart. If a step fails the constructor
    // returns early and m_values stays empty, which isLive() reports.
    GpioSim()
        : m_device(QStringLiteral("/sys/kernel/config/gpio-sim/flarion-%1")
                       .arg(QCoreApplication::applicationPid()))
    {
        const QString bank = m_device + QStringLiteral("/bank0");
        if (!QDir().mkpath(bank) || !put(bank + QStringLiteral("/num_lines"), "3"))
            return;
        const char* const names[] = {"ui_buzzer_enable", "ui_buzzer_tone1", "ui_buzzer_tone2"};
        // The index fixes the order that values() reads: enable, tone 1, tone 2.
        for (int i = 0; i < 3; ++i) {
            const QString line = bank + QStringLiteral("/line%1").arg(i);
            if (!QDir().mkpath(line) || !put(line + QStringLiteral("/name"), names[i]))
                return;
        }
        // Number and names of the lines have to be set before this, because it brings the chip to
        // life with them.
        if (!put(m_device + QStringLiteral("/live"), "1"))
            return;
        // The kernel picks the device and chip names, so they are read back once the chip is live.
        // The path ends in a slash, as values() appends to it.
        m_values = QStringLiteral("/sys/devices/platform/%1/%2/")
                       .arg(LedTree::read(m_device + QStringLiteral("/dev_name")).trimmed(),
                            LedTree::read(bank + QStringLiteral("/chip_name")).trimmed());
    }
    ~GpioSim()
    {
        // Taken out of service first, then removed from the inside out, since a folder with
        // folders made inside it cannot be removed. Runs after a partial setup too, where some of
        // these steps find nothing.
        put(m_device + QStringLiteral("/live"), "0");
        for (int i = 0; i < 3; ++i)
            QDir().rmdir(m_device + QStringLiteral("/bank0/line%1").arg(i));
        QDir().rmdir(m_device + QStringLiteral("/bank0"));
        QDir().rmdir(m_device);
    }
    bool isLive() const { return !m_values.isEmpty(); }
    // Values of enable, tone 1 and tone 2 as the consumer drives them.
    QString values() const
    {
        QString text;
        // One digit per line: "101" means enable on, tone 1 off, tone 2 on. The newline after each
        // value is trimmed.
        for (int i = 0; i < 3; ++i)
            text += LedTree::read(m_values + QStringLiteral("sim_gpio%1/value").arg(i)).trimmed();
        return text;
    }

private:
    static bool put(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    QString m_device;
    QString m_values;
};
} // namespace

void TestBuzzer::gpioSim()
{
    // The folder exists only where the simulator is present and configfs is mounted; elsewhere the
    // test is skipped, not failed.
    if (!QFileInfo::exists(QStringLiteral("/sys/kernel/config/gpio-sim")))
        QSKIP("no gpio-sim in this kernel; the recording lines cover the GPIO path");
    // Declared before the buzzer, so the buzzer releases its lines before the simulator is taken
    // down.
    GpioSim sim;
    if (!sim.isLive())
        QSKIP("gpio-sim refused the test's lines");
    LedTree tree; // no PWM folder: only the lines can make it a buzzer
    Buzzer buzzer;
    QCOMPARE(buzzer.type(), Buzzer::Gpio);
    buzzer.setBuzzer(3);
    // Matches the row for state 3 in gpioStates_data(): enable=1, tone1=0, tone2=1.
    QCOMPARE(sim.values(), QStringLiteral("101"));
    buzzer.setBuzzer(4);
    QCOMPARE(sim.values(), QStringLiteral("111"));
    buzzer.setBuzzer(0);
    QCOMPARE(sim.values(), QStringLiteral("000"));
}

// Supplies a QCoreApplication without a GUI, whose event loop the beep timers need. The moc file
// is included below because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestBuzzer)
#include "tst_buzzer.moc"
