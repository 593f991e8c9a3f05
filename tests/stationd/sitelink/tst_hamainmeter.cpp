// Home automation's main-meter report from the station as it is built: in home load balancing the
// station's home power controller and its main meter (a meter of the outlet daemon's stand-in),
// in any other mode none. The listener is mosquitto_sub on a real mosquitto.
#include "busnames.h"
#include "childguard.h"
#include "configstore.h"
#include "embeddedstation.h"
#include "homeautomation.h"
#include "mosquittobroker.h"
#include "standin.h"
#include "stationservices.h"
#include "testbus.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString kPreset = QStringLiteral("org.vantrel.sim.Meter");
const QString kTimestamp =
    QStringLiteral("\"timestamp\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"");

struct Message {
    QString topic;
    bool retained;
    QByteArray payload;
};

// mosquitto_sub on the station's topics, one "topic retain payload" line per message.
class Listener {
public:
    explicit Listener(int port)
    {
        ChildGuard::guard(m_process);
        m_process.start(QStringLiteral("mosquitto_sub"),
                        {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "Orvex/ST1/#", "-F",
                         "%t %r %p"});
        m_port = port;
    }
    ~Listener()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    // Subscribed once a probe of ours comes back.
    bool waitSubscribed()
    {
        return QTest::qWaitFor(
            [&] {
                QProcess::execute(QStringLiteral("mosquitto_pub"),
                                  {"-h", "127.0.0.1", "-p", QString::number(m_port), "-t",
                                   "Orvex/ST1/probe", "-m", "probe"});
                return QTest::qWaitFor([&] { return count(QStringLiteral("probe")) > 0; }, 200);
            },
            5000);
    }

    QList<Message> messages()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 3)
                m_messages.append({QString::fromUtf8(parts.at(0)), parts.at(1) == "1",
                                   line.mid(parts.at(0).size() + parts.at(1).size() + 2)});
        }
        return m_messages;
    }
    int count(const QString& topicEnd)
    {
        int found = 0;
        for (const Message& message : messages())
            found += message.topic.endsWith(topicEnd) ? 1 : 0;
        return found;
    }
    QByteArray last(const QString& topicEnd)
    {
        const QList<Message> all = messages();
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (it->topic.endsWith(topicEnd))
                return it->payload;
        }
        return {};
    }

private:
    QProcess m_process;
    int m_port = 0;
    QByteArray m_buffer;
    QList<Message> m_messages;
};

// The payload with its time of report; the rest exactly.
bool matches(const QByteArray& payload, const QString& expected)
{
    const QString pattern = QRegularExpression::escape(expected).replace(
        QRegularExpression::escape(QStringLiteral("\"timestamp\":T")), kTimestamp);
    return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'))
        .match(QString::fromUtf8(payload))
        .hasMatch();
}

// The retained copy a newcomer gets, or nothing.
QByteArray retainedCopy(int port, const QString& topic)
{
    QProcess sub;
    ChildGuard::guard(sub);
    sub.start(QStringLiteral("mosquitto_sub"),
              {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "--retained-only", "-C",
               "1", "-W", "2"});
    sub.waitForFinished(5000);
    return sub.readAllStandardOutput().trimmed();
}
} // namespace

class TestHaMainMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void mainMeter_data();
    void mainMeter();

private:
    bool _presetMeter(const QJsonObject& values);

    TestBus m_bus;
    MosquittoBroker m_broker;
    QTemporaryDir m_root;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<StandIn> m_sysmanager;
};

void TestHaMainMeter::initTestCase()
{
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    QVERIFY(m_broker.start());
    QVERIFY(m_bus.start());
    QString error;
    QVERIFY2(startStandIns({{&m_outletd, "vt-sim-outletd", BusNames::SlaveController},
                            {&m_sysmanager, "vt-sim-sysmanager", BusNames::SysManager}},
                           &error),
             qPrintable(error));
    StationServices::setHomeAutomationFactory([]() -> std::unique_ptr<HomeAutomation> {
        return std::make_unique<HomeAutomationReporter>();
    });
}

void TestHaMainMeter::cleanupTestCase()
{
    StationServices::setHomeAutomationFactory(nullptr);
}

bool TestHaMainMeter::_presetMeter(const QJsonObject& values)
{
    const QJsonObject meters{{QStringLiteral("modbus/1/222"),
                              QJsonObject{{QStringLiteral("info"), QStringLiteral("EM340:SN-7781")},
                                          {QStringLiteral("values"), values}}}};
    return succeeded(m_outletd->control().SetProperty(
        SlaveControllerPaths::MeasurementManager, kPreset, QStringLiteral("PathMeters"),
        QDBusVariant(QString::fromUtf8(QJsonDocument(meters).toJson(QJsonDocument::Compact)))));
}

void TestHaMainMeter::mainMeter_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QJsonObject>("values");
    QTest::addColumn<QString>("em");

    const QJsonObject phases{{"current1", 10.5},  {"current2", 0},   {"current3", 7.25},
                             {"voltage1", 230.5}, {"voltage2", 229}, {"voltage3", 231},
                             {"power", 4200}};
    QJsonObject full = phases;
    full.insert("total_energy", 12.3456);
    full.insert("frequency", 49.98);
    QTest::newRow("home mode")
        << 2 << full
        << R"({"current":[10.5,0,7.25],"energy":12346,"frequency":49.98,"power":4200,)"
           R"("timestamp":T,"voltage":[230.5,229,231]})";
    // No energy: null, not 0; no frequency: left out.
    QTest::newRow("home mode, meter without energy or frequency")
        << 2 << phases
        << R"({"current":[10.5,0,7.25],"energy":null,"power":4200,"timestamp":T,)"
           R"("voltage":[230.5,229,231]})";
    QTest::newRow("local balancing: no main meter") << 0 << full << QString();
}

void TestHaMainMeter::mainMeter()
{
    QFETCH(int, mode);
    QFETCH(QJsonObject, values);
    QFETCH(QString, em);
    QVERIFY(_presetMeter(values));
    const int port = m_broker.plainPort();
    ConfigStore store(QStringLiteral("[General]\nchargeboxidentity=ST1\nlocalcontroller=%1\n"
                                     "fuse=32\n[Automation]\nMqttEnabled=true\nMqttPort=%2\n"
                                     "UpdateInterval=1\n")
                          .arg(mode)
                          .arg(port)
                          .toUtf8(),
                      "[outlet]\nsize=1\n");
    // No copy kept from an earlier row.
    for (const char* topic : {"Orvex/ST1/mainMeter/meterinfo", "Orvex/ST1/evse1/meterinfo"})
        QProcess::execute(QStringLiteral("mosquitto_pub"),
                          {"-h", "127.0.0.1", "-p", QString::number(port), "-t",
                           QString::fromLatin1(topic), "-r", "-n"});
    Listener listener(port);
    QVERIFY(listener.waitSubscribed());

    auto station = std::make_unique<EmbeddedStation>();
    // Two periodic reports, each with the outlet.
    QTRY_VERIFY_WITH_TIMEOUT(listener.count(QStringLiteral("/evse1/em")) >= 2, 5000);
    if (em.isEmpty()) {
        QCOMPARE(listener.count(QStringLiteral("/mainMeter/em")), 0);
        QCOMPARE(listener.count(QStringLiteral("/mainMeter/meterinfo")), 0);
        return;
    }
    QVERIFY(listener.count(QStringLiteral("/mainMeter/em")) >= 2);
    const QByteArray last = listener.last(QStringLiteral("/mainMeter/em"));
    QVERIFY2(matches(last, em), last.constData());
    // The meter's serial, once, and kept by the broker.
    QCOMPARE(listener.count(QStringLiteral("/mainMeter/meterinfo")), 1);
    QCOMPARE(listener.last(QStringLiteral("/mainMeter/meterinfo")),
             QByteArray(R"({"serialno":"SN-7781"})"));
    QCOMPARE(retainedCopy(port, QStringLiteral("Orvex/ST1/mainMeter/meterinfo")),
             QByteArray(R"({"serialno":"SN-7781"})"));
}

QTEST_GUILESS_MAIN(TestHaMainMeter)
#include "tst_hamainmeter.moc"
