// Isalive requests per second answered by Kestrand while 16 soft resets are parked in their wait
// for the station to come back, beside the rate with none parked, in one run of the program.
// A parked request holds one connection thread only, so the ratio stays at 0.8 or above; exit
// status 1 when it does not.
#include "authfilehandler.h"
#include "busnames.h"
#include "kestrandprocess.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"
#include "webapptestsupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int Parked = 16;
constexpr auto Window = std::chrono::seconds(2);

std::unique_ptr<httplib::SSLClient> client(quint16 port)
{
    auto result = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    result->enable_server_certificate_verification(false);
    result->set_read_timeout(60, 0);
    result->set_keep_alive(true);
    return result;
}

// Isalive answers per second on one kept-alive connection; 0 when one of them fails.
double isaliveRate(quint16 port, const httplib::Headers& session)
{
    auto connection = client(port);
    const auto first = connection->Get("/api/status/isalive", session);
    if (!first || first->status != 200) {
        std::fprintf(stderr, "isalive: %s\n",
                     first ? std::to_string(first->status).c_str()
                           : httplib::to_string(first.error()).c_str());
        return 0;
    }
    long answers = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < Window) {
        const auto answer = connection->Get("/api/status/isalive", session);
        if (!answer || answer->status != 200)
            return 0;
        ++answers;
    }
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    return answers / taken.count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestBus bus;
    TestCertificate certificate;
    if (!bus.start() || !certificate.isValid()) {
        std::fprintf(stderr, "set-up failed\n");
        return 2;
    }
    std::unique_ptr<StandIn> sysManager;
    QString error;
    if (!startStandIns({{&sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // The station never comes back from a soft reset, so each one waits out its time.
    sysManager->control()
        .SetProperty(SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
                     QStringLiteral("SoftResetBackTo"), QDBusVariant(-1))
        .waitForFinished();
    const QString top = sysManager->root();
    QFile::copy(certificate.certificateFile(), top + "/cert.pem");
    QFile::copy(certificate.keyFile(), top + "/key.pem");
    writeUsersFile(top + "/mnt/data/etc/zadevivezava.auth", {{"admin", "adminpass1"}});
    const quint16 port = freePort();
    QProcess kestrand;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Soft resets wait 20 s for the station, polling every 0.5 s; the run ends before that.
    environment.insert("VT_WEB_DBUS_TIMEOUTS", "2000,60000,300000,20000,500");
    if (!startKestrand(kestrand, top, port, environment))
        return 2;
    const auto login = client(port)->Post(
        "/api/status/login", R"({"username":"admin","password":"adminpass1"})", "application/json");
    const std::string session =
        login ? login->get_header_value("Set-Cookie")
                    .substr(0, login->get_header_value("Set-Cookie").find(';'))
              : std::string();
    if (session.empty()) {
        std::fprintf(stderr, "no session\n");
        return 2;
    }

    const double idle = isaliveRate(port, {{"Cookie", session}});

    std::atomic<int> answeredEarly{0};
    std::vector<std::thread> parked;
    for (int i = 0; i < Parked; ++i) {
        parked.emplace_back([&] {
            auto connection = client(port);
            const auto answer = connection->Get("/api/sysutils/softreset", {{"Cookie", session}});
            if (answer)
                ++answeredEarly;
        });
    }
    // Every soft reset has reached the stand-in before the second measurement.
    for (int i = 0; i < 200; ++i) {
        sysManager->control().Calls().waitForFinished();
        const QStringList calls = sysManager->control().Calls().value();
        if (calls.filter(QStringLiteral("SoftResetSystem"), Qt::CaseInsensitive).size() >= Parked)
            break;
        QThread::msleep(25);
    }
    const int reachedStandIn = sysManager->control()
                                   .Calls()
                                   .value()
                                   .filter(QStringLiteral("SoftResetSystem"), Qt::CaseInsensitive)
                                   .size();
    const double busy = isaliveRate(port, {{"Cookie", session}});
    const bool stillParked = answeredEarly.load() == 0;
    kestrand.kill();
    kestrand.waitForFinished();
    for (std::thread& thread : parked)
        thread.join();

    const double ratio = idle > 0 ? busy / idle : 0;
    std::printf("isalive: %.0f requests/s with none parked, %.0f requests/s with %d soft resets "
                "parked (%d reached the stand-in%s); ratio %.2f (aim 0.80)\n",
                idle, busy, Parked, reachedStandIn, stillParked ? "" : ", some were answered early",
                ratio);
    return ratio >= 0.8 && stillParked && reachedStandIn >= Parked ? 0 : 1;
}
