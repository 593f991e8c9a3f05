// Isalive requests per second answered by Kestrand while 16 requests are parked in its long
// waits (soft resets waiting for the station, Wi-Fi joins, a firmware installation waiting for
// its status file, RFID reader tests waiting for a tag), held there by the stand-ins, beside
// the rate with none parked, in one run of the program. The rate with none parked is that of a
// twin Kestrand on the same stand-ins, measured in slices that alternate with the parked one's,
// so that both see the same load of a shared machine; the same process before parking is shown
// too. A parked request holds one connection thread only, so the ratio stays at 0.8 or above;
// exit status 1 when it does not.
#include "authfilehandler.h"
#include "busnames.h"
#include "kestrandrun.h"
#include "signallisteners.h"
#include "stationrun.h"
#include "webapptestsupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each side's measuring time; with parked requests it must end within the reader test's fixed
// 10-s listen time.
constexpr auto Window = std::chrono::milliseconds(3000);
constexpr int Slices = 30;
const QString RfidInterface = QStringLiteral("com.halvern.rfidd");
// The station's address on its config port, and the service laptop's there: the reader test
// is for OEM users, who are served on that port only.
constexpr const char* Station = "192.168.7.2";
constexpr const char* ServiceLaptop = "192.168.7.1";

// A client of the station; fromConfigPort: its connections come from the service laptop.
std::unique_ptr<httplib::SSLClient> client(quint16 port, bool fromConfigPort = false)
{
    auto result = std::make_unique<httplib::SSLClient>(Station, port);
    result->enable_server_certificate_verification(false);
    result->set_read_timeout(120, 0);
    result->set_keep_alive(true);
    if (fromConfigPort) {
        result->set_socket_options([](socket_t socket) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, ServiceLaptop, &local.sin_addr);
            ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        });
    }
    return result;
}

// "session=<id>" of a login, empty when it fails.
std::string login(quint16 port, const char* user, const char* password, bool fromConfigPort)
{
    const std::string body =
        std::string(R"({"username":")") + user + R"(","password":")" + password + R"("})";
    const auto answer =
        client(port, fromConfigPort)->Post("/api/status/login", body, "application/json");
    if (!answer || answer->status != 200)
        return {};
    const std::string cookie = answer->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
}

// User and system CPU seconds the process has used so far.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which ends with the last ')': state is the first.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// Isalive answers on one kept-alive connection, counted over the slices of time it is run.
class IsaliveMeter {
public:
    // Connects with one answer first, so that no slice counts the handshake.
    IsaliveMeter(quint16 port, const std::string& session, qint64 kestrand)
        : m_connection(client(port))
        , m_session{{"Cookie", session}}
        , m_kestrand(kestrand)
    {
        m_connection->Get("/api/status/isalive", m_session);
    }

    // False when an answer fails.
    bool measure(std::chrono::steady_clock::duration slice)
    {
        const double cpuBefore = cpuSeconds(m_kestrand);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < slice) {
            const auto answer = m_connection->Get("/api/status/isalive", m_session);
            if (!answer || answer->status != 200) {
                std::fprintf(stderr, "isalive: %s\n",
                             answer ? std::to_string(answer->status).c_str()
                                    : httplib::to_string(answer.error()).c_str());
                return false;
            }
            ++m_answers;
        }
        m_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_cpuSeconds += cpuSeconds(m_kestrand) - cpuBefore;
        return true;
    }
    double perSecond() const { return m_seconds > 0 ? m_answers / m_seconds : 0; }
    // Kestrand's CPU time per answer: the same with and without parked requests unless they
    // cost it work, whatever else the machine runs.
    double cpuMicroseconds() const { return m_answers > 0 ? m_cpuSeconds * 1e6 / m_answers : 0; }

private:
    std::unique_ptr<httplib::SSLClient> m_connection;
    httplib::Headers m_session;
    qint64 m_kestrand;
    long m_answers = 0;
    double m_seconds = 0;
    double m_cpuSeconds = 0;
};

// Runs the two in alternating slices, as long as Window each, alternating which goes first;
// false when an answer fails.
bool interleave(IsaliveMeter& one, IsaliveMeter& other)
{
    for (int slice = 0; slice < Slices; ++slice) {
        IsaliveMeter& first = slice % 2 ? one : other;
        IsaliveMeter& second = slice % 2 ? other : one;
        if (!first.measure(Window / Slices) || !second.measure(Window / Slices))
            return false;
    }
    return true;
}

double ratioOf(const IsaliveMeter& parked, const IsaliveMeter& none)
{
    return none.perSecond() > 0 ? parked.perSecond() / none.perSecond() : 0;
}

// One kind of long wait: the request that enters it, how many the stand-in shows once they
// all arrived, how it shows them, and what the answer holds once the stand-in lets go.
struct ParkedKind {
    const char* name;
    int count;
    int seenWhenParked;
    bool fromConfigPort;
    std::function<httplib::Result(httplib::SSLClient&)> send;
    std::function<int()> seen;
    const char* released;
};

// The answer of one parked request; status and body are written before done.
struct ParkedAnswer {
    const ParkedKind* kind = nullptr;
    std::atomic<bool> done{false};
    int status = 0;
    std::string body;
    std::chrono::steady_clock::time_point at;
};

int callsOf(StandIn& standIn, const QString& member)
{
    QDBusPendingReply<QStringList> calls = standIn.control().Calls();
    calls.waitForFinished();
    return int(calls.value().filter(member + QLatin1Char('(')).size());
}

bool setPreset(StandIn& standIn, const QString& path, const char* interface, const char* name,
               const QVariant& value)
{
    return succeeded(standIn.control().SetProperty(path, QString::fromLatin1(interface),
                                                   QString::fromLatin1(name), QDBusVariant(value)));
}

} // namespace

int main(int argc, char** argv)
{
    if (!enterConfigPortNamespace(
            {QStringLiteral("192.168.7.2/32"), QStringLiteral("192.168.7.1/32")})) {
        std::fprintf(stderr, "no network namespace for the config port (needs root)\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    // Kestrand on the stand-ins of the system manager and the reader, none of the station's
    // programs.
    StationRun run;
    StationRun::Options options;
    options.controlUnits = false;
    options.ledManager = false;
    options.exampleSettings = false;
    QString error;
    if (!run.prepare(options, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    StandIn& sysManager = run.sysManager();
    StandIn& rfidd = run.rfidd();
    // The station never comes back from a soft reset, joins and the installation's status file
    // are held, and no tag is presented: every wait below lasts until its own time-out.
    if (!setPreset(sysManager, SysManagerPaths::Management, "org.vantrel.sim.Management",
                   "SoftResetBackTo", -1) ||
        !setPreset(sysManager, SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "HoldJoins", true) ||
        !setPreset(sysManager, SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "Networks",
                   R"([{"ssid":"bench","passphrase":"benchpass","security":"WPA2"}])") ||
        !setPreset(sysManager, SysManagerPaths::System, "org.vantrel.sim.Upgrade", "HoldStatus",
                   true)) {
        std::fprintf(stderr, "presets refused\n");
        return 2;
    }
    writeUsersFile(run.root() + "/mnt/data/etc/zadevivezava.auth",
                   {{"admin", "adminpass1"}, {"oem", "oempass12", true}});
    QProcessEnvironment environment;
    // Calls 2 s, joins 60 s, soft resets and the installation 30 s with 0.5-s polls; the reader
    // test listens its fixed 10 s. The run ends before any of them.
    environment.insert("VT_WEB_DBUS_TIMEOUTS", "2000,60000,300000,30000,500,30000,500");
    KestrandRun kestrand;
    if (!kestrand.start(run.root(), QString::fromLatin1(Station), &error, environment)) {
        std::fprintf(stderr, "Kestrand did not start: %s\n", qPrintable(error));
        return 2;
    }
    const quint16 port = kestrand.httpsPort();
    // The twin, on the same bus and stand-ins in a root of its own, never gets a parked request.
    QTemporaryDir twinTop;
    writeUsersFile(twinTop.path() + "/mnt/data/etc/zadevivezava.auth", {{"admin", "adminpass1"}});
    KestrandRun twin;
    if (!twin.start(twinTop.path(), QString::fromLatin1(Station), &error, environment)) {
        std::fprintf(stderr, "Kestrand did not start: %s\n", qPrintable(error));
        return 2;
    }
    const quint16 twinPort = twin.httpsPort();
    const std::string user = login(port, "admin", "adminpass1", false);
    const std::string oem = login(port, "oem", "oempass12", true);
    const std::string twinUser = login(twinPort, "admin", "adminpass1", false);
    if (user.empty() || oem.empty() || twinUser.empty()) {
        std::fprintf(stderr, "no session\n");
        return 2;
    }
    const httplib::Headers cookie{{"Cookie", user}};
    const httplib::Headers oemCookie{{"Cookie", oem}};

    // The firmware endpoints share one busy guard: a second installation is refused at once,
    // so one is parked and the other kinds take five each.
    const std::vector<ParkedKind> kinds{
        {"soft resets", 5, 5, false,
         [&](httplib::SSLClient& c) { return c.Get("/api/sysutils/softreset", cookie); },
         [&] {
             return callsOf(sysManager, QStringLiteral("com.orvex.Management.SoftResetSystem"));
         },
         R"("status":"OK")"},
        {"Wi-Fi joins", 5, 5, false,
         [&](httplib::SSLClient& c) {
             return c.Post("/api/networking/wifi/connect", cookie,
                           R"({"ssid":"bench","passphrase":"benchpass","security":"WPA2"})",
                           "application/json");
         },
         [&] { return callsOf(sysManager, QStringLiteral("com.orvex.sysmanager.wifi.Connect")); },
         R"("status":"OK")"},
        {"firmware installation", 1, 1, false,
         [&](httplib::SSLClient& c) { return c.Get("/api/fw/update", cookie); },
         [&] { return callsOf(sysManager, QStringLiteral("com.orvex.Upgrade.PerformUpgrade")); },
         R"("code":"InstalledRebootRequired")"},
        // Kestrand runs one reader test at a time on its one reader wrapper; the bus holds one
        // match rule for it however many tests wait, so the stand-in's side sees one listener.
        {"RFID tests", 5, 1, true,
         [&](httplib::SSLClient& c) { return c.Get("/api/ptm/test/rfid", oemCookie); },
         [&] {
             return signalListeners(QDBusConnection::systemBus(), RfidInterface,
                                    QStringLiteral("TagsReceived"))
                 .size();
         },
         "OK, tag: 04BE0C4A"},
    };

    // Both with none parked: how far apart the two processes are by themselves.
    IsaliveMeter before(port, user, kestrand.pid());
    IsaliveMeter twinBefore(twinPort, twinUser, twin.pid());
    const bool measuredBefore = interleave(before, twinBefore);

    std::vector<std::unique_ptr<ParkedAnswer>> answers;
    std::vector<std::thread> parked;
    for (const ParkedKind& kind : kinds) {
        for (int i = 0; i < kind.count; ++i) {
            answers.push_back(std::make_unique<ParkedAnswer>());
            ParkedAnswer* answer = answers.back().get();
            answer->kind = &kind;
            parked.emplace_back([port, answer] {
                auto connection = client(port, answer->kind->fromConfigPort);
                if (const auto result = answer->kind->send(*connection)) {
                    answer->status = result->status;
                    answer->body = result->body;
                }
                answer->at = std::chrono::steady_clock::now();
                answer->done = true;
            });
        }
    }
    auto answered = [&] {
        return int(std::count_if(answers.begin(), answers.end(),
                                 [](const auto& answer) { return answer->done.load(); }));
    };
    // Every parked request has reached its stand-in before the second measurement.
    auto allSeen = [&] {
        for (const ParkedKind& kind : kinds) {
            if (kind.seen() < kind.seenWhenParked)
                return false;
        }
        return true;
    };
    bool seen = false;
    for (int i = 0; i < 200 && !(seen = allSeen()); ++i)
        QThread::msleep(25);
    const bool beforeMeasuring = answered() == 0;
    IsaliveMeter parkedSide(port, user, kestrand.pid());
    IsaliveMeter twinSide(twinPort, twinUser, twin.pid());
    const bool measured = seen && measuredBefore && interleave(parkedSide, twinSide);
    const bool stillParked = beforeMeasuring && answered() == 0;

    // The stand-ins let go: the station is back, the joins and the installation end, a tag
    // comes. The reader tests queued behind the first end with their own listen time.
    const auto release = std::chrono::steady_clock::now();
    setPreset(sysManager, SysManagerPaths::Management, "com.orvex.Management", "StationState", 1);
    setPreset(sysManager, SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "HoldJoins", false);
    setPreset(sysManager, SysManagerPaths::System, "org.vantrel.sim.Upgrade", "HoldStatus", false);
    succeeded(rfidd.control().EmitSignal(RfiddPaths::Rfid, RfidInterface,
                                         QStringLiteral("TagsReceived"),
                                         {1, QStringLiteral("04BE0C4A"), 0}));
    for (int i = 0; i < 800 && answered() < int(answers.size()); ++i)
        QThread::msleep(25);
    kestrand.stop();
    twin.stop();
    for (std::thread& thread : parked)
        thread.join();

    const double ratio = measured ? ratioOf(parkedSide, twinSide) : 0;
    std::printf("parked:");
    for (const ParkedKind& kind : kinds)
        std::printf(" %d %s", kind.count, kind.name);
    std::printf("%s%s\n", seen ? ", all at the stand-ins" : ", not all reached the stand-ins",
                stillParked ? "" : ", some were answered early");
    std::printf("isalive: %.0f requests/s with none parked, %.0f requests/s with %d parked; "
                "ratio %.2f (aim 0.80)\n",
                twinSide.perSecond(), parkedSide.perSecond(), int(answers.size()), ratio);
    std::printf("Kestrand CPU per isalive: %.0f us with none parked, %.0f us with %d parked\n",
                twinSide.cpuMicroseconds(), parkedSide.cpuMicroseconds(), int(answers.size()));
    std::printf("before parking, none in either: %.0f requests/s and %.0f requests/s (twin); "
                "ratio %.2f\n",
                before.perSecond(), twinBefore.perSecond(), ratioOf(before, twinBefore));
    // After the release: how many of each kind got the released answer, and the slowest.
    bool releasedWell = true;
    std::printf("released:");
    for (const ParkedKind& kind : kinds) {
        int good = 0;
        double slowest = 0;
        for (const auto& answer : answers) {
            if (answer->kind != &kind || !answer->done)
                continue;
            good += answer->body.find(kind.released) != std::string::npos;
            slowest =
                std::max(slowest, std::chrono::duration<double>(answer->at - release).count());
        }
        // One reader test gets the tag; the others end without one.
        releasedWell = releasedWell && good >= (kind.seenWhenParked < kind.count ? 1 : kind.count);
        std::printf(" %s %d/%d within %.1f s;", kind.name, good, kind.count, slowest);
    }
    std::printf(" %d of %d answered\n", answered(), int(answers.size()));
    return ratio >= 0.8 && stillParked && seen && releasedWell ? 0 : 1;
}
