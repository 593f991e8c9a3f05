// One verdict for a value at every door of the running station: the bus, the service tool on it,
// the central system's ChangeConfiguration and the web interface take what the settings' rule
// takes and refuse the rest; a refusal leaves the settings files as they were. Then the station
// fuse of 0: no door stores it, and a station that finds it in its file charges at the default
// and raises its configuration alarm.

#include "busnames.h"
#include "centralsystempeer.h"
#include "kestrandrun.h"
#include "ostrelrun.h"
#include "sessionsteps.h"
#include "settingvaluerows.h"
#include "stationrun.h"
#include "webapptestsupport.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const TestUser User{"admin", "vantrel-web"};
constexpr int Port = 1;
const QString Tag = QStringLiteral("04A1B2C3");

enum class Door { Bus, Ostrel, Ocpp, Web };

QString doorName(Door door)
{
    switch (door) {
    case Door::Bus:
        return QStringLiteral("bus");
    case Door::Ostrel:
        return QStringLiteral("Ostrel");
    case Door::Ocpp:
        return QStringLiteral("OCPP");
    case Door::Web:
        return QStringLiteral("web");
    }
    return {};
}

// The key as the central system names it.
QString ocppKeyOf(const QString& key)
{
    for (const char* prefix : {"ocpp/", "adhoc/"}) {
        if (key.startsWith(QLatin1String(prefix)))
            return key.mid(qsizetype(qstrlen(prefix)));
    }
    return key;
}

// What the door can carry at all: a bus text and a command-line argument end at a NUL, and
// OCPP's values hold at most 500 characters.
bool carries(Door door, const QString& value)
{
    switch (door) {
    case Door::Bus:
    case Door::Ostrel:
        return !value.contains(QChar(0));
    case Door::Ocpp:
        return value.size() <= 500;
    case Door::Web:
        return true;
    }
    return false;
}
} // namespace

class TestSettingDoors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void oneVerdictAtEveryDoor_data();
    void oneVerdictAtEveryDoor();
    void stationFuseZero();

private:
    // The door's verdict, and what it answered.
    bool _send(Door door, const QString& key, const QString& value, QString* answer);
    bool _setOverBus(const QString& key, const QString& value);
    QString _url(const QString& path) const;
    QByteArray _files() const;
    // The last current the control unit of the port was offered, in quarter amperes.
    int _offeredQuarterAmps();

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    KestrandRun m_kestrand;
    QTemporaryDir m_work;
    QString m_session;
};

void TestSettingDoors::initTestCase()
{
    QString error;
    QVERIFY2(m_station.prepare({}, &error), qPrintable(error));
    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 60, 1);
    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           m_peer->url(), QStringLiteral("CP-DOORS")));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY(!m_peer->waitForStationCall(QStringLiteral("BootNotification"), 20000).isEmpty());

    QVERIFY(writeUsersFile(m_station.etc() + QStringLiteral("/zadevivezava.auth"), {User}));
    QVERIFY2(m_kestrand.start(m_station.root(), QStringLiteral("127.0.0.1"), &error),
             qPrintable(error));
    const QString login = m_work.filePath(QStringLiteral("login.json"));
    QVERIFY(writeBytes(login, QByteArray("{\"username\":\"") + User.name + "\",\"password\":\"" +
                                  User.password + "\"}"));
    m_session = curl({"--data-binary", "@" + login, _url(QStringLiteral("/api/status/login"))})
                    .headers.value(QStringLiteral("set-cookie"))
                    .section(QLatin1Char(';'), 0, 0);
    QVERIFY(!m_session.isEmpty());
}

void TestSettingDoors::cleanupTestCase()
{
    m_station.stopPrograms();
}

QString TestSettingDoors::_url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_kestrand.httpsPort()).arg(path);
}

QByteArray TestSettingDoors::_files() const
{
    return readBytes(m_station.etc() + QStringLiteral("/vantrel.ini")) +
           readBytes(m_station.etc() + QStringLiteral("/platform.ini"));
}

bool TestSettingDoors::_setOverBus(const QString& key, const QString& value)
{
    QDBusInterface configuration(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                                 StationCoreInterfaces::ConfigurationManager,
                                 QDBusConnection::systemBus());
    const QDBusReply<bool> reply = configuration.call(QStringLiteral("setParameter"), key, value);
    return reply.isValid() && reply.value();
}

bool TestSettingDoors::_send(Door door, const QString& key, const QString& value, QString* answer)
{
    switch (door) {
    case Door::Bus: {
        const bool taken = _setOverBus(key, value);
        *answer = taken ? QStringLiteral("true") : QStringLiteral("false");
        return taken;
    }
    case Door::Ostrel: {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VT_ROOT"), m_station.root());
        environment.insert(QStringLiteral("VT_CLI_CALL_TIMEOUT_MS"), QStringLiteral("5000"));
        const OstrelRun run = ostrelOnce(
            {QStringLiteral("set"), QStringLiteral("parameter"), key, value}, environment);
        *answer = QString::fromUtf8(run.out + run.err);
        return run.exitCode == 0 && run.out.isEmpty();
    }
    case Door::Ocpp: {
        const QJsonObject result =
            m_peer
                ->waitForAnswer(m_peer->call(QStringLiteral("ChangeConfiguration"),
                                             {{"key", ocppKeyOf(key)}, {"value", value}}))
                .value("result")
                .toObject();
        *answer = result.value("status").toString();
        return *answer == QLatin1String("Accepted") || *answer == QLatin1String("RebootRequired");
    }
    case Door::Web: {
        QByteArray body;
        QString path;
        if (key.endsWith(QLatin1String("UserMinAssignment"))) {
            path = QStringLiteral("/api/config/userLimits");
            body = QJsonDocument(QJsonObject{{"outlet1", QJsonObject{{"min", value}}}}).toJson();
        } else {
            path = QStringLiteral("/api/config/update");
            const qsizetype slash = key.indexOf(u'/');
            const QString section = slash < 0 ? QStringLiteral("General") : key.left(slash);
            const QString name =
                slash < 0 ? key : key.mid(slash + 1).replace(u'/', QLatin1Char('\\'));
            body = QJsonDocument(QJsonObject{{section, QJsonObject{{name, value}}}}).toJson();
        }
        const QString file = m_work.filePath(QStringLiteral("body.json"));
        writeBytes(file, body);
        const CurlAnswer reply = curl({"-b", m_session, "--data-binary", "@" + file, _url(path)});
        *answer = QString::number(reply.status) + QLatin1Char(' ') + QString::fromUtf8(reply.body);
        // Named as the file names it below its section.
        if (reply.status == 400 && path.endsWith(QLatin1String("update")) &&
            !reply.body.contains(key.section(u'/', -1).toUtf8()))
            *answer += QStringLiteral(" (the refusal does not name the key)");
        return reply.status == 200;
    }
    }
    return false;
}

void TestSettingDoors::oneVerdictAtEveryDoor_data()
{
    QTest::addColumn<int>("door");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    for (const SettingValueRow& row : settingValueRows()) {
        for (const Door door : {Door::Bus, Door::Ostrel, Door::Ocpp, Door::Web}) {
            if (!carries(door, row.value))
                continue;
            QTest::addRow("%s: %s", qPrintable(doorName(door)), row.name)
                << int(door) << row.key << row.value << row.accepted;
        }
    }
}

void TestSettingDoors::oneVerdictAtEveryDoor()
{
    QFETCH(int, door);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    const QByteArray before = _files();
    QString answer;
    const bool taken = _send(Door(door), key, value, &answer);
    QVERIFY2(taken == accepted, qPrintable(answer));
    if (!accepted) {
        QVERIFY2(!answer.contains(QLatin1String("does not name")), qPrintable(answer));
        QCOMPARE(_files(), before);
    }
}

void TestSettingDoors::stationFuseZero()
{
    QVERIFY(_setOverBus(QStringLiteral("fuse"), QStringLiteral("16")));
    const QByteArray before = _files();
    for (const Door door : {Door::Bus, Door::Ostrel, Door::Ocpp, Door::Web}) {
        QString answer;
        QVERIFY2(!_send(door, QStringLiteral("fuse"), QStringLiteral("0"), &answer),
                 qPrintable(doorName(door) + QLatin1Char(' ') + answer));
    }
    QCOMPARE(_files(), before);

    // Written by hand while the station was off.
    m_station.stopPrograms();
    {
        QSettings main(m_station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
        main.setValue(QStringLiteral("fuse"), QStringLiteral("0"));
    }
    m_peer->clearEvents();
    QString error;
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY(m_station.vantrel().errorOutput().contains(QLatin1String("\"fuse\" is not valid")));
    // The alarm on the whole station, as the central system hears of it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            for (const QJsonArray& call :
                 m_peer->stationCalls(QStringLiteral("StatusNotification"))) {
                const QJsonObject payload = SessionSteps::payloadOf(call);
                if (payload.value("connectorId").toInt() == 0 &&
                    payload.value("vendorErrorCode").toString() ==
                        QLatin1String("KnErrorConfiguration"))
                    return true;
            }
            return false;
        }(),
        20000);

    // A vehicle charges at the default station fuse (16 A), not at 0 A: the control unit is
    // offered it in quarter amperes, in the low byte of its charge-control register.
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::chargingEnabled(m_station.vantrel()), 40000);
    QVERIFY(succeeded(m_station.ocu().control().ClearCalls()));
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), Port, QStringLiteral("Authorized")),
        20000);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(_offeredQuarterAmps(), 4 * 16, 20000);
}

int TestSettingDoors::_offeredQuarterAmps()
{
    static const QRegularExpression chargeControl(
        QStringLiteral("^modbus\\.WriteSingleRegister\\(81, 256, (\\d+)\\)$"));
    int offered = -1;
    for (const QString& frame : m_station.ocu().control().Calls().value()) {
        const QRegularExpressionMatch match = chargeControl.match(frame);
        if (match.hasMatch())
            offered = match.captured(1).toInt() & 0xff;
    }
    return offered;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestSettingDoors test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingdoors.moc"
