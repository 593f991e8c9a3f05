// Start-up time and memory of the station's five programs beside the floor (a bare Qt program
// that only claims a bus name), all on one private bus with the platform's stand-ins and the
// example settings. Per program the median of the runs: start to READY (Kestrand: to its first
// HTTPS answer; Ostrel: to the end of its one-shot "help"), resident, proportional and private
// memory, and the shared libraries mapped; from the last run its threads, sockets and wake-ups
// at idle.
//   vt-bench-startup [runs] [--programs DIR] [--breakdown] [--glib] [--blocking]
// --programs measures the programs of another build folder (a "before" beside an "after");
// --breakdown adds, per program, its resident memory by mapping; --glib runs the daemons on
// the GLib event dispatcher in place of Qt's own, which their units choose; --blocking waits
// for READY in a blocking read of the notification socket in place of the event loop.
// Beside each READY time the socket's own receive time of the datagram, from the same starts,
// and in brackets the median gap between the two.
#include "childguard.h"
#include "kestrandrun.h"
#include "stationrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslError>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Past READY: what the program does right after its start settles.
constexpr int SettleMs = 500;
// The window in which idle wake-ups are counted.
constexpr int IdleWindowMs = 2000;

struct Memory {
    double rssKiB = 0;
    double pssKiB = 0;
    double privateKiB = 0;
    double privateCleanKiB = 0;
    int libraries = 0;
};

struct Idle {
    int threads = 0;
    int sockets = 0;
    int inetSockets = 0;
    double wakeupsPerSecond = 0;
};

struct Figures {
    bool ok = false;
    double startMs = 0;
    // When the notification socket received READY, from the same start; 0 without one.
    double socketMs = 0;
    // How far startMs lies from socketMs.
    double gapMs = 0;
    Memory memory;
    std::optional<Idle> idle;
};

QByteArray readProc(qint64 pid, const QString& name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double fieldKiB(const QByteArray& text, const QByteArray& field)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

bool isLibrary(const QByteArray& path)
{
    return path.endsWith(".so") || path.contains(".so.");
}

Memory memoryOf(qint64 pid)
{
    Memory memory;
    const QByteArray rollup = readProc(pid, QStringLiteral("smaps_rollup"));
    memory.rssKiB = fieldKiB(rollup, "Rss:");
    memory.pssKiB = fieldKiB(rollup, "Pss:");
    // Written pages only this process holds; its clean private pages are file pages no other
    // process maps (its own executable), which the kernel may drop and read again.
    memory.privateKiB = fieldKiB(rollup, "Private_Dirty:");
    memory.privateCleanKiB = fieldKiB(rollup, "Private_Clean:");
    QSet<QByteArray> libraries;
    for (const QByteArray& line : readProc(pid, QStringLiteral("maps")).split('\n')) {
        const int slash = line.indexOf('/');
        if (slash > 0 && isLibrary(line.mid(slash)))
            libraries.insert(line.mid(slash));
    }
    memory.libraries = int(libraries.size());
    return memory;
}

// Inodes of the TCP and UDP sockets of the process's network namespace.
QSet<QByteArray> inetInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    for (const char* table : {"net/tcp", "net/tcp6", "net/udp", "net/udp6"}) {
        const QList<QByteArray> lines = readProc(pid, QLatin1String(table)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() > 9)
                inodes.insert(fields[9]);
        }
    }
    return inodes;
}

qint64 contextSwitches(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProc(pid, QStringLiteral("task/") + task + "/status");
        total += qint64(fieldKiB(status, "voluntary_ctxt_switches:") +
                        fieldKiB(status, "nonvoluntary_ctxt_switches:"));
    }
    return total;
}

Idle idleOf(qint64 pid)
{
    Idle idle;
    idle.threads = int(fieldKiB(readProc(pid, QStringLiteral("status")), "Threads:"));
    const QSet<QByteArray> inet = inetInodes(pid);
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The raw link text, "socket:[inode]" for a socket.
        char buffer[128] = {};
        const ssize_t n =
            readlink(QFile::encodeName(fds.filePath(fd)).constData(), buffer, sizeof buffer - 1);
        const QByteArray link(buffer, n > 0 ? n : 0);
        if (link.startsWith("socket:[")) {
            ++idle.sockets;
            if (inet.contains(link.mid(8, link.size() - 9)))
                ++idle.inetSockets;
        }
    }
    const qint64 before = contextSwitches(pid);
    QTest::qWait(IdleWindowMs);
    idle.wakeupsPerSecond = (contextSwitches(pid) - before) * 1000.0 / IdleWindowMs;
    return idle;
}

// Resident, proportional and private memory per mapped file (and the anonymous rest), largest
// first.
void printBreakdown(const QString& label, qint64 pid)
{
    struct Share {
        double rss = 0, pss = 0, priv = 0;
    };
    QMap<QByteArray, Share> shares;
    QByteArray current;
    for (const QByteArray& line : readProc(pid, QStringLiteral("smaps")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !line.endsWith(':')) {
            current = fields.size() >= 6 ? fields.mid(5).join(' ') : QByteArray("[anonymous]");
            if (!current.startsWith('/') && !current.startsWith('['))
                current = "[anonymous]";
            continue;
        }
        if (line.startsWith("Rss:"))
            shares[current].rss += fieldKiB(line, "Rss:");
        else if (line.startsWith("Pss:"))
            shares[current].pss += fieldKiB(line, "Pss:");
        else if (line.startsWith("Private_Clean:"))
            shares[current].priv += fieldKiB(line, "Private_Clean:");
        else if (line.startsWith("Private_Dirty:"))
            shares[current].priv += fieldKiB(line, "Private_Dirty:");
    }
    std::vector<std::pair<QByteArray, Share>> sorted(shares.keyValueBegin(), shares.keyValueEnd());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
    std::printf("\n%s by mapping (KiB)            resident   proportional   private\n",
                qPrintable(label));
    for (const auto& [name, share] : sorted) {
        if (share.rss < 64)
            continue;
        std::printf("  %-40s %8.0f %12.0f %10.0f\n",
                    QFileInfo(QString::fromUtf8(name)).fileName().left(40).toUtf8().constData(),
                    share.rss, share.pss, share.priv);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

Figures medians(const std::vector<Figures>& runs)
{
    Figures result;
    if (runs.empty())
        return result;
    auto pick = [&runs](auto field) {
        std::vector<double> values;
        for (const Figures& run : runs)
            values.push_back(field(run));
        return median(values);
    };
    result.ok = true;
    result.startMs = pick([](const Figures& f) { return f.startMs; });
    result.socketMs = pick([](const Figures& f) { return f.socketMs; });
    result.gapMs = pick([](const Figures& f) { return f.gapMs; });
    result.memory.rssKiB = pick([](const Figures& f) { return f.memory.rssKiB; });
    result.memory.pssKiB = pick([](const Figures& f) { return f.memory.pssKiB; });
    result.memory.privateKiB = pick([](const Figures& f) { return f.memory.privateKiB; });
    result.memory.privateCleanKiB = pick([](const Figures& f) { return f.memory.privateCleanKiB; });
    result.memory.libraries = int(pick([](const Figures& f) { return f.memory.libraries; }));
    result.idle = runs.back().idle;
    return result;
}

// How a program tells that it is up.
enum class Ready { Notify, HttpsAnswer, Exit };

struct Program {
    QString label;
    QString path;
    QStringList arguments;
    Ready ready = Ready::Notify;
    QString httpsUrl;
    QList<std::pair<QString, QString>> environment;
};

class Bench {
public:
    Bench(QString programs, QString root, bool breakdown, bool glib, bool blocking)
        : m_programs(std::move(programs))
        , m_root(std::move(root))
        , m_breakdown(breakdown)
        , m_glib(glib)
        , m_blocking(blocking)
    {
        m_network.setStrictTransportSecurityEnabled(false);
    }

    QString programPath(const QString& name) const { return m_programs + '/' + name; }
    // Over every start with a READY: how far the time taken lies from the socket's.
    const std::vector<double>& gapsMs() const { return m_gapsMs; }

    QProcessEnvironment environment(const Program& program) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VT_ROOT"), m_root);
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), m_notify.socketPath());
        // As the units start the daemons.
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        for (const auto& [key, value] : program.environment) {
            if (key == QLatin1String("QT_NO_GLIB") && m_glib)
                continue;
            environment.insert(key, value);
        }
        return environment;
    }

    // Starts it and leaves it running once it is ready; nullptr when it is not. socketMs, when
    // given, gets the socket's receive time of READY.
    std::unique_ptr<QProcess> start(const Program& program, double* startMs,
                                    double* socketMs = nullptr)
    {
        auto process = std::make_unique<QProcess>();
        ChildGuard::guard(*process);
        process->setProcessEnvironment(environment(program));
        process->setStandardOutputFile(QProcess::nullDevice());
        const QString log =
            m_root + QStringLiteral("/bench-") + program.label + QStringLiteral(".log");
        process->setStandardErrorFile(log);
        m_notify.clear();
        timespec started{};
        ::clock_gettime(CLOCK_REALTIME, &started);
        QElapsedTimer timer;
        timer.start();
        process->start(program.path, program.arguments);
        if (!process->waitForStarted(5000))
            return nullptr;
        const qint64 pid = process->processId();
        bool ready = false;
        if (program.ready != Ready::Notify)
            ready = _waitForAnswer(program.httpsUrl, process.get());
        else if (m_blocking)
            ready = m_notify.waitForReadyBlocking(pid, 15000);
        else
            ready = m_notify.waitForReady(pid, 15000);
        if (!ready) {
            _stop(*process);
            QFile output(log);
            output.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "%s did not get ready:\n%s\n", qPrintable(program.label),
                         output.readAll().right(2000).constData());
            return nullptr;
        }
        *startMs = timer.nsecsElapsed() / 1e6;
        const qint64 arrival = m_notify.readyArrivalNs(pid);
        if (socketMs && arrival > 0) {
            *socketMs = (arrival - (qint64(started.tv_sec) * 1000000000 + started.tv_nsec)) / 1e6;
            m_gapsMs.push_back(std::abs(*startMs - *socketMs));
            m_lastGapMs = m_gapsMs.back();
        }
        return process;
    }

    Figures measure(const Program& program, int runs)
    {
        if (program.ready == Ready::Exit)
            return _measureOneShot(program, runs);
        std::vector<Figures> figures;
        for (int i = 0; i < runs; ++i) {
            Figures run;
            m_lastGapMs = 0;
            std::unique_ptr<QProcess> process = start(program, &run.startMs, &run.socketMs);
            run.gapMs = m_lastGapMs;
            if (!process)
                return {};
            QTest::qWait(SettleMs);
            run.memory = memoryOf(process->processId());
            if (i == runs - 1) {
                run.idle = idleOf(process->processId());
                if (m_breakdown)
                    printBreakdown(program.label, process->processId());
            }
            _stop(*process);
            figures.push_back(run);
        }
        return medians(figures);
    }

private:
    static void _stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(1000);
    }

    bool _waitForAnswer(const QString& url, QProcess* process)
    {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && process->state() == QProcess::Running) {
            QNetworkRequest request{QUrl(url)};
            QNetworkReply* reply = m_network.get(request);
            reply->ignoreSslErrors();
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            if (status == 200)
                return true;
            QThread::msleep(1);
        }
        return false;
    }

    // Run under ptrace to stop it at its exit, where its memory can still be read.
    Figures _measureOneShot(const Program& program, int runs)
    {
        std::vector<Figures> figures;
        const QProcessEnvironment env = environment(program);
        std::vector<QByteArray> envStrings;
        for (const QString& entry : env.toStringList())
            envStrings.push_back(entry.toLocal8Bit());
        std::vector<QByteArray> argStrings{QFile::encodeName(program.path)};
        for (const QString& argument : program.arguments)
            argStrings.push_back(argument.toLocal8Bit());
        for (int i = 0; i < runs; ++i) {
            std::vector<char*> envp, argv;
            for (QByteArray& s : envStrings)
                envp.push_back(s.data());
            envp.push_back(nullptr);
            for (QByteArray& s : argStrings)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            QElapsedTimer timer;
            timer.start();
            const pid_t pid = fork();
            if (pid == 0) {
                ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
                const int null = ::open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0); // stopped at the exec
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            ptrace(PTRACE_CONT, pid, nullptr, nullptr);
            Figures run;
            for (;;) {
                if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status))
                    break;
                if (WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                    run.startMs = timer.nsecsElapsed() / 1e6;
                    run.memory = memoryOf(pid);
                    if (i == runs - 1 && m_breakdown)
                        printBreakdown(program.label, pid);
                    run.ok = true;
                }
                const int signal =
                    WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
                ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(qintptr(signal)));
            }
            if (!run.ok) {
                std::fprintf(stderr, "%s did not run\n", qPrintable(program.label));
                return {};
            }
            figures.push_back(run);
        }
        return medians(figures);
    }

    QString m_programs;
    QString m_root;
    bool m_breakdown;
    bool m_glib;
    bool m_blocking;
    NotifyListener m_notify;
    std::vector<double> m_gapsMs;
    double m_lastGapMs = 0;
    QNetworkAccessManager m_network;
};

void printHeader(int runs)
{
    std::printf(
        "median of %d starts  start ms x floor  socket ms (gap)  resident KiB x floor   PSS KiB  "
        "private dirty / clean KiB  libraries | idle: threads sockets (inet) wake-ups/s\n",
        runs);
}

void printRow(const QString& label, const Figures& f, const Figures& floor)
{
    if (!f.ok) {
        std::printf("%-21s   (did not run)\n", qPrintable(label));
        return;
    }
    const QByteArray socket = f.socketMs > 0 ? QByteArray::number(f.socketMs, 'f', 1) + " (" +
                                                   QByteArray::number(f.gapMs, 'f', 2) + ")"
                                             : QByteArray("-");
    std::printf("%-21s %8.1f %7.2f %16s %13.0f %7.2f %9.0f %15.0f / %6.0f %10d |",
                qPrintable(label), f.startMs, floor.startMs > 0 ? f.startMs / floor.startMs : 0,
                socket.constData(), f.memory.rssKiB,
                floor.memory.rssKiB > 0 ? f.memory.rssKiB / floor.memory.rssKiB : 0,
                f.memory.pssKiB, f.memory.privateKiB, f.memory.privateCleanKiB, f.memory.libraries);
    if (f.idle)
        std::printf(" %13d %7d (%d) %10.1f", f.idle->threads, f.idle->sockets, f.idle->inetSockets,
                    f.idle->wakeupsPerSecond);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool breakdown = arguments.removeAll(QStringLiteral("--breakdown")) > 0;
    const bool glib = arguments.removeAll(QStringLiteral("--glib")) > 0;
    const bool blocking = arguments.removeAll(QStringLiteral("--blocking")) > 0;
    QString programs = QStringLiteral(VT_BIN_DIR);
    const qsizetype at = arguments.indexOf(QStringLiteral("--programs"));
    if (at >= 0 && at + 1 < arguments.size()) {
        programs = QDir(arguments[at + 1]).absolutePath();
        arguments.remove(at, 2);
    }
    const int runs = arguments.isEmpty() ? 11 : std::max(1, arguments.first().toInt());
    // The floor is this build's in every case.
    const QString floorPath = QStringLiteral(VT_BIN_DIR "/vt-bench-barename");

    // The station's stand-ins and root as the system tests have them; the bench starts the
    // programs itself, Flarion as the LED manager. Kestrand's config on loopback ports.
    StationRun run;
    StationRun::Options options;
    options.ledManager = false;
    KestrandRun web;
    QString error;
    const QString kestrandConfig =
        run.prepare(options, &error)
            ? web.writeConfig(run.root(), QStringLiteral("127.0.0.1"), &error)
            : QString();
    if (kestrandConfig.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString root = run.root();
    Bench bench(programs, root, breakdown, glib, blocking);
    const quint16 https = web.httpsPort();
    const Program floorProgram{
        QStringLiteral("bare bus-name program"), floorPath, {}, Ready::Notify, {}, {}};
    // The dispatcher the daemons' units choose.
    const std::pair<QString, QString> dispatcher{"QT_NO_GLIB", "1"};
    const Program flarion{QStringLiteral("Flarion"),
                          bench.programPath("Flarion"),
                          {},
                          Ready::Notify,
                          {},
                          {dispatcher}};
    const Program portvane{QStringLiteral("Portvane"),
                           bench.programPath("Portvane"),
                           {},
                           Ready::Notify,
                           {},
                           {{"QT_LOGGING_RULES", "modbus.debug=false"}, dispatcher}};
    const Program vantrel{QStringLiteral("Vantrel"),
                          bench.programPath("Vantrel"),
                          {},
                          Ready::Notify,
                          {},
                          {dispatcher}};
    const Program kestrand{QStringLiteral("Kestrand"),
                           bench.programPath("Kestrand"),
                           {"--config", kestrandConfig},
                           Ready::HttpsAnswer,
                           QStringLiteral("https://127.0.0.1:%1/api/open/ready").arg(https),
                           {dispatcher}};
    const Program ostrel{
        QStringLiteral("Ostrel help"), bench.programPath("Ostrel"), {"help"}, Ready::Exit, {}, {}};

    std::printf("programs of %s\n", qPrintable(programs));
    printHeader(runs);
    const Figures floor = bench.measure(floorProgram, runs);
    printRow(floorProgram.label, floor, floor);
    // Flarion first, as the LED manager of the others afterwards.
    printRow(flarion.label, bench.measure(flarion, runs), floor);
    double ignored = 0;
    std::unique_ptr<QProcess> leds = bench.start(flarion, &ignored);
    printRow(portvane.label, bench.measure(portvane, runs), floor);
    std::unique_ptr<QProcess> outlets = bench.start(portvane, &ignored);
    printRow(vantrel.label, bench.measure(vantrel, runs), floor);
    std::unique_ptr<QProcess> station = bench.start(vantrel, &ignored);
    printRow(kestrand.label, bench.measure(kestrand, runs), floor);
    printRow(ostrel.label, bench.measure(ostrel, runs), floor);
    const std::vector<double>& gaps = bench.gapsMs();
    std::printf("READY %s, over %zu starts: from the socket's receive time by %.2f ms "
                "(median), %.2f ms at most\n",
                blocking ? "read blocking" : "read in the event loop", gaps.size(), median(gaps),
                gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
    for (auto* process : {station.get(), outlets.get(), leds.get()}) {
        if (process) {
            process->terminate();
            process->waitForFinished(10000);
        }
    }
    return 0;
}
