// The system readers on fixtures with known figures, and the performance endpoints over HTTPS
// on this machine's own /proc and on fixtures that cannot be read.

#include "httprouter.h"
#include "performancecontroller.h"
#include "systemreaders.h"
#include "webtestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

class TestPerformanceController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void memory_data();
    void memory();
    void cpuShares();
    void cpuStatFile_data();
    void cpuStatFile();
    void ubInfo_data();
    void ubInfo();
    void uptime_data();
    void uptime();
    void endpointsOnThisMachine();
    void endpointsWithoutResult();

private:
    QString fixture(const QByteArray& content)
    {
        const QString path = m_dir.filePath(QString::number(++m_files));
        writeBytes(path, content);
        return path;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestPerformanceController::memory_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<QList<float>>("figures"); // Used, Total, Free, Shared, Cashed; empty: none

    const QByteArray base("MemTotal:        1000 kB\nMemFree:          400 kB\n"
                          "Cached:           120 kB\nSwapCached:        77 kB\n"
                          "Shmem:             30 kB\n");
    QTest::newRow("all with units") << base << QList<float>{600, 1000, 400, 30, 120};
    QTest::newRow("a line without unit") << base + "HugePages_Total:       0\n"
                                         << QList<float>{600, 1000, 400, 30, 120};
    QTest::newRow("a figure beyond 32 bits") << base + "VmallocTotal:   34359738367 kB\n"
                                             << QList<float>{600, 1000, 400, 30, 120};
    QTest::newRow("no Shmem") << QByteArray("MemTotal: 1000 kB\nMemFree: 400 kB\n")
                              << QList<float>{600, 1000, 400, -1, -1};
    QTest::newRow("not a number") << base + "Buffers: many kB\n" << QList<float>{};
    QTest::newRow("no MemFree") << QByteArray("MemTotal: 1000 kB\nCached: 1 kB\n")
                                << QList<float>{};
    QTest::newRow("no MemTotal") << QByteArray("MemFree: 400 kB\n") << QList<float>{};
}

void TestPerformanceController::memory()
{
    QFETCH(QByteArray, meminfo);
    QFETCH(QList<float>, figures);
    LogCapture log;
    const auto info = readers::getMemory(fixture(meminfo).toStdString());
    if (figures.isEmpty()) {
        QVERIFY(!info);
        return;
    }
    QVERIFY(info);
    const dto::Float32* fields[] = {&info->Used, &info->Total, &info->Free, &info->Shared,
                                    &info->Cashed};
    for (int i = 0; i < 5; ++i) {
        if (figures[i] < 0)
            QVERIFY(!*fields[i]);
        else
            QCOMPARE(fields[i]->value_or(-1), figures[i]);
    }
}

void TestPerformanceController::cpuShares()
{
    readers::CpuTimes first;
    first.valid = true;
    // user nice system idle iowait irq softirq steal
    const unsigned long long start[8] = {5000, 10, 2000, 90000, 40, 3, 7, 0};
    const unsigned long long grown[8] = {2, 0, 1, 96, 0, 0, 0, 1};
    readers::CpuTimes second;
    second.valid = true;
    for (int i = 0; i < 8; ++i) {
        first.fields[i] = start[i];
        second.fields[i] = start[i] + grown[i];
    }
    const auto info = readers::cpuBetween(first, second);
    QVERIFY(info);
    QCOMPARE(*info->us, 2.0f);
    QCOMPARE(*info->sy, 1.0f);
    QCOMPARE(*info->ni, 0.0f);
    QCOMPARE(*info->id, 96.0f);
    QCOMPARE(*info->wa, 0.0f);
    QCOMPARE(*info->hi, 0.0f);
    QCOMPARE(*info->si, 0.0f);
    QVERIFY(!readers::cpuBetween(first, readers::CpuTimes()));
}

void TestPerformanceController::cpuStatFile_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("valid");
    QTest::newRow("eight fields") << QByteArray("cpu  10 20 30 40 50 60 70 80 0 0\ncpu0 1 2\n")
                                  << true;
    QTest::newRow("seven fields") << QByteArray("cpu 10 20 30 40 50 60 70\n") << true;
    QTest::newRow("first line another") << QByteArray("intr 1 2 3\ncpu 1 2 3 4 5 6 7\n") << false;
    QTest::newRow("too few") << QByteArray("cpu 10 20 30\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestPerformanceController::cpuStatFile()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, valid);
    const readers::CpuTimes times = readers::readCpuTimes(fixture(stat).toStdString());
    QCOMPARE(times.valid, valid);
    if (valid) {
        QCOMPARE(times.fields[0], 10ull);
        QCOMPARE(times.fields[6], 70ull);
    }
}

void TestPerformanceController::ubInfo_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QList<int>>("counts"); // bad, max erase, reserved; -1 null; empty: none

    QTest::newRow("empty output") << QByteArray() << QList<int>{-1, -1, -1};
    QTest::newRow("a full report")
        << QByteArray("ubi0\nVolumes count:                           3\n"
                      "Count of bad physical eraseblocks:       0\n"
                      "Count of reserved physical eraseblocks:  20\n"
                      "Current maximum erase counter value:     1543\n")
        << QList<int>{0, 1543, 20};
    QTest::newRow("unreadable count")
        << QByteArray("Count of bad physical eraseblocks:       none\n") << QList<int>{};
}

void TestPerformanceController::ubInfo()
{
    QFETCH(QByteArray, report);
    QFETCH(QList<int>, counts);
    const auto info = readers::ubInfoFromReport(report.toStdString());
    if (counts.isEmpty()) {
        QVERIFY(!info);
        return;
    }
    QVERIFY(info);
    const dto::Int32* fields[] = {&info->NrOfBadEraseBlocks, &info->CurrentMaxEraseCounterValue,
                                  &info->ReservedEraseBlock};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(fields[i]->value_or(-1), counts[i]);
}

void TestPerformanceController::uptime_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<float>("uptime"); // -1: none
    QTest::newRow("two numbers") << QByteArray("12345.67 54321.00\n") << 12345.67f;
    QTest::newRow("one number") << QByteArray("12345.67\n") << -1.0f;
    QTest::newRow("not a number") << QByteArray("up 54321.00\n") << -1.0f;
}

void TestPerformanceController::uptime()
{
    QFETCH(QByteArray, content);
    QFETCH(float, uptime);
    const auto info = readers::getUptime(fixture(content).toStdString());
    if (uptime < 0) {
        QVERIFY(!info);
        return;
    }
    QVERIFY(info);
    QCOMPARE(*info->uptime, uptime);
}

void TestPerformanceController::endpointsOnThisMachine()
{
    PerformanceController::Sources sources;
    sources.ubinfo = m_dir.filePath(QStringLiteral("no-such-tool")).toStdString();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<PerformanceController>(sources));
    TestServer server(router);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    CurlAnswer reply = curl({server.url("/api/performance/memory")});
    QCOMPARE(reply.status, 200);
    QJsonObject body = jsonOf(reply.body);
    QVERIFY(body.value("Total").toDouble() > 0);
    QCOMPARE(body.value("Used").toDouble(),
             body.value("Total").toDouble() - body.value("Free").toDouble());
    QCOMPARE(body.keys(), (QStringList{"Cashed", "Free", "Shared", "Total", "Used"}));

    reply = curl({server.url("/api/performance/cpu")});
    QCOMPARE(reply.status, 200);
    body = jsonOf(reply.body);
    double sum = 0;
    for (const char* field : {"us", "sy", "ni", "id", "wa", "hi", "si"}) {
        QVERIFY2(body.value(field).isDouble(), field);
        sum += body.value(field).toDouble();
    }
    QVERIFY2(sum <= 100.5, qPrintable(QString::number(sum)));

    reply = curl({server.url("/api/performance/uptime")});
    QCOMPARE(reply.status, 200);
    QVERIFY(jsonOf(reply.body).value("uptime").toDouble() > 0);

    reply = curl({server.url("/api/performance/ubinfo")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"NrOfBadEraseBlocks":null,"CurrentMaxEraseCounterValue":)"
                                    R"(null,"ReservedEraseBlock":null})"));
}

void TestPerformanceController::endpointsWithoutResult()
{
    PerformanceController::Sources sources;
    sources.meminfo = fixture("MemTotal: x kB\n").toStdString();
    sources.stat = fixture("intr 1\n").toStdString();
    sources.uptime = m_dir.filePath(QStringLiteral("missing")).toStdString();
    const QString tool = m_dir.filePath(QStringLiteral("ubinfo"));
    writeBytes(tool, "#!/bin/sh\necho 'Count of bad physical eraseblocks: x'\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner);
    sources.ubinfo = tool.toStdString();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<PerformanceController>(sources));
    TestServer server(router);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    LogCapture log;
    const QList<QPair<QString, QByteArray>> expected{
        {"/api/performance/memory", "Failed to get memory information"},
        {"/api/performance/cpu", "Failed to get cpu performance"},
        {"/api/performance/ubinfo", "Failed to get ubi information"},
        {"/api/performance/uptime", "Failed to get up time"}};
    for (const auto& [path, text] : expected) {
        const CurlAnswer reply = curl({server.url(path)});
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, text);
    }
    QVERIFY(
        log.lines().contains(QStringLiteral("<3>[_getMemory] File was incorrectly formatted: ") +
                             QString::fromStdString(sources.meminfo)));
    QVERIFY(log.lines().contains(QStringLiteral("<3>[_getUbInfo] Failed to extract UBI info. "
                                                "Exception: x")));
}

QTEST_GUILESS_MAIN(TestPerformanceController)
#include "tst_performancecontroller.moc"
