// Resident memory of Kestrand while it takes a firmware image: the peak during a 70 MiB upload
// against the peak during a 1 MiB one, in one run of the program. The image is streamed to
// storage, so the two peaks stay within 1.2 of each other; exit status 1 when they do not.
#include "authfilehandler.h"
#include "kestrandrun.h"
#include "testbus.h"
#include "webapptestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

bool sparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestBus bus;
    QTemporaryDir root;
    if (!bus.start() || !root.isValid()) {
        std::fprintf(stderr, "set-up failed\n");
        return 2;
    }
    const QString top = root.path();
    QDir().mkpath(top + "/mnt/data/sw");
    QDir().mkpath(top + "/tmp");
    // The machine with the largest images.
    writeBytes(top + "/etc/build", "MACHINE = imx6ul-gui\n");
    writeUsersFile(top + "/mnt/data/etc/zadevivezava.auth", {{"admin", "adminpass1"}});
    KestrandRun kestrand;
    QString error;
    if (!kestrand.start(top, QStringLiteral("127.0.0.1"), &error)) {
        std::fprintf(stderr, "Kestrand did not start: %s\n", qPrintable(error));
        return 2;
    }
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(kestrand.httpsPort());
    writeBytes(top + "/login", R"({"username":"admin","password":"adminpass1"})");
    const QString session =
        curl({"--data-binary", "@" + top + "/login", base + "/api/status/login"})
            .headers.value("set-cookie")
            .section(';', 0, 0);

    const auto upload = [&](qint64 size) {
        const QString image = top + "/tmp/image.bin";
        sparseFile(image, size);
        const CurlAnswer answer =
            curl({"-b", session, "-F", "fwfile=@" + image, base + "/api/fw/upload"});
        QFile::remove(image);
        const qint64 stored = QFileInfo(top + "/mnt/data/sw/upgrade.bin").size();
        if (answer.status != 200 || stored != size) {
            std::fprintf(stderr, "upload of %lld bytes: %d %s, %lld stored\n", size, answer.status,
                         answer.body.constData(), stored);
            return 0.0;
        }
        return peakResidentKiB(kestrand.pid());
    };
    const double small = upload(1024 * 1024);
    const double large = upload(69 * 1024 * 1024);
    const double ratio = small > 0 ? large / small : 0;
    std::printf("Kestrand peak resident memory: %.0f KiB during 1 MiB, %.0f KiB during 69 MiB "
                "(ratio %.2f, limit 1.20)\n",
                small, large, ratio);
    return ratio > 0 && ratio <= 1.2 ? 0 : 1;
}
