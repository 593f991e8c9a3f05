// The load-balancing endpoints over HTTPS against the station-controller stand-in: the tree
// file's erase, download and upload with its limits, the status passed through, and the
// import limiter's answers; with the wrappers' own edge cases.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httperror.h"
#include "httprouter.h"
#include "kirnetcontroller.h"
#include "kirnetif.h"
#include "standin.h"
#include "testbus.h"
#include "tokendatabasemanagerif.h"
#include "webapptestsupport.h"
#include "webbusnames.h"
#include "webdbustestsupport.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>

namespace {

const TestUser Admin{"admin", "adminpass1"};
const QString SimKirnet = QStringLiteral("org.vantrel.sim.Kirnet");
const QString SimDiagnostic = QStringLiteral("org.vantrel.sim.Diagnostic");

// A token list provider answering what the test sets, for the list conversion.
class FakeTokens : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.DatabaseManager.tokens")
public:
    // Replaced by the test between two calls, never during one.
    QVariantList tags;
public Q_SLOTS:
    QVariantList getTags() { return tags; }
    // mid() clips to the list, so a page reaching past the end is short or empty: of three tags,
    // getTagPage(2, 5) gives one.
    QVariantList getTagPage(int first, int count) { return tags.mid(first, count); }
};

} // namespace

class TestKirnetController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void treeFile();
    void uploadLimits_data();
    void uploadLimits();
    void uploadContent_data();
    void uploadContent();
    void status_data();
    void status();
    void resetFailState_data();
    void resetFailState();
    void permanentLock();
    void milStatusAndHistory();
    void wrapperEdgeCases();
    void tagListConversion();

private:
    CurlAnswer get(const QString& path);
    CurlAnswer post(const QString& path);
    void setFlags(bool controller, bool mil, bool permanent);
    // The tree file below the directory that VT_ROOT names. The tests write and read it directly
    // to see what the endpoints did on disk.
    QString tree() const { return m_root.path() + "/mnt/data/etc/kirnet.ini"; }

    TestBus m_bus;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    std::unique_ptr<StandIn> m_stationCore;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<TestApp> m_app;
    QString m_session;
};

void TestKirnetController::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(QDir().mkpath(m_root.path() + "/tmp"));
    QVERIFY(writeUsersFile(m_root.path() + "/mnt/data/etc/zadevivezava.auth", {Admin}));
    DBusTimings::set({3000, 3000, 3000});
    QString error;
    QVERIFY2(startStandIns({{&m_stationCore, "vt-sim-stationcore", BusNames::StationCore},
                            {&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager}},
                           &error),
             qPrintable(error));
    // Set before the TestApp exists, so that everything it does already resolves its paths below
    // m_root.
    qputenv("VT_ROOT", m_root.path().toLocal8Bit());
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    m_session = m_app->session(Admin);
    QVERIFY(!m_session.isEmpty());
}

void TestKirnetController::cleanupTestCase()
{
    m_app.reset();
}

// Sends the request with the Admin session from initTestCase() as the cookie. An endpoint that
// wants a higher level still refuses it, see permanentLock().
CurlAnswer TestKirnetController::get(const QString& path)
{
    return curl({"-b", m_session, m_app->url(path)});
}

CurlAnswer TestKirnetController::post(const QString& path)
{
    return curl({"-b", m_session, "-X", "POST", m_app->url(path)});
}

// Sets the three properties that decide how the limiter endpoints answer. They are always written
// together, so no flag left by an earlier test or data row shows through.
void TestKirnetController::setFlags(bool controller, bool mil, bool permanent)
{
    const QList<QPair<const char*, bool>> flags{
        {"IsController", controller}, {"UsesMil", mil}, {"MilIsPermanentLocked", permanent}};
    for (const auto& [name, value] : flags)
        QVERIFY(succeeded(m_stationCore->control().SetProperty(
            WebBusPaths::Kirnet, WebBusInterfaces::Kirnet, name, QDBusVariant(value))));
}

void TestKirnetController::treeFile()
{
    // Starts without a tree, whatever an earlier run of another test left.
    QFile::remove(tree());
    const CurlAnswer missing = get("/api/kirnet/download");
    QCOMPARE(missing.status, 404);
    QCOMPARE(missing.body, QByteArray("File not found."));
    // Erasing a file that is not there counts as done: the wanted state is already reached.
    QCOMPARE(get("/api/kirnet/erasefile").body, QByteArray(R"({"status":"OK"})"));

    QVERIFY(writeBytes(tree(), "[node]\nid=1\n"));
    QCOMPARE(get("/api/kirnet/download").body, QByteArray("[node]\nid=1\n"));
    QCOMPARE(get("/api/kirnet/erasefile").body, QByteArray(R"({"status":"OK"})"));
    QVERIFY(!QFile::exists(tree()));

    // A removal that fails for another reason than a missing file is no "OK".
    QVERIFY(QDir().mkpath(tree() + "/busy"));
    // The path is now a directory with a child in it, which cannot be removed as a file. Unlike a
    // permission bit, this fails for root as well.
    const CurlAnswer refused = get("/api/kirnet/erasefile");
    QCOMPARE(refused.status, 500);
    // The later tests write a plain file at this path, which a directory left here would prevent.
    QDir(tree()).removeRecursively();
}

// The limit is 524288 bytes, 512 * 1024, and is itself refused; 524287 is the largest size that
// passes. It counts the whole multipart body, not just the file in it. A status of -1 marks a row
// whose upload must be stored.
void TestKirnetController::uploadLimits_data()
{
    QTest::addColumn<int>("announced"); // 0: curl's own length
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("just below the limit") << 524287 << "upload" << -1 << QByteArray();
    QTest::newRow("at the limit") << 524288 << "upload" << 400 << QByteArray("File is too large");
    QTest::newRow("no part") << 0 << "other" << 400 << QByteArray("upload is null");
}

// Builds the multipart body by hand instead of with formOf(), because its total size has to be
// exact to the byte.
void TestKirnetController::uploadLimits()
{
    QFETCH(int, announced);
    QFETCH(QString, part);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    // Differs from the uploaded content, so that a refused upload can be seen to have left the
    // stored tree alone.
    const QByteArray old = "[old]\nid=0\n";
    QVERIFY(writeBytes(tree(), old));
    // A multipart body of exactly the announced size.
    const QByteArray boundary = "vtboundary";
    const QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                            part.toUtf8() + "\"; filename=\"kirnet.ini\"\r\n\r\n";
    // The leading line break belongs to the closing boundary, not to the file, which is why the
    // stored tree is compared with content alone.
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    QByteArray content = "[site]\ntype=fuse\nrating=32\nparent=site\n";
    // Fills up with semicolons, which start a comment line in an INI file, so the tree stays
    // valid. For 524287 the head takes 86 bytes, the tail 18 and the settings 39, which leaves
    // 524144 semicolons.
    if (announced > 0)
        content += QByteArray(announced - head.size() - tail.size() - content.size(), ';');
    const QByteArray body = head + content + tail;
    const QString file = m_work.filePath("multipart");
    QVERIFY(writeBytes(file, body));
    // --data-binary sends the file as it is; curl's plain -d would strip the line breaks that the
    // multipart format needs. The explicit header replaces the form type curl sends by default and
    // names the boundary.
    const CurlAnswer answer =
        curl({"-b", m_session, "-H", "Content-Type: multipart/form-data; boundary=" + boundary,
              "--data-binary", "@" + file, m_app->url("/api/kirnet/upload")});
    if (status > 0) {
        QCOMPARE(answer.status, status);
        QCOMPARE(messageOf(answer), message);
        QCOMPARE(readBytes(tree()), old);
        return;
    }
    QCOMPARE(readBytes(tree()), content);
    // Stored is stored: also where the group the file is handed to does not exist (here).
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray(R"({"status":"OK"})"));
    // The upload leaves no temporary file behind once the tree is stored.
    QCOMPARE(QDir(m_root.path() + "/tmp").entryList({"tmpfile_*"}, QDir::Files), QStringList{});
}

// Each row is a whole settings file with the exact reason for its refusal. Most rows change a
// single thing in a tree that is otherwise accepted, so that no other check can answer first.
void TestKirnetController::uploadContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("reason"); // empty: stored
    // A fuse that names itself as parent is the root of the tree.
    const QByteArray site = "[site]\ntype=fuse\nrating=63\nparent=site\n";
    // Not complete by itself: its parent sub must come from elsewhere. The doubled backslashes are
    // single ones in the file, giving keys like outlet\1\connections, with outlets counted from 1.
    const QByteArray station = "[st1]\ntype=station\nrating=32\nparent=sub\n"
                               "outlet\\size=1\noutlet\\1\\connections=1,2,3\n";
    // The station stands last on purpose: rows that append bare keys to the tree add them to
    // [st1]. A new section put behind it would take those keys instead.
    const QByteArray tree = site + "[sub]\ntype=fuse\nrating=32\nparent=site\n" + station;
    QTest::newRow("JSON") << QByteArray(R"({"site":{"type":"fuse","rating":63}})")
                          << QByteArray("line 1 is neither a section nor a key");
    QTest::newRow("HTML") << QByteArray("<html><body>tree</body></html>\n")
                          << QByteArray("line 1 is neither a section nor a key");
    // The length is given because the content holds zero bytes, where a plain C string would end.
    // The literal is split because the E would otherwise be read as a further hex digit of the
    // escape.
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x00\x00",
                                          8)
                            << QByteArray("the file is not text");
    QTest::newRow("empty") << QByteArray() << QByteArray("the file is empty");
    // site and top name each other as parent, so both parents exist and yet neither fuse is the
    // root.
    QTest::newRow("no root") << QByteArray(
                                    "[site]\ntype=fuse\nrating=63\nparent=top\n[top]\ntype=fuse\n"
                                    "rating=80\nparent=site\n")
                             << QByteArray("the tree has no root (a fuse that is its own parent)");
    QTest::newRow("two roots") << site + "[b]\ntype=fuse\nrating=1\nparent=b\n"
                               << QByteArray("the tree has two roots, b and site");
    QTest::newRow("rating not a number")
        << QByteArray("[site]\ntype=fuse\nrating=big\nparent=site\n")
        << QByteArray("the rating of fuse site is not a whole number: big");
    QTest::newRow("measured fuse without meter")
        << site + "[sub]\ntype=measuredfuse\nrating=32\nparent=site\n"
        << QByteArray("fuse sub names no meter");
    // Leaves [sub] out, so the station's parent points nowhere.
    QTest::newRow("station under no fuse")
        << site + station << QByteArray("the parent sub of st1 does not exist");
    QTest::newRow("group without type") << site + "[x]\nrating=1\n"
                                        << QByteArray("no type is set for x");
    QTest::newRow("valid tree") << tree << QByteArray();
    // What the station controller would not run on, or would run on other than written.
    QTest::newRow("unknown key in a group")
        << tree + "[sub2]\ntype=fuse\nrating=16\nparent=site\ncolour=red\n"
        << QByteArray("unknown key colour in sub2");
    // Site-wide keys must go before the first section. Appended to the tree, the key would belong
    // to st1 and the message would name the station.
    QTest::newRow("unknown site-wide key")
        << "colour=red\n" + tree << QByteArray("unknown key colour");
    QTest::newRow("unknown scheduler")
        << "scheduler=NOPE\n" + tree << QByteArray("unknown scheduler NOPE");
    QTest::newRow("negative fallback current")
        << tree + "outlet\\1\\fallback_current=-4\n"
        << QByteArray("fallback_current of outlet 1 of st1 is refused: -4");
    QTest::newRow("fallback output out of range")
        << tree + "outlet\\1\\fallback_output=9\n"
        << QByteArray("fallback_output of outlet 1 of st1 is refused: 9");
    // PhaseRotation is set so that the refusal can only come from the numbers, not from an unknown
    // rotation. The message shows the list without the blank of the file.
    QTest::newRow("connections 9, 9")
        << site + "[st1]\ntype=station\nparent=site\nPhaseRotation=RST\noutlet\\size=1\n"
                  "outlet\\1\\connections=9, 9\n"
        << QByteArray("the connections of outlet 1 of st1 are neither switch nor three phase "
                      "numbers: 9,9");
    QTest::newRow("communication time-out below the minimum")
        << "communication_timeout=5\n" + tree
        << QByteArray("communication_timeout 5 is below 15 seconds or no number");
    // With the connections 1,2,3 the tree is accepted without a PhaseRotation; two phases alone do
    // not settle it.
    QTest::newRow("rotation that cannot be derived")
        << site + "[st1]\ntype=station\nparent=site\noutlet\\size=1\n"
                  "outlet\\1\\connections=1,2\n"
        << QByteArray("the phase rotation of st1 is unknown");
    QTest::newRow("legacy group") << tree + "[q]\ntype=qmu\nparent=site\n"
                                  << QByteArray(
                                         "q is of the type qmu, which is no longer supported");
    // Read by the station other than written, or fallbacks that could exceed a fuse.
    QTest::newRow("negative rating")
        << site + "[sub2]\ntype=fuse\nrating=-5\nparent=site\n"
        << QByteArray("the rating of fuse sub2 is not a whole number: -5");
    // Numbers as the settings read theirs: digits only, the whole text.
    QTest::newRow("station rating +63")
        << QByteArray(tree).replace("rating=32\nparent=sub", "rating=+63\nparent=sub")
        << QByteArray("the rating of st1 is not a whole number of 0 or more: +63");
    // The blank after the equals sign is dropped in reading, as the message shows, so it is the
    // leading zero that is refused.
    QTest::newRow("fuse rating 063 after a blank")
        << site + "[sub2]\ntype=fuse\nrating= 063\nparent=site\n"
        << QByteArray("the rating of fuse sub2 is not a whole number: 063");
    // Quotes keep the blank, hence the two blanks in the message. The text to replace spans two
    // lines to hit st1 alone: sub has the same rating, but its next line is parent=site.
    QTest::newRow("station rating quoted with a blank")
        << QByteArray(tree).replace("rating=32\nparent=sub", "rating=\" 63\"\nparent=sub")
        << QByteArray("the rating of st1 is not a whole number of 0 or more:  63");
    // 40 A is a value an outlet may have, but st1 is rated at 32 A. The 99999 of the next row
    // already fails the check of the outlet's own range.
    QTest::newRow("fallback above the station's rating")
        << tree + "outlet\\1\\fallback_current=40\n"
        << QByteArray("fallback_current of outlet 1 of st1 is above the rating of st1: 40 A");
    QTest::newRow("fallback above any outlet's rating")
        << tree + "outlet\\1\\fallback_current=99999\n"
        << QByteArray("fallback_current of outlet 1 of st1 is refused: 99999");
    QTest::newRow("outlet count not a number")
        << QByteArray(tree).replace("outlet\\size=1", "outlet\\size=banana")
        << QByteArray("the outlet\\size of st1 is banana, not a whole number from 0 to 2");
    QTest::newRow("nine outlets, one listed")
        << QByteArray(tree).replace("outlet\\size=1", "outlet\\size=9")
        << QByteArray("the outlet\\size of st1 is 9, not a whole number from 0 to 2");
    QTest::newRow("priority not a number")
        << tree + "outlet\\1\\priority=banana\n"
        << QByteArray("the priority of outlet 1 of st1 is not a whole number from -9 to 9: banana");
    QTest::newRow("negative EMS fallback")
        << site + "ems=mqtt:ems\nemsfallback=-1\n"
        << QByteArray("the emsfallback of site is not a whole number of 0 or more: -1");
    // A second [sub] is refused rather than merged into the first, where its 63 would compete with
    // the rating of 32.
    QTest::newRow("section given twice") << tree + "[sub]\nrating=63\n"
                                         << QByteArray("the section [sub] is given twice");
    QTest::newRow("unknown phase rotation")
        << tree + "PhaseRotation=XYZ\n"
        << QByteArray("the PhaseRotation of st1 is no known rotation: XYZ");
    // Exactly the 32 A of both st1 and sub: reaching a rating is allowed, only exceeding it is
    // refused.
    QTest::newRow("fallbacks that fit") << tree + "outlet\\1\\fallback_current=32\n"
                                        << QByteArray();
    // The sum is made per phase. st1 draws 20 A on all three, st2 with 0,0,3 adds 13 A on L3 only:
    // 33 A there against 32 A, while L1 and L2 stay at 20 A.
    QTest::newRow("fallbacks above a fuse on one phase")
        << tree + "outlet\\1\\fallback_current=20\n"
                  "[st2]\ntype=station\nparent=sub\nPhaseRotation=RST\noutlet\\size=1\n"
                  "outlet\\1\\connections=\"0,0,3\"\noutlet\\1\\fallback_current=13\n"
        << QByteArray("the fallback currents below fuse sub sum to 33 A on L3, above its rating "
                      "of 32 A");
    // st2 becomes a copy of the station directly below site. sub carries only the 32 A of st1 and
    // is fine, but site gets 32 from the branch and 32 from st2, 64 against 63.
    QTest::newRow("fallbacks above a fuse through a branch")
        << tree + "outlet\\1\\fallback_current=32\n" +
               QByteArray(station).replace("st1", "st2").replace("sub", "site") +
               "outlet\\1\\fallback_current=32\n"
        << QByteArray("the fallback currents below fuse site sum to 64 A on L1, above its rating "
                      "of 63 A");
    // Guards the other direction: if a key used here were dropped from the accepted ones, this
    // valid file would be refused. It also has two outlets, the highest count allowed.
    QTest::newRow("every key the station takes")
        << "scheduler=equal2\ncommunication_timeout=30\n" + site +
               "ems=mqtt:ems\nemsfallback=10\nemsfilterwindow=5\npsk=k\n"
               "[sub]\ntype=aggregatedfuse\nrating=32\nparent=site\nmeter=modbus/2/1\n"
               "powerlimit=11000\n[st1]\ntype=station\nrating=32\nparent=sub\n"
               "PhaseRotation=RST\noutlet\\size=2\noutlet\\1\\connections=Switch\n"
               "outlet\\1\\fallback_current=6\noutlet\\1\\fallback_output=0\n"
               "outlet\\1\\priority=2\noutlet\\2\\connections=\"1,0,0\"\n"
        << QByteArray();
}

void TestKirnetController::uploadContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    // A valid tree that no row uploads, so both "kept" and "replaced" can be told from the file's
    // bytes.
    const QByteArray old = "[old]\ntype=fuse\nrating=1\nparent=old\n";
    QVERIFY(writeBytes(tree(), old));
    const QString file = m_work.filePath("multipart");
    QVERIFY(writeBytes(file, formOf("upload", "kirnet.ini", content)));
    const CurlAnswer answer =
        curl({"-b", m_session, "-H",
              QStringLiteral("Content-Type: multipart/form-data; boundary=") + formBoundary,
              "--data-binary", "@" + file, m_app->url("/api/kirnet/upload")});
    if (!reason.isEmpty()) {
        QCOMPARE(answer.status, 400);
        QCOMPARE(messageOf(answer), "Invalid settings file: " + reason);
        QCOMPARE(readBytes(tree()), old);
    } else {
        // Stored byte for byte: the check reads the settings but does not rewrite them.
        QCOMPARE(readBytes(tree()), content);
    }
    // Holds for both outcomes: a refused upload must not leave its temporary file either.
    QCOMPARE(QDir(m_root.path() + "/tmp").entryList({"tmpfile_*"}, QDir::Files), QStringList{});
}

// The text is what the station controller reports. It must be a JSON list, whose elements may be
// of any type; valid JSON of another kind fails just like text that is no JSON. The body is
// compared only for a 200.
void TestKirnetController::status_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not the controller") << "[]" << 200 << QByteArray(R"({"knstatus":[]})");
    QTest::newRow("values passed through")
        << R"([{"id":2,"a":1.5},"x",null,true,[1]])" << 200
        << QByteArray(R"({"knstatus":[{"id":2,"a":1.5},"x",null,true,[1]]})");
    QTest::newRow("not a list") << R"({"id":2})" << 500 << QByteArray();
    QTest::newRow("not JSON") << "nodes" << 500 << QByteArray();
}

void TestKirnetController::status()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QVERIFY(succeeded(m_stationCore->control().SetProperty(
        WebBusPaths::DiagnosticManager, SimDiagnostic, "KnStatus", QDBusVariant(text))));
    const CurlAnswer answer = get("/api/kirnet/status");
    QCOMPARE(answer.status, status);
    if (status == 200)
        QCOMPARE(answer.body, body);
}

// Each of the first three rows breaks exactly one condition, so its answer belongs to that
// condition alone. In the last two the flags permit the reset and the station controller decides.
void TestKirnetController::resetFailState_data()
{
    QTest::addColumn<bool>("controller");
    QTest::addColumn<bool>("mil");
    QTest::addColumn<bool>("permanent");
    QTest::addColumn<QString>("refusal"); // the stand-in's error message, empty for none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no load balancing")
        << false << true << false << "" << 405 << QByteArray("Not running KIRNET");
    QTest::newRow("no MIL") << true << false << false << "" << 405
                            << QByteArray("Not running KIRNET with MIL");
    QTest::newRow("permanently locked")
        << true << true << true << "" << 429
        << QByteArray("Permanently locked. Lockout must be resolved by ORVEX.");
    QTest::newRow("refused") << true << true << false << "Reset not allowed before 4 h" << 500
                             << QByteArray("Reset not allowed before 4 h");
    QTest::newRow("reset") << true << true << false << "" << 200 << QByteArray("Reset OK");
}

void TestKirnetController::resetFailState()
{
    QFETCH(bool, controller);
    QFETCH(bool, mil);
    QFETCH(bool, permanent);
    QFETCH(QString, refusal);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    setFlags(controller, mil, permanent);
    auto& control = m_stationCore->control();
    if (!refusal.isEmpty())
        QVERIFY(succeeded(
            control.SetAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet, "G100ResetFailure",
                              "com.halvern.stationcore.Error.NotPermitted", refusal, {}, 0)));
    // Waits until the call list is empty, directly before the request, so that the list read below
    // holds only what the endpoint caused.
    control.ClearCalls().waitForFinished();
    const CurlAnswer answer = post("/api/kirnet/mil/resetfailstate");
    // Cleared before the comparisons: a failing QCOMPARE leaves the function at once, and the
    // scripted refusal would then stay for the following tests.
    control.ClearAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet, "G100ResetFailure")
        .waitForFinished();
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    // These answers are bare text, sent without a content type.
    QVERIFY(!answer.headers.contains("content-type"));
    const QStringList calls = control.Calls().value();
    const bool resetAsked = calls.contains("com.orvex.vantrel.kirnet.G100ResetFailure()");
    // A request refused by the flags must not reach the station controller at all: for 405 and 429
    // no reset call may be listed, for 200 and 500 it must be.
    QCOMPARE(resetAsked, status == 200 || status == 500);
}

void TestKirnetController::permanentLock()
{
    // An OEM level endpoint: a USER session is refused, the work is shown on a server of its
    // own without the level check.
    QCOMPARE(post("/api/kirnet/mil/resetpermanentlock").status, 403);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<KirnetController>(m_app->components().interfaces,
                                                             m_app->components().config));
    TestServer server(router);
    QVERIFY(server.start());
    // Hides the member post() on purpose: it goes to the second server and sends no session.
    const auto post = [&](const char* path) {
        return curl({"-X", "POST", server.url(QString::fromLatin1(path))});
    };
    auto& control = m_stationCore->control();
    // With all three flags off the reset still succeeds, so this endpoint, unlike resetfailstate,
    // is not bound to them.
    setFlags(false, false, false);
    QCOMPARE(post("/api/kirnet/mil/resetpermanentlock").body, QByteArray("Reset OK"));
    QVERIFY(succeeded(control.SetAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet,
                                        "G100ResetPermanentLock",
                                        "org.freedesktop.DBus.Error.Failed", "no", {}, 0)));
    const CurlAnswer refused = post("/api/kirnet/mil/resetpermanentlock");
    control.ClearAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet, "G100ResetPermanentLock")
        .waitForFinished();
    QCOMPARE(refused.status, 500);
    // The station controller's own text, "no", is not passed on here, whereas resetfailstate
    // returns the refusal text as it came.
    QCOMPARE(refused.body, QByteArray("failed to reset permanent lock"));
}

void TestKirnetController::milStatusAndHistory()
{
    setFlags(true, true, false);
    QVERIFY(succeeded(m_stationCore->control().SetProperty(
        WebBusPaths::Kirnet, WebBusInterfaces::Kirnet, "MilCanReset", QDBusVariant(true))));
    // Compared as objects, so the order of the keys in the answer does not matter.
    QCOMPARE(
        QJsonDocument::fromJson(get("/api/kirnet/mil/status").body).object(),
        (QJsonObject{
            {"usesMil", true}, {"isLocked", false}, {"isPermaLocked", false}, {"canReset", true}}));
    auto& control = m_stationCore->control();
    QVERIFY(succeeded(
        control.SetProperty(WebBusPaths::Kirnet, SimKirnet, "TimeUntilReset", QDBusVariant(90))));
    QCOMPARE(get("/api/kirnet/mil/resettimer").body, QByteArray(R"({"timeleft":90})"));
    // The empty lists rely on no earlier test having set Breaches or Locks; both are filled only
    // below.
    QCOMPARE(get("/api/kirnet/mil/breaches").body, QByteArray("[]"));
    QCOMPARE(get("/api/kirnet/mil/locks").body, QByteArray("[]"));
    QVERIFY(succeeded(control.SetProperty(
        WebBusPaths::Kirnet, SimKirnet, "Breaches",
        QDBusVariant(QStringLiteral("endTime=1766130000,duration=42;duration=7")))));
    QVERIFY(succeeded(control.SetProperty(
        WebBusPaths::Kirnet, SimKirnet, "Locks",
        QDBusVariant(QStringLiteral("breachtime=1766130000,resolvetime=0,status=1,cause=G100")))));
    // Semicolons part the entries and commas their fields. The second entry has no endTime and
    // gets an empty string instead of being dropped. The end time is sent as a string, the
    // duration as a number.
    QCOMPARE(get("/api/kirnet/mil/breaches").body,
             QByteArray(R"([{"endtime":"1766130000","duration":42},{"endtime":"","duration":7}])"));
    // Unlike the duration of a breach, every field of a lock is sent as a string, including the
    // status.
    QCOMPARE(get("/api/kirnet/mil/locks").body,
             QByteArray(R"([{"timeadded":"1766130000","timecleared":"0","status":"1",)"
                        R"("cause":"G100"}])"));

    // A property read that is not answered is the limiter endpoints' own text, naming the peer.
    QVERIFY(succeeded(control.SetHung(true)));
    const CurlAnswer hung = get("/api/kirnet/mil/status");
    QVERIFY(succeeded(control.SetHung(false)));
    QCOMPARE(hung.status, 503);
    QCOMPARE(hung.body, QByteArray("No answer from Vantrel"));
}

// Calls the wrappers directly, without HTTP, to show how each reports a refusal: one throws the
// station controller's text, the other returns false.
void TestKirnetController::wrapperEdgeCases()
{
    auto kirnet = m_app->components().interfaces->getKirnetIf();
    auto& control = m_stationCore->control();
    QVERIFY(succeeded(control.SetAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet,
                                        "G100ResetFailure", "org.freedesktop.DBus.Error.Failed",
                                        "Wait 3:59:00", {}, 0)));
    QVERIFY(succeeded(control.SetAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet,
                                        "G100ResetPermanentLock",
                                        "org.freedesktop.DBus.Error.Failed", "no", {}, 0)));
    // Starts after the answers are scripted and covers both refused calls. Neither may write a log
    // line, since the caller already learns of the refusal.
    LogCapture log;
    try {
        kirnet->g100ResetFailure();
        // Reached only if the call did not throw; without it a silently ignored refusal would
        // pass.
        QFAIL("a refused reset returned");
    } catch (const KirnetException& error) {
        QCOMPARE(std::string(error.what()), std::string("Wait 3:59:00"));
    }
    QCOMPARE(kirnet->g100ResetPermanentLock(), false);
    QVERIFY(log.lines().isEmpty());
    for (const char* member : {"G100ResetFailure", "G100ResetPermanentLock"})
        control.ClearAnswer(WebBusPaths::Kirnet, WebBusInterfaces::Kirnet, member)
            .waitForFinished();

    // The load-balancing firmware store of the stand-in answers; the session manager too.
    auto& interfaces = *m_app->components().interfaces;
    QCOMPARE(interfaces.getKnFirmwareManagerIf()->addFirmware("/mnt/data/sw/kn.bin"), 8);
    QCOMPARE(interfaces.getKnFirmwareManagerIf()->removeFirmware(4), true);
    QVERIFY(
        succeeded(control.SetProperty(StationCorePaths::SessionManager, "org.vantrel.sim.Session",
                                      "Mac1", QDBusVariant(QStringLiteral("00:11:22:33:44:55")))));
    // The number in the property name is the argument: Mac1 is what getMac(1) returns.
    QCOMPARE(interfaces.getSessionManagerIf()->getMac(1), std::string("00:11:22:33:44:55"));
}

void TestKirnetController::tagListConversion()
{
    // A connection of its own for the provider. The wrapper uses systemBus(), so its calls really
    // cross the bus and the list arrives marshalled, as from another process.
    QDBusConnection peer =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("tokens"));
    QVERIFY(peer.registerService(QStringLiteral("org.vantrel.test.tokens")));
    FakeTokens tokens;
    // The slots are not marked scriptable, so ExportAllSlots is needed to make them callable.
    // Their interface name comes from the Q_CLASSINFO of the class.
    QVERIFY(
        peer.registerObject(QStringLiteral("/tokens"), &tokens, QDBusConnection::ExportAllSlots));
    TokenDatabaseManagerIf wrapper(QStringLiteral("org.vantrel.test.tokens"),
                                   QStringLiteral("/tokens"), QDBusConnection::systemBus());
    // The provider lives in this thread and answers through its event loop. A blocking call made
    // from here would keep it from answering, so the wrapper is called off the main thread.
    const auto listed = [&] {
        QStringList entries;
        runOffMain([&] {
            // at() throws for a missing key, so this also checks that the wrapper fills in evseid
            // where the provider sent none.
            for (const auto& entry : wrapper.getTags())
                entries << QString::fromStdString(entry.at("uid") + ":" + entry.at("evseid"));
            return QVariant();
        });
        return entries;
    };
    QCOMPARE(listed(), QStringList{});
    tokens.tags = {QVariant::fromValue(QDBusVariant(QVariantMap{{"uid", "B2"}, {"evseid", -1}})),
                   QVariant::fromValue(QDBusVariant(QVariantMap{{"uid", "A1"}})),
                   QVariant::fromValue(QDBusVariant(QVariantMap{{"uid", "C3"}, {"evseid", "x"}}))};
    // The provider's order is kept, not sorted. -1 passes through, while a missing evseid and the
    // text "x" both become 0.
    QCOMPARE(listed(), (QStringList{"B2:-1", "A1:0", "C3:0"}));
    // Gives up the connection's name; the connection itself closes when peer, the last reference,
    // goes out of scope.
    QDBusConnection::disconnectFromBus(QStringLiteral("tokens"));
}

QTEST_GUILESS_MAIN(TestKirnetController)
#include "tst_kirnetcontroller.moc"
