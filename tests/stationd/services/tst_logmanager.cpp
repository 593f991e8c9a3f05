// LogManager reading a FIFO in place of the secure-log device, with a recording backend: which
// events are sent at each transmit level, how lines are read, the queue's bound, the backend
// taken at each send, and a writer that comes and goes without a line.

#include "logmanager.h"
#include "messagelog.h"
#include "recordingbackend.h"
#include "stationsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Dated = QStringLiteral("2024-05-01T10:00:00Z");

// The object's scope is the time the write end stays open: when a test's block closes, the reader
// meets the end of data, which is why the tests put each Writer in its own braces.
class Writer {
public:
    // Opening a FIFO for writing without O_NONBLOCK blocks until someone has it open for reading,
    // so a Writer may only be made after _start().
    explicit Writer(const QString& fifo)
        : m_fd(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC))
    {}
    ~Writer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // True only when the whole text was taken. The descriptor blocks, so a text larger than the
    // pipe's capacity waits until the reader has drained enough; a failed open shows up here as
    // -1, which differs from the size.
    bool write(const QByteArray& lines)
    {
        return ::write(m_fd, lines.constData(), lines.size()) == lines.size();
    }

private:
    int m_fd;
};
} // namespace

// Test functions share one FIFO, while _start() builds a new settings store and log manager for
// each. The FIFO is the way in; the way out is logDataAvailable, whose handler passes the event to
// m_current and notes it in m_sent for comparing.
class TestLogManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void transmitLevels_data();
    void transmitLevels();
    void queueWaitsForAcceptance();
    void backendTakenAtEachSend();
    void writerWithoutLinesIsNotChased();

private:
    void _start(const QString& level);
    QStringList _sent() const { return m_sent; }

    QTemporaryDir m_root;
    QString m_fifo;
    std::unique_ptr<StationSettings> m_settings;
    std::unique_ptr<LogManager> m_log;
    RecordingBackend m_backend;
    // What the log manager gets each time it asks for a backend. A test may point it elsewhere;
    // init() puts it back.
    RecordingBackend* m_current = &m_backend;
    // Events in the order they were emitted, each as "timestamp|type|info".
    QStringList m_sent;
};

void TestLogManager::initTestCase()
{
    // Set before any settings store or log manager is built, since the FIFO made below stands for
    // the device under this root.
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("dev"))));
    m_fifo = m_root.filePath(QStringLiteral("dev/securelog"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
}

void TestLogManager::init()
{
    m_backend.clear();
    m_backend.setRegistrationStatus(Backend::OnlineAccepted);
    m_current = &m_backend;
    m_sent.clear();
}

void TestLogManager::cleanup()
{
    // The log manager goes before the settings it was started with, the reverse of the order in
    // _start().
    m_log.reset();
    m_settings.reset();
}

void TestLogManager::_start(const QString& level)
{
    m_settings = std::make_unique<StationSettings>();
    // The level has to be stored before the log manager is built and started, so that the first
    // line read already meets it.
    QVERIFY(m_settings->config().setValue(Setting::TransmitSecurityEvents, level));
    // A function rather than a pointer, so that a later change of m_current reaches a log manager
    // that is already running.
    m_log = std::make_unique<LogManager>([this]() -> Backend* { return m_current; });
    // With the test object as context the handler runs in the test's thread, so events emitted
    // from another thread arrive only while the event loop turns; the tests therefore wait with
    // QTRY macros.
    connect(
        m_log.get(), &LogManager::logDataAvailable, this,
        [this](const QDateTime& timestamp, const QString& type, const QString& info) {
            m_current->sendSecurityEvent(timestamp, type, info);
            m_sent << QStringLiteral("%1|%2|%3").arg(timestamp.toString(Qt::ISODate), type, info);
        });
    m_log->followBackend();
    m_log->start();
}

void TestLogManager::transmitLevels_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("sent");
    const QString important = Dated + QStringLiteral("|Important|a");
    const QString plain = Dated + QStringLiteral("|Plain|b");
    const QString withSemicolon = Dated + QStringLiteral("|Split|c; d;e");
    const QString empty = Dated + QStringLiteral("|Empty|");
    // The undated line is missing from these lists because its timestamp cannot be known
    // beforehand; transmitLevels() accounts for it separately.
    QTest::newRow("all") << "all" << QStringList{important, plain, withSemicolon, empty};
    QTest::newRow("important") << "important" << QStringList{important};
    QTest::newRow("none") << "none" << QStringList();
}

// One writer's lines: TRUE counts as important and yes does not; the info keeps its ";"; three
// fields are refused; an empty fourth is sent empty; the last line marks the end.
void TestLogManager::transmitLevels()
{
    QFETCH(QString, level);
    QFETCH(QStringList, sent);
    _start(level);
    // Listening starts before the first line is written, so no warning about a line can be missed.
    MessageLog log;
    {
        Writer writer(m_fifo);
        // The first info is written as " a " and expected as "a": blanks around it are trimmed,
        // while the one inside "c; d;e" stays.
        QVERIFY(writer.write((Dated + ";Important;TRUE; a \n" + Dated + ";Plain;yes;b\n" + Dated +
                              ";Split;no;c; d;e\n" + Dated + ";Three;true\n" + Dated +
                              ";Empty;no;\n" + "not a date;Last;true;z\n")
                                 .toUtf8()));
    }
    // This warning belongs to the last line. Lines are handled in order, so once it appears the
    // earlier ones are done too and the format warning can be checked without waiting.
    QTRY_VERIFY(
        log.contains(QtWarningMsg, QStringLiteral("Failed to parse security log event date")));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Unexpected log message format:")));
    // The undated line was handled with the time of handling.
    QStringList expected = sent;
    // The undated line says true, so it is sent at both other levels: 4 + 1 events for "all", 1 +
    // 1 for "important". Only its end is compared, then it is dropped from the list.
    if (level != u"none") {
        QTRY_COMPARE(m_sent.size(), expected.size() + 1);
        QVERIFY(m_sent.last().endsWith(QStringLiteral("|Last|z")));
        m_sent.removeLast();
    }
    QCOMPARE(m_sent, expected);
}

void TestLogManager::queueWaitsForAcceptance()
{
    m_backend.setRegistrationStatus(Backend::Offline);
    _start(QStringLiteral("all"));
    {
        Writer writer(m_fifo);
        QByteArray lines;
        // One line more than the queue holds, numbered from E1 so that the survivors can be told
        // apart.
        for (int i = 1; i <= LogManager::QueueLimit + 1; ++i)
            lines += (Dated + QStringLiteral(";E%1;true;x\n").arg(i)).toUtf8();
        QVERIFY(writer.write(lines));
    }
    // Nothing tells from outside that the lines are queued, hence a fixed wait. Were the backend
    // accepted too soon, late lines could find room again and the bound would not be tested.
    QTest::qWait(500);
    QCOMPARE(m_sent.size(), 0);
    // The status changes before the notification, so whoever reacts to the signal already finds
    // the backend accepted.
    m_backend.setRegistrationStatus(Backend::OnlineAccepted);
    Q_EMIT m_backend.backendRegistrationNotification(true);
    QTRY_COMPARE(m_sent.size(), LogManager::QueueLimit);
    // The oldest events are kept, in order: index 0 holds E1, the last index holds E followed by
    // QueueLimit, and the one line too many is gone.
    for (int i = 0; i < LogManager::QueueLimit; ++i)
        QCOMPARE(m_sent.at(i).section(QLatin1Char('|'), 1, 1), QStringLiteral("E%1").arg(i + 1));
}

void TestLogManager::backendTakenAtEachSend()
{
    _start(QStringLiteral("all"));
    RecordingBackend replacement;
    replacement.setRegistrationStatus(Backend::OnlineAccepted);
    // Swapped after the start, so an event sent to m_backend would show that the first backend had
    // been held on to.
    m_current = &replacement;
    m_log->followBackend();
    {
        Writer writer(m_fifo);
        QVERIFY(writer.write((Dated + ";After;true;y\n").toUtf8()));
    }
    QTRY_COMPARE(replacement.callsStartingWith(QStringLiteral("sendSecurityEvent")).size(), 1);
    QCOMPARE(m_backend.callsStartingWith(QStringLiteral("sendSecurityEvent")).size(), 0);
    // The replacement is a local and dies before cleanup() runs, so the log manager that refers to
    // it has to go first.
    m_log.reset();
}

// Each open and close without a line is an end of data: the reader waits before it opens again.
void TestLogManager::writerWithoutLinesIsNotChased()
{
    // Made before _start(), because the first opening of the device may be logged during the
    // start.
    MessageLog log;
    _start(QStringLiteral("all"));
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 2500) {
        // With O_NONBLOCK the open fails at once when nobody is reading, where a plain open would
        // hang; the loop then simply tries again 50 ms later.
        const int fd =
            ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        QTest::qWait(50);
    }
    int opens = 0;
    for (const MessageLog::Entry& entry : log.entries())
        opens +=
            entry.text.contains(QStringLiteral("Starting read of security log device")) ? 1 : 0;
    // About 50 attempts fit into 2500 ms, so a reader that reopened after each close would log far
    // more than 4 openings. The lower bound proves that the counted message is really logged.
    QVERIFY2(opens >= 1 && opens <= 4, qPrintable(QString::number(opens)));
}

QTEST_GUILESS_MAIN(TestLogManager)
#include "tst_logmanager.moc"
