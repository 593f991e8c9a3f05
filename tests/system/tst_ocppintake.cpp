// What the running Vantrel takes from the central system: calls whose fields break the 1.6
// schema or the station's own tag rules are refused and leave nothing behind, a frame larger
// than any message the station takes is refused before it is read and leaves no memory behind,
// no log line carries a whole large frame, and the periodic meter values carry the measurands
// the meter provides. Against the strict central system of tests/centralsystem, which fails the
// test on any frame the station sends that breaks the schema.

#include "centralsystempeer.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {
constexpr int Port = 1;
constexpr int TransactionId = 9;
constexpr int StepTimeoutMs = 15000;
const QString Tag = QStringLiteral("04A1B2C3");
const QString KeptTag = QStringLiteral("0C0FFEE0");
// Vantrel's stderr line: time, level and category in front of the message.
constexpr qsizetype LinePrefixChars = 200;

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;
using SessionSteps::payloadOf;

// Resident memory of the process in kB, 0 when unknown.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression line(QStringLiteral("^VmRSS:\\s+(\\d+) kB"),
                                         QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}
} // namespace

class TestOcppIntake : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void refusedCalls_data();
    void refusedCalls();
    void largeFrames_data();
    void largeFrames();
    void periodicMeasurands();

private:
    // The station's answer to a frame sent raw: [3, id, payload] or [4, id, code, ...].
    QJsonArray _rawAnswer(const QString& id, const QString& action, const QJsonObject& payload);
    QJsonObject _call(const QString& action, const QJsonObject& payload);
    QStringList _localList();
    void _setCp(int state);
    QList<QJsonArray> _calls(const QString& action) const;
    bool _waitForCall(const QString& action);

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    int m_callMark = 0;
};

void TestOcppIntake::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 60, TransactionId);
    m_peer->setAnswer(QStringLiteral("StopTransaction"),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    QVERIFY(SessionSteps::useCentralSystem(
        m_station.etc() + QStringLiteral("/vantrel.ini"), m_peer->url(),
        QStringLiteral("CP-INTAKE"),
        {{QStringLiteral("ocpp/MeterValueSampleInterval"), 2},
         {QStringLiteral("ocpp/MeterValuesSampledData"),
          QStringLiteral("Energy.Active.Import.Register,Power.Active.Import,Current.Import,"
                         "Voltage")}}));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY(
        !m_peer->waitForStationCall(QStringLiteral("BootNotification"), StepTimeoutMs).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             StepTimeoutMs);
    // A list the refused calls must leave as it is.
    const QJsonObject list{
        {"listVersion", 4},
        {"updateType", "Full"},
        {"localAuthorizationList",
         QJsonArray{
             QJsonObject{{"idTag", KeptTag}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}}};
    QCOMPARE(_call("SendLocalList", list).value("status").toString(), QStringLiteral("Accepted"));
}

void TestOcppIntake::init()
{
    _setCp(CpA);
    m_callMark = int(m_peer->stationCalls().size());
}

void TestOcppIntake::cleanupTestCase()
{
    m_station.stopPrograms();
    m_peer.reset();
}

void TestOcppIntake::_setCp(int state)
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, state));
}

QList<QJsonArray> TestOcppIntake::_calls(const QString& action) const
{
    return SessionSteps::callsSince(*m_peer, m_callMark, action);
}

bool TestOcppIntake::_waitForCall(const QString& action)
{
    return CentralSystemPeer::waitFor([&] { return !_calls(action).isEmpty(); }, StepTimeoutMs);
}

QJsonArray TestOcppIntake::_rawAnswer(const QString& id, const QString& action,
                                      const QJsonObject& payload)
{
    m_peer->sendRaw(QString::fromUtf8(
        QJsonDocument(QJsonArray{2, id, action, payload}).toJson(QJsonDocument::Compact)));
    const QJsonObject frame = m_peer->waitForEvent(
        QStringLiteral("frame"),
        [&](const QJsonObject& e) {
            const QJsonArray answer =
                QJsonDocument::fromJson(e.value("text").toString().toUtf8()).array();
            return !e.value("outbound").toBool() && answer.at(0).toInt() >= 3 &&
                   answer.at(1).toString() == id;
        },
        StepTimeoutMs);
    return QJsonDocument::fromJson(frame.value("text").toString().toUtf8()).array();
}

QJsonObject TestOcppIntake::_call(const QString& action, const QJsonObject& payload)
{
    const QJsonObject answer = m_peer->waitForAnswer(m_peer->call(action, payload));
    return answer.value("result").toObject();
}

// The ids of the local list, as the vendor's GetLocalList tells them.
QStringList TestOcppIntake::_localList()
{
    const QJsonObject reply =
        _call("DataTransfer", {{"vendorId", "se.halvern"}, {"messageId", "GetLocalList"}});
    const QJsonObject data =
        QJsonDocument::fromJson(reply.value("data").toString().toUtf8()).object();
    QStringList ids;
    for (const QJsonValue& each : data.value("localAuthorizationList").toArray())
        ids << each.toObject().value("IdToken").toString();
    return ids;
}

void TestOcppIntake::refusedCalls_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QJsonObject>("payload");
    // The status of the answer, or the CALLERROR's code.
    QTest::addColumn<QString>("answer");

    const QString tag21(21, QLatin1Char('A'));
    const auto list = [](const QString& idTag) {
        return QJsonObject{
            {"listVersion", 5},
            {"updateType", "Full"},
            {"localAuthorizationList",
             QJsonArray{QJsonObject{{"idTag", KeptTag},
                                    {"idTagInfo", QJsonObject{{"status", "Accepted"}}}},
                        QJsonObject{{"idTag", idTag},
                                    {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}}};
    };
    QTest::newRow("RemoteStart idTag of 21")
        << "RemoteStartTransaction" << QJsonObject{{"connectorId", Port}, {"idTag", tag21}}
        << "PropertyConstraintViolation";
    QTest::newRow("RemoteStart idTag with a tab")
        << "RemoteStartTransaction"
        << QJsonObject{{"connectorId", Port}, {"idTag", QStringLiteral("TAB\tX")}} << "Rejected";
    QTest::newRow("SendLocalList empty idTag") << "SendLocalList" << list(QString()) << "Failed";
    QTest::newRow("SendLocalList idTag of 21")
        << "SendLocalList" << list(tag21) << "PropertyConstraintViolation";
    QTest::newRow("SendLocalList idTag not ASCII")
        << "SendLocalList" << list(QStringLiteral("BADTAG\u00e9")) << "Failed";
}

// Nothing of a refused call stays: the list keeps its one tag and version, and a vehicle that
// comes after a refused remote start gets no transaction.
void TestOcppIntake::refusedCalls()
{
    QFETCH(QString, action);
    QFETCH(QJsonObject, payload);
    QFETCH(QString, answer);
    static int raws = 0;
    const QString id = QStringLiteral("intake-%1").arg(++raws);
    const QJsonArray reply = _rawAnswer(id, action, payload);
    QVERIFY2(!reply.isEmpty(), qPrintable(id));
    QCOMPARE(reply.at(0).toInt() == 3 ? reply.at(2).toObject().value("status").toString()
                                      : reply.at(2).toString(),
             answer);
    QCOMPARE(_localList(), QStringList{KeptTag});
    QCOMPARE(_call("GetLocalListVersion", {}).value("listVersion").toInt(), 4);
    if (action == QLatin1String("RemoteStartTransaction")) {
        _setCp(CpB);
        _setCp(CpC);
        QTest::qWait(4000);
        QCOMPARE(_calls(QStringLiteral("StartTransaction")).size(), 0);
        _setCp(CpA);
    }
    QVERIFY(m_peer->events(QStringLiteral("strictValidationFailure")).isEmpty());
}

void TestOcppIntake::largeFrames_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("refused");
    // Under the cap: a call the station answers, its data never logged whole.
    QTest::newRow("call of 900 kB") << 900 * 1000 << false;
    QTest::newRow("frame of 3 MiB") << 3 * 1024 * 1024 << true;
}

// A frame beyond the cap closes the link with 1009 before it is read, and the central system
// sees that code; either way Vantrel's
// resident memory returns to within 5 MB of where it was, and no log line holds the frame.
void TestOcppIntake::largeFrames()
{
    QFETCH(int, bytes);
    QFETCH(bool, refused);
    const qint64 pid = m_station.vantrel().pid();
    const qint64 before = residentKb(pid);
    QVERIFY(before > 0);
    const qsizetype connections = m_peer->events(QStringLiteral("connected")).size();
    if (refused) {
        const int from = m_peer->eventCount();
        m_peer->sendLarge(bytes);
        // The close frame reaches the central system, not a reset connection.
        const QJsonObject closed =
            m_peer->waitForEvent(QStringLiteral("closed"), {}, StepTimeoutMs, from);
        QVERIFY(!closed.isEmpty());
        QCOMPARE(closed.value("code").toInt(), 1009);
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->events(QStringLiteral("connected")).size() > connections,
                                 30000);
    } else {
        const QJsonArray reply =
            _rawAnswer(QStringLiteral("large"), QStringLiteral("DataTransfer"),
                       {{"vendorId", "nobody"}, {"data", QString(bytes, QLatin1Char('d'))}});
        QCOMPARE(reply.at(2).toObject().value("status").toString(),
                 QStringLiteral("UnknownVendorId"));
    }
    // The station still answers.
    QCOMPARE(_call("GetLocalListVersion", {}).value("listVersion").toInt(), 4);
    QTest::qWait(1000);
    const qint64 after = residentKb(pid);
    qInfo("Vantrel VmRSS %lld kB before, %lld kB after", before, after);
    QVERIFY2(after - before <= 5 * 1024,
             qPrintable(QStringLiteral("%1 kB before, %2 kB after").arg(before).arg(after)));
    for (const QString& line : m_station.vantrel().errorLines())
        QVERIFY2(
            line.size() <= 8192 + LinePrefixChars,
            qPrintable(QStringLiteral("%1 characters: %2").arg(line.size()).arg(line.left(120))));
}

// Every measurand of MeterValuesSampledData the control unit's meter provides goes out with
// the periodic values: the energy register, and the current and voltage of each phase.
void TestOcppIntake::periodicMeasurands()
{
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    _setCp(CpB);
    _setCp(CpC);
    QVERIFY(_waitForCall(QStringLiteral("StartTransaction")));
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 10.0));
    QStringList measurands;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonArray& call : _calls(QStringLiteral("MeterValues"))) {
                for (const QJsonValue& meterValue : payloadOf(call).value("meterValue").toArray()) {
                    QStringList seen;
                    bool periodic = false;
                    for (const QJsonValue& each :
                         meterValue.toObject().value("sampledValue").toArray()) {
                        const QJsonObject sampled = each.toObject();
                        periodic =
                            sampled.value("context").toString() == QLatin1String("Sample.Periodic");
                        seen << sampled.value("measurand").toString() + QLatin1Char(' ') +
                                    sampled.value("phase").toString();
                    }
                    if (periodic && seen.size() > 1) {
                        measurands = seen;
                        return true;
                    }
                }
            }
            return false;
        }(),
        StepTimeoutMs);
    qInfo("Periodic values: %s", qPrintable(measurands.join(QStringLiteral(", "))));
    for (const char* expected :
         {"Energy.Active.Import.Register ", "Current.Import L1", "Current.Import L2",
          "Current.Import L3", "Voltage L1", "Voltage L2", "Voltage L3"})
        QVERIFY2(measurands.contains(QLatin1String(expected)),
                 qPrintable(measurands.join(QStringLiteral(", "))));
    _setCp(CpA);
    QVERIFY(_waitForCall(QStringLiteral("StopTransaction")));
    QVERIFY(m_peer->events(QStringLiteral("strictValidationFailure")).isEmpty());
}

QTEST_GUILESS_MAIN(TestOcppIntake)
#include "tst_ocppintake.moc"
