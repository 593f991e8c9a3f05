#include "childguard.h"
#include "configfixture.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

const QStringList MainTags{"HostName", "adhoc/WebPaymentsChargingStationId", "pingreboot/server",
                           "relay/2/stoptime"};

int generation(const QVariant& tag)
{
    static const QRegularExpression pattern(QStringLiteral("^g(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(tag.toString());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// A station that loses power or is killed while it saves keeps a whole file: the old one or
// the new one, never an empty or partial one.
class TestConfigCrashSafety : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bus.start()); }
    void killedWhileSaving();

private:
    TestBus m_bus;
};

void TestConfigCrashSafety::killedWhileSaving()
{
    ConfigFixture station("[General]\nHostName=g0\n[adhoc]\nWebPaymentsChargingStationId=g0\n"
                          "[pingreboot]\nserver=g0\n[relay]\n2\\stoptime=g0\n",
                          "[outlet]\nsize=2\n[system]\nProductSerial=g0\n");
    ConfigFixture::write(station.writeOnlyPath,
                         "[Automation]\nMqttPassword=g0\n[interface]\nwlan0\\passphrase=g0\n"
                         "[ocpp]\nAuthorizationKey=\n[ems]\nEhubPassword=g0\n",
                         0660);

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo() << "seed" << seed;
    QRandomGenerator random(seed);
    int kills = 0;
    int killsWhileLooping = 0;
    int rounds = 0;
    QElapsedTimer budget;
    budget.start();
    // About ten seconds; a slow machine gets a few more to meet the loop of saves at all.
    const auto goOn = [&] {
        return kills < 60 &&
               (budget.elapsed() < 10000 || (killsWhileLooping < 3 && budget.elapsed() < 14000));
    };
    while (goOn()) {
        QProcess saver;
        ChildGuard::guard(saver);
        saver.start(TestPaths::program(QStringLiteral("vt-test-config-saver")));
        QVERIFY(saver.waitForStarted(5000));
        // Every other kill waits for the first finished round, so that the loop of saves is
        // met however slowly the machine starts programs; the others may meet start-up.
        if (kills % 2 == 1 && saver.waitForReadyRead(5000))
            ++killsWhileLooping;
        QThread::msleep(random.bounded(0, 60));
        ::kill(pid_t(saver.processId()), SIGKILL);
        QVERIFY(saver.waitForFinished(5000));
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);
        rounds += saver.readAllStandardOutput().count('\n');
        ++kills;
        // Its lock files are stale now, as after a restart; an abandoned empty one would only
        // slow the next run down (its removal is tested on its own).
        for (const QString& lock :
             QDir(QFileInfo(station.mainPath).absolutePath())
                 .entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden))
            QFile::remove(station.path(lock));

        bool parsed = false;
        const QSettings::SettingsMap main = ConfigFixture::parse(station.mainPath, &parsed);
        QVERIFY(parsed);
        // Each change is saved before the next, the round's first tag first: a whole file holds
        // the newer tags before the older ones, never a torn value.
        const int mainGeneration = generation(main.value(MainTags.first()));
        QVERIFY2(mainGeneration >= 0, qPrintable(ConfigFixture::read(station.mainPath)));
        int previous = mainGeneration;
        for (const QString& key : MainTags) {
            const int tag = generation(main.value(key));
            QVERIFY2(tag >= 0 && tag <= previous,
                     qPrintable(ConfigFixture::read(station.mainPath)));
            previous = tag;
        }

        const QSettings::SettingsMap platform = ConfigFixture::parse(station.platformPath, &parsed);
        QVERIFY(parsed);
        QCOMPARE(platform.value(QStringLiteral("outlet/size")).toString(), QStringLiteral("2"));
        QVERIFY(generation(platform.value(QStringLiteral("system/ProductSerial"))) >= 0);

        // Each of its saves changes one secret, the passphrase first.
        const QSettings::SettingsMap secrets = ConfigFixture::parse(station.writeOnlyPath, &parsed);
        QVERIFY(parsed);
        QCOMPARE(secrets.size(), 4);
        const int passphrase =
            generation(secrets.value(QStringLiteral("interface/wlan0/passphrase")));
        const int password = generation(secrets.value(QStringLiteral("Automation/MqttPassword")));
        QVERIFY(password >= 0 && passphrase >= password);
        QCOMPARE(ConfigFixture::mode(station.writeOnlyPath), 0660);
    }
    qInfo() << kills << "kills," << killsWhileLooping << "of them while saving in a loop," << rounds
            << "finished rounds";
    QVERIFY(killsWhileLooping >= 3);
}

QTEST_GUILESS_MAIN(TestConfigCrashSafety)
#include "tst_configcrashsafety.moc"
