// The tag and session commands through a test peer standing in for the station controller:
// what each sends, what it prints, what it refuses, and the session list's formatting.

#include "busnames.h"
#include "ostrelrun.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "testpaths.h"
#include "testpeer.h"

#include <QDateTime>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QFile>
#include <QTest>

#include <functional>

namespace {
using Setup = std::function<void(TestPeer&)>;

// Matches the handler signature of TestPeer::answer, so failedRequests can pass it as it is; other
// handlers call it to fail a single request.
QDBusMessage error(const QDBusMessage& call)
{
    return call.createErrorReply(QStringLiteral("org.vantrel.test.Error.Failed"), call.member());
}

// An unreadable file yields "missing " and its name instead of an empty array, so the comparison
// fails with the cause visible and cannot match a command that printed nothing.
QByteArray golden(const QString& name)
{
    QFile file(TestPaths::source(QStringLiteral("tests/cli/app/golden/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll()
                                          : QByteArray("missing " + name.toLatin1());
}

// The member and its arguments, as the peer received them.
QString callText(const QDBusMessage& call)
{
    QStringList arguments;
    // Arguments are flattened to text, so a string "ff000000" and an integer 1 become
    // "addTag(ff000000,1)". The types are lost, and one empty argument reads the same as none:
    // "removeTag()".
    for (const QVariant& argument : call.arguments())
        arguments << argument.toString();
    return call.member() + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')');
}

// One whitelist entry in the map form that the getTagPage answers carry; showTags expects uid and
// evseid to be the two printed columns.
QVariant tagEntry(const QString& uid, int evse)
{
    return QVariantMap{{"uid", uid}, {"evseid", evse}};
}
} // namespace

Q_DECLARE_METATYPE(Setup)

class TestTagCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void addTag_data();
    void addTag();
    void changesRefused_data();
    void changesRefused();
    void failedRequests_data();
    void failedRequests();
    void showTags_data();
    void showTags();
    void sessionRequests_data();
    void sessionRequests();
    void showSessions_data();
    void showSessions();

private:
    // Records the calls of the members with their arguments, answering them empty.
    void record(const QStringList& members);
    // Sets the reply to a valueString request for "protocol". An invalid QVariant stands for a
    // controller that answers with an error.
    void answerProtocol(const QVariant& protocol);

    // Declared before the peer, so the peer is destroyed first, while the bus it is connected to
    // still exists.
    TestBus m_bus;
    std::unique_ptr<TestPeer> m_peer;
    // Shared with the handlers made in record(), which keep their own pointer to the list. Empty
    // it with clear(); assigning a new list object here would leave installed handlers writing to
    // the old one.
    std::shared_ptr<QStringList> m_sent = std::make_shared<QStringList>();
};

void TestTagCommands::initTestCase()
{
    // The bus has to run first, because the peer is built from its address. A failure here makes
    // Qt Test skip the test functions.
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    m_peer = std::make_unique<TestPeer>(m_bus.address());
    QVERIFY(m_peer->own(BusNames::StationCore));
}

void TestTagCommands::init()
{
    // Runs before every data row. A row may replace answers, as failedRequests does, so all of
    // them are dropped and the defaults installed again.
    m_peer->clearAnswers();
    m_peer->clearCalls();
    m_sent->clear();
    record({"addTag", "removeTag", "clearTags", "startSession", "stopSession"});
    // The default lets tag changes through; rows about a connected station override it afterwards.
    answerProtocol(QStringLiteral("none"));
}

void TestTagCommands::record(const QStringList& members)
{
    const std::shared_ptr<QStringList> sent = m_sent;
    for (const QString& member : members) {
        // The call is noted before the reply is created, so its text is already in the list when
        // the command gets its confirmation.
        m_peer->answer(member, [sent](const QDBusMessage& call) {
            *sent << callText(call);
            return call.createReply();
        });
    }
}

void TestTagCommands::answerProtocol(const QVariant& protocol)
{
    m_peer->answer(QStringLiteral("valueString"), [protocol](const QDBusMessage& call) {
        // Only the key "protocol" is served. A command that asks for another value gets an error
        // reply, not a misleading protocol name.
        if (call.arguments().value(0).toString() != QLatin1String("protocol"))
            return error(call);
        return protocol.isValid() ? call.createReply(protocol) : error(call);
    });
}

void TestTagCommands::addTag_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("evse");
    // The call the peer should receive. A null string marks a row whose words are refused before
    // anything is sent.
    QTest::addColumn<QString>("sent");

    QTest::newRow("hex, case kept") << "0xAbCd"
                                    << "1"
                                    << "addTag(AbCd,1)";
    QTest::newRow("hex with 0X") << "0XAbCd"
                                 << "2"
                                 << "addTag(AbCd,2)";
    QTest::newRow("hex unchecked") << "0xzz"
                                   << "1"
                                   << "addTag(zz,1)";
    QTest::newRow("0x alone sends an empty tag") << "0x"
                                                 << "1"
                                                 << "addTag(,1)";
    // A decimal tag is taken as a 32-bit number, its bytes are reversed and the result is written
    // in hex: 255 is 000000ff, reversed ff000000.
    QTest::newRow("255 bytes reversed") << "255"
                                        << "1"
                                        << "addTag(ff000000,1)";
    // Leading zeros are dropped after the reversal: 65536 is 00010000, reversed 00000100, sent as
    // 100.
    QTest::newRow("65536") << "65536"
                           << "1"
                           << "addTag(100,1)";
    QTest::newRow("0") << "0"
                       << "0"
                       << "addTag(0,0)";
    QTest::newRow("largest") << "4294967295"
                             << "1"
                             << "addTag(ffffffff,1)";
    // One above the largest 32-bit value, so it is refused and not wrapped round to 0.
    QTest::newRow("33 bits") << "4294967296"
                             << "1" << QString();
    QTest::newRow("negative") << "-1"
                              << "1" << QString();
    QTest::newRow("not decimal") << "12a"
                                 << "1" << QString();
    QTest::newRow("EVSE not a number") << "255"
                                       << "l" << QString();
    // 2147483648 is one more than a signed 32-bit integer holds.
    QTest::newRow("EVSE beyond 32 bits") << "255"
                                         << "2147483648" << QString();
}

void TestTagCommands::addTag()
{
    QFETCH(QString, tag);
    QFETCH(QString, evse);
    QFETCH(QString, sent);
    const OstrelRun run = ostrelOnce({"add", "tag", tag, evse});
    // Refused words must leave the peer untouched, print the complete help text and exit with 1.
    if (sent.isEmpty()) {
        QCOMPARE(*m_sent, QStringList());
        QCOMPARE(run.out, golden(QStringLiteral("help-add-tag.txt")));
        QCOMPARE(run.exitCode, 1);
        return;
    }
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(*m_sent, QStringList{sent});
    // The confirmation repeats the words as typed, not the converted identifier: 255 is printed
    // although ff000000 was sent.
    QCOMPARE(run.out,
             "Create RFID TAG @ EVSE Id: " + tag.toLatin1() + " @ " + evse.toLatin1() + '\n');

    // The same words remove it.
    m_sent->clear();
    const OstrelRun removal = ostrelOnce({"del", "tag", tag});
    // The expected removal is derived from the add: "addTag(ff000000,1)" becomes
    // "removeTag(ff000000,1)", is cut at the comma and closed again as "removeTag(ff000000)". The
    // copy is needed because replace() changes the string in place.
    QCOMPARE(*m_sent,
             QStringList{QString(sent).replace("addTag", "removeTag").section(',', 0, 0) + ')'});
    QCOMPARE(removal.out, "Delete RFID TAG: " + tag.toLatin1() + '\n');
}

void TestTagCommands::changesRefused_data()
{
    // A QVariant and not a string, so that the "no answer" row can hold an invalid value, distinct
    // from the empty protocol.
    QTest::addColumn<QVariant>("protocol");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("out");

    const QByteArray refusal =
        "No local tag management for a connected station (protocol == NONE).\n";
    // The tag and EVSE words are missing, yet the refusal is expected and not the help text: the
    // protocol is checked before the arguments.
    QTest::newRow("backend, add tag without words")
        << QVariant("ocpp1.6j") << QStringList{"add", "tag"} << refusal;
    QTest::newRow("backend, del tag")
        << QVariant("OCPP16J") << QStringList{"del", "tag", "255"} << refusal;
    QTest::newRow("backend, clear tags")
        << QVariant("ocpp") << QStringList{"clear", "tags"} << refusal;
    // An empty protocol does not count as NONE, and neither does a failed request in the next row.
    // Both block the change.
    QTest::newRow("empty protocol")
        << QVariant("") << QStringList{"add", "tag", "255", "1"} << refusal;
    QTest::newRow("no answer") << QVariant() << QStringList{"clear", "tags"} << refusal;
    QTest::newRow("NONE, clear tags")
        << QVariant("NONE") << QStringList{"clear", "tags"} << QByteArray();
}

void TestTagCommands::changesRefused()
{
    QFETCH(QVariant, protocol);
    QFETCH(QStringList, command);
    QFETCH(QByteArray, out);
    answerProtocol(protocol);
    const OstrelRun run = ostrelOnce(command);
    QCOMPARE(run.out, out);
    // Unlike wrong arguments, a refusal still exits with 0.
    QCOMPARE(run.exitCode, 0);
    // Only the NONE row has empty output, so that also tells which row must reach the peer.
    QCOMPARE(*m_sent, out.isEmpty() ? QStringList{"clearTags()"} : QStringList());
}

void TestTagCommands::failedRequests_data()
{
    // Each command is well formed, so it gets as far as its request and the failure can only come
    // from the peer's error reply.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("member");
    QTest::newRow("add tag") << QStringList{"add", "tag", "255", "1"} << "addTag";
    QTest::newRow("del tag") << QStringList{"del", "tag", "255"} << "removeTag";
    QTest::newRow("start session") << QStringList{"start", "session", "1"} << "startSession";
    QTest::newRow("stop session") << QStringList{"stop", "session", "1"} << "stopSession";
}

void TestTagCommands::failedRequests()
{
    QFETCH(QStringList, command);
    QFETCH(QString, member);
    // Replaces the recording handler for this one member; init() restores it before the next row.
    m_peer->answer(member, error);
    const OstrelRun run = ostrelOnce(command);
    // The whole output is compared, so "Create RFID TAG" or "Delete RFID TAG" must not appear
    // unless the controller has confirmed.
    QCOMPARE(run.out, QByteArray("Request failed: no confirmation from the station controller\n"));
    QCOMPARE(run.exitCode, 1);
}

void TestTagCommands::showTags_data()
{
    QTest::addColumn<QVariant>("tags");
    QTest::addColumn<QByteArray>("out");
    // UID ends at column 18, and identifiers with their 0x are right-aligned to the same width.
    // Longer ones, such as the 20 characters of 0x0123456789ABCDEF01, are printed in full and push
    // the line out.
    const QByteArray heading = "Whitelist: \n               UID @ EVSE Id\n";

    QTest::newRow("empty") << QVariant::fromValue(QVariantList()) << heading;
    QTest::newRow("entries in order")
        << QVariant::fromValue(QVariantList{tagEntry("04A2B3C4", 1), tagEntry("FF", 0),
                                            tagEntry("0123456789ABCDEF01", 2)})
        << heading + "        0x04A2B3C4 @ 1\n              0xFF @ 0\n"
                     "0x0123456789ABCDEF01 @ 2\n";
    // An entry without its keys still takes a line, with both values blank.
    QTest::newRow("missing entries")
        << QVariant::fromValue(QVariantList{QVariantMap()}) << heading + "                0x @ \n";
    // The invalid value turns the page request into an error; the heading is printed all the same.
    QTest::newRow("station unreachable") << QVariant() << heading;
    // Beyond one page: every entry once, in order.
    QVariantList many;
    QByteArray manyOut = heading;
    for (int n = 0; n < 2500; ++n) {
        // Eight hex digits, zero-padded, make each identifier unique: n = 255 gives 000000FF with
        // EVSE 0. A page that is skipped, repeated or out of order therefore changes the output.
        const QString uid = QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
        many << tagEntry(uid, n % 3);
        manyOut +=
            ("0x" + uid).rightJustified(18).toLatin1() + " @ " + QByteArray::number(n % 3) + "\n";
    }
    QTest::newRow("three pages") << QVariant::fromValue(many) << manyOut;
}

void TestTagCommands::showTags()
{
    QFETCH(QVariant, tags);
    QFETCH(QByteArray, out);
    // Pages of the list as the station controller gives them.
    m_peer->answer(QStringLiteral("getTagPage"), [tags](const QDBusMessage& call) {
        if (!tags.isValid())
            return error(call);
        // The arguments are a start index and a count. mid() shortens the page at the end of the
        // list and returns an empty one beyond it, so reading too far is not an error.
        const int first = call.arguments().value(0).toInt();
        const int count = call.arguments().value(1).toInt();
        return call.createReply(QVariant::fromValue(tags.toList().mid(first, count)));
    });
    const OstrelRun run = ostrelOnce({"show", "tags"});
    QCOMPARE(run.out, out);
    // Works on a connected station: the protocol is not asked.
    QVERIFY(!m_peer->calls().contains(QStringLiteral("valueString")));

    // A surplus word brings up the command's help.
    const OstrelRun extra = ostrelOnce({"show", "tags", "all"});
    QVERIFY(extra.out.contains("Function: \tShow local whitelist\n"));
}

void TestTagCommands::sessionRequests_data()
{
    QTest::addColumn<QStringList>("command");
    // An empty list marks words that must be refused without a request.
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("start 2") << QStringList{"start", "session", "2"}
                             << QStringList{"startSession(2)"};
    QTest::newRow("stop 1") << QStringList{"stop", "session", "1"} << QStringList{"stopSession(1)"};
    QTest::newRow("start two") << QStringList{"start", "session", "two"} << QStringList();
    QTest::newRow("stop without outlet") << QStringList{"stop", "session"} << QStringList();
    QTest::newRow("stop 1 2") << QStringList{"stop", "session", "1", "2"} << QStringList();
}

void TestTagCommands::sessionRequests()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, sent);
    const OstrelRun run = ostrelOnce(command);
    QCOMPARE(*m_sent, sent);
    // A one-shot run whose command fails exits with 1.
    QCOMPARE(run.exitCode, sent.isEmpty() ? 1 : 0);
    // The usage text names the command by its first two words: "stop session 1 2" is expected to
    // show "stop session". A successful request prints nothing.
    if (sent.isEmpty())
        QVERIFY(run.out.contains("Usage: \n" + command.mid(0, 2).join(' ').toLatin1()));
    else
        QCOMPARE(run.out, QByteArray());
}

void TestTagCommands::showSessions_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QByteArray>("out");

    const QString id = QStringLiteral("{6f1c2a3e-0000-4000-8000-000000000001}");
    // The 120 milliseconds and UTC are there to show up in the output, as ".120Z".
    const QDateTime start(QDate(2024, 5, 1), QTime(12, 30, 5, 120), Qt::UTC);
    QTest::newRow("none") << QStringList() << QVariantMap() << QByteArray();
    // Lines follow the command's own order, not the map's, which sorts by key and would put
    // chargetime first. Energy is printed with six significant digits: 12.3456789 becomes 12.3457.
    QTest::newRow("the station's keys")
        << QStringList{id}
        << QVariantMap{{"startdate", start}, {"energy", 12.3456789},  {"chargetime", 3600},
                       {"tag", "04A2B3C4"},  {"ocpptransaction", 42}, {"ocppreservation", 0}}
        << QByteArray("Session: {6f1c2a3e-0000-4000-8000-000000000001}\n"
                      "Session Start: 2024-05-01T12:30:05.120Z\nEnergy: 12.3457 kWh\n"
                      "Charge time: 3600 S\nRFID Tag: 04A2B3C4\nOCPP Transaction ID: 42\n"
                      "OCPP Reservation ID: 0\n");
    // Six significant digits turn 1234567.8 into 1.23457e+06. The absent current2 leaves no line,
    // and a key the command does not know is ignored.
    QTest::newRow("large energy, currents without phase 2")
        << QStringList{id}
        << QVariantMap{{"energy", 1234567.8}, {"current1", 16},      {"current3", 15.5},
                       {"outledid", "ocu-1"}, {"temperature", 21.5}, {"unknown", 1}}
        << QByteArray("Session: {6f1c2a3e-0000-4000-8000-000000000001}\nEnergy: 1.23457e+06 kWh\n"
                      "Outletcontroller: ocu-1\nActive Current Phase 1: 16A\n"
                      "Active Current Phase 3: 15.5A\nStart temperature: 21.5\n");
    // Presence of a key decides whether its line appears, not its value. Zero energy is printed,
    // "long" falls back to 0 and a list becomes an empty text.
    QTest::newRow("zero energy, values that do not convert")
        << QStringList{id}
        << QVariantMap{{"energy", 0.0}, {"chargetime", "long"}, {"tag", QVariantList{1}}}
        << QByteArray("Session: {6f1c2a3e-0000-4000-8000-000000000001}\nEnergy: 0 kWh\n"
                      "Charge time: 0 S\nRFID Tag: \n");
    // A session without details is reduced to its heading line, and no blank line separates
    // blocks. The identifier is printed as received, even when it is not a UUID.
    QTest::newRow("an empty map, two blocks back to back")
        << QStringList{id, QStringLiteral("{unknown}")} << QVariantMap()
        << QByteArray("Session: {6f1c2a3e-0000-4000-8000-000000000001}\nSession: {unknown}\n");
}

void TestTagCommands::showSessions()
{
    QFETCH(QStringList, ids);
    QFETCH(QVariantMap, map);
    QFETCH(QByteArray, out);
    m_peer->answerWith(QStringLiteral("sessions"), ids);
    // The requested identifier is ignored, so every session in ids gets the same map.
    m_peer->answer(QStringLiteral("getSession"),
                   [map](const QDBusMessage& call) { return call.createReply(map); });
    const OstrelRun run = ostrelOnce({"show", "sessions"});
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestTagCommands)
#include "tst_tagcommands.moc"
