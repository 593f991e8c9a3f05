// Bad bodies on the endpoints that Vantrel and Portvane stand behind, with the real programs:
// Kestrand over HTTPS beside Vantrel and Portvane on the control-unit simulator, all started once
// for the whole table. Each row gets its endpoint's error, leaves every file below the root as
// it was (or changes only the one file the endpoint owns), and Kestrand sends the daemons no
// call beyond the reads.

#include "busnames.h"
#include "childguard.h"
#include "kestrandrun.h"
#include "loginsupport.h"
#include "stationrun.h"
#include "webapptestsupport.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Set once in main. While false, no factory login is made and refused() skips the rows that carry
// the oem flag, so the rest of the table still runs.
bool g_namespace = false;
const TestUser User{"admin", "vantrel-web"};
const TestUser Factory{"factory", "Factory-pass1", true};

// The method calls Kestrand makes on the bus, as dbus-monitor prints their first lines.
class SentCalls {
public:
    // Starts dbus-monitor with a match on method calls from this one sender, and returns only once
    // the monitor shows it is attached. A caller that went on sooner could send calls the monitor
    // never prints, and an empty list would then prove nothing.
    bool start(const QString& address, const QString& sender)
    {
        ChildGuard::guard(m_process);
        m_process.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--address"), address,
                         QStringLiteral("type='method_call',sender='%1'").arg(sender)});
        if (!m_process.waitForStarted())
            return false;
        QDeadlineTimer deadline(5000);
        QByteArray seen;
        // Either text shows that the monitor has its connection to the bus. What is read here
        // stays in the local buffer and never reaches m_pending, so takeUntil() does not see this
        // greeting.
        while (!deadline.hasExpired() && !seen.contains("NameAcquired") &&
               !seen.contains("member=BecomeMonitor")) {
            m_process.waitForReadyRead(100);
            seen += m_process.readAllStandardOutput();
        }
        return !deadline.hasExpired();
    }
    ~SentCalls()
    {
        // dbus-monitor runs until it is stopped. Waiting after the kill reaps it before m_process
        // is destroyed, as QProcess warns when it is destroyed while still running.
        m_process.kill();
        m_process.waitForFinished();
    }
    // "interface.member" of every call since the last take, up to the first one of this member,
    // which is left out; reads of properties and calls to the bus itself are left out too.
    QStringList takeUntil(const QString& member)
    {
        // Matches the header line of a call alone: the argument lines below it are indented and
        // fail the anchor. From "method call ... interface=a.b; member=setX" it captures "a.b" and
        // "setX", which are joined to "a.b.setX" further down.
        static const QRegularExpression header(
            QStringLiteral("^method call .* interface=([^;]*); member=(\\S+)"));
        QStringList taken;
        // One limit for the whole take, not for each read, so a steady flow of other calls cannot
        // keep the loop going.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            m_pending += m_process.readAllStandardOutput();
            qsizetype end;
            // Only whole lines are judged. A read may end in the middle of a line, and that tail
            // stays in m_pending until the next read completes it.
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(end));
                // The line is dropped before it is looked at, so returning at the marker leaves
                // exactly the lines after the marker for the next take.
                m_pending.remove(0, end + 1);
                const auto match = header.match(line);
                if (!match.hasMatch())
                    continue;
                const QString interface = match.captured(1);
                const QString name = match.captured(2);
                // The marker is compared by member alone, whatever its interface, so a call under
                // test must not share its name.
                if (name == member)
                    return taken;
                // Get and GetAll both start with "Get" and are passed over; a Set on the same
                // interface is a change and is kept, as "org.freedesktop.DBus.Properties.Set".
                if (interface == QLatin1String("org.freedesktop.DBus") ||
                    (interface == QLatin1String("org.freedesktop.DBus.Properties") &&
                     name.startsWith(QLatin1String("Get"))))
                    continue;
                taken << interface + QLatin1Char('.') + name;
            }
            m_process.waitForReadyRead(50);
        }
        // On timeout the calls gathered so far come back with this extra entry. The list then
        // differs from the expected one, even from an empty one, and the failure message says
        // which marker was missing.
        return taken << QStringLiteral("<no %1 seen>").arg(member);
    }

private:
    QProcess m_process;
    // Output not judged yet: the start of an unfinished line, or lines that came after the last
    // marker.
    QByteArray m_pending;
};
} // namespace

// Qt Test runs the slots in the order declared, so the whole table goes first and
// chargingProfilesNotJson() follows on the same running programs. A row that changed their state
// would be felt by the rows after it.
class TestWebBadInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test pairs this with refused() by the "_data" suffix and calls refused() once for each
    // row added here.
    void refused_data();
    void refused();
    void chargingProfilesNotJson();

private:
    QString _host(bool oem) const
    {
        return oem ? QString::fromStdString(ConfigPort::stationAddress)
                   : QStringLiteral("127.0.0.1");
    }
    // The path goes in with the last arg(), so a percent sign followed by a digit in it would not
    // be taken for a place marker. It must start with a slash, as the pattern puts none after the
    // port.
    QString _url(const QString& path, bool oem) const
    {
        return QStringLiteral("https://%1:%2%3")
            .arg(_host(oem))
            .arg(m_kestrand.httpsPort())
            .arg(path);
    }
    // For the config port curl is bound to the client address, so the connection comes from there
    // and not from whichever address the system would pick. Ordinary requests need no extra
    // arguments.
    QStringList _route(bool oem) const
    {
        return oem ? QStringList{"--interface", QString::fromStdString(ConfigPort::clientAddress)}
                   : QStringList{};
    }
    // Gives back the session cookie as "name=value", ready for curl's -b, or an empty string if
    // the answer set no cookie.
    QString _login(const TestUser& user, bool oem);
    // Every file below the root with its size and time of change, but the database and the
    // simulator's serial line, which change on their own.
    QMap<QString, QString> _tree() const;

    // Declared first and so destroyed last: the monitor and the Kestrand runner, declared below,
    // are gone before the station they use.
    StationRun m_station;
    // Holds the request bodies and the login file. They are kept out of the station's root so that
    // they do not count in _tree().
    QTemporaryDir m_work;
    KestrandRun m_kestrand;
    SentCalls m_sent;
    QString m_userSession;
    // Stays empty without the network namespace; the rows that would use it are skipped then.
    QString m_oemSession;
};

// The order matters: seed files before the programs start, the users file before Kestrand starts,
// Kestrand on the bus before the monitor can be told whom to watch, and the monitor before the
// first request.
void TestWebBadInput::initTestCase()
{
    QString error;
    QVERIFY2(m_station.prepare({}, &error), qPrintable(error));
    const QString etc = m_station.etc();
    QVERIFY(QDir().mkpath(m_station.root() + QStringLiteral("/mnt/data/sw")));
    QVERIFY(QDir().mkpath(m_station.root() + QStringLiteral("/tmp")));
    // One real code, "abc", with one real profile, "Home". The profile rows send names close to
    // these, so a check that is too loose would find something to open or apply.
    QVERIFY(writeBytes(etc + QStringLiteral("/templates/abc/metadata.json"),
                       R"({"company":"Site","profiles":[{"name":"Home","file":"home.ini"}]})"));
    QVERIFY(writeBytes(etc + QStringLiteral("/templates/abc/home.ini"), "[General]\n"));
    // The write-only rows aim at this existing Password key, so a request let through by mistake
    // would change the file and show up in the comparison.
    QVERIFY(writeBytes(etc + QStringLiteral("/writeonly.ini"), "[Backend]\nPassword=secret\n"));
    QVERIFY(writeBytes(etc + QStringLiteral("/profiles.json"), "[]"));

    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));

    QVERIFY(writeUsersFile(etc + QStringLiteral("/zadevivezava.auth"), {User, Factory}));
    // Listening on all addresses lets the same Kestrand answer on loopback for the user rows and
    // on the station address for the oem rows.
    QVERIFY2(m_kestrand.start(m_station.root(), QStringLiteral("0.0.0.0"), &error),
             qPrintable(error));
    QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
    // The owner of the name is asked for next, and there is none until Kestrand has registered.
    QTRY_VERIFY(bus->isServiceRegistered(BusNames::WebBackend));
    QVERIFY(
        m_sent.start(m_station.bus().address(), bus->serviceOwner(BusNames::WebBackend).value()));

    // The monitor is listening already, so a call other than a read sent during login would turn
    // up in the first row's list.
    m_userSession = _login(User, false);
    QVERIFY(!m_userSession.isEmpty());
    // The factory user logs in through the config port, whose addresses exist here only inside the
    // namespace.
    if (g_namespace) {
        m_oemSession = _login(Factory, true);
        QVERIFY(!m_oemSession.isEmpty());
    }

    // The bodies the rows send by name.
    const QByteArray big = "{\"a\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}";
    // The settings as they stand once the programs have started. Using them as the content of the
    // upload bodies leaves the file name, or the section line added at the end, as the one thing
    // wrong.
    const QByteArray settings = readBytes(etc + QStringLiteral("/vantrel.ini"));
    // Each body is wrong in one chosen way. big.json is valid JSON of 2097160 bytes (2097152
    // letters and 8 around them), so only its size can be refused; deep.json has 30000 brackets
    // opened and closed again, so only its depth can. The "nopart" bodies carry their content
    // under a part name the endpoint does not look for. config-nul gives its length, 10, because a
    // plain C string would end at the NUL.
    const QList<QPair<const char*, QByteArray>> files{
        {"big.json", big},
        {"deep.json", QByteArray(30000, '[') + QByteArray(30000, ']')},
        {"config-nopart", formOf("file", "vantrel.ini", settings)},
        {"config-big", formOf("upload", "vantrel.ini", QByteArray(70000, '#'))},
        {"config-traversal", formOf("upload", "../../etc/x", settings)},
        {"config-absolute", formOf("upload", "/etc/x", settings)},
        {"config-broken-section", formOf("upload", "vantrel.ini", settings + "[ocpp\n")},
        {"config-nul", formOf("upload", QByteArray("x\0/../../y", 10), settings)},
        {"tags-nopart", formOf("upload", "tags.txt", "0xAB12\n")},
        {"tags-big", formOf("tagfile", "tags.txt", QByteArray(70000, '1'))},
        {"tags-garbage", formOf("tagfile", "../../etc/x",
                                QByteArray("\x7f\x45LF\0\x01\xff\n foo, 1\nVID:12\n0\n", 30))},
        {"tags-nul", formOf("tagfile", QByteArray("a\0b", 3), "zz\n")},
        {"kirnet-nopart", formOf("tree", "kirnet.ini", "[General]\n")},
        {"kirnet-big", formOf("upload", "kirnet.ini", QByteArray(600 * 1024, '#'))},
        {"kirnet-broken-section", formOf("upload", "kirnet.ini", "[General\nfuse=32\n")},
        {"kirnet-traversal",
         formOf("upload", "../../../etc/x", "[site]\ntype=fuse\nrating=32\nparent=site\n")},
    };
    // curl reads the bodies from files, since a command-line argument can hold neither a NUL byte
    // nor, on Linux, 2 MiB.
    for (const auto& [name, bytes] : files)
        QVERIFY(writeBytes(m_work.filePath(QString::fromLatin1(name)), bytes));
}

void TestWebBadInput::cleanupTestCase()
{
    m_station.stopPrograms();
}

QString TestWebBadInput::_login(const TestUser& user, bool oem)
{
    const QString file = m_work.filePath(QStringLiteral("login.json"));
    // The JSON is joined by hand without escaping, so the names and passwords of the test users
    // must contain no quotes or backslashes.
    writeBytes(file, QByteArray("{\"username\":\"") + user.name + "\",\"password\":\"" +
                         user.password + "\"}");
    // Keeps the part of the cookie before the first semicolon: "sid=abc; Path=/; Secure" gives
    // "sid=abc". A refused login without a cookie gives an empty string, which initTestCase()
    // checks for.
    return curl(_route(oem) + QStringList{"--data-binary", "@" + file,
                                          _url(QStringLiteral("/api/status/login"), oem)})
        .headers.value(QStringLiteral("set-cookie"))
        .section(QLatin1Char(';'), 0, 0);
}

QMap<QString, QString> TestWebBadInput::_tree() const
{
    // Taken before and after each request. A prefix added to this list hides changes below it from
    // the whole table.
    return fileTree(m_station.root(),
                    {QStringLiteral("/mnt/data/etc/db/"), QStringLiteral("/dev/")});
}

void TestWebBadInput::refused_data()
{
    using namespace BadBody;
    // The arguments of row() are the name, path, body, expected status and a text the answer must
    // contain, then optionally the calls expected on the bus, the files allowed to change and the
    // oem flag. "message=" as the text asks for an error message but leaves its wording open.
    addColumns();
    // "@F:" stands for the work directory and is filled in by refused().
    const QStringList big = json("@F:big.json");
    const QString settings = QStringLiteral("/mnt/data/etc/vantrel.ini");

    row("update, malformed", "/api/config/update", json(R"({"General":)"), 400,
        "message=unterminated");
    row("update, number for text", "/api/config/update", json(R"({"General":{"x":1}})"), 400,
        "message=");
    row("update, section not an object", "/api/config/update", json(R"({"General":"x"})"), 400,
        "message=");
    row("update, null", "/api/config/update", json("null"), 400, "message=");
    // The JSON escape becomes a real line break. Written to the settings file as it is, the value
    // would end at "1" and the rest would open a section Other with y=2.
    row("update, line break in value", "/api/config/update",
        json(R"({"General":{"x":"1\n[Other]\ny=2"}})"), 400, "Invalid value for x");
    // As a section line this would read "[Gen]eral]", closing the name after "Gen".
    row("update, bracket in section", "/api/config/update", json(R"({"Gen]eral":{"x":"1"}})"), 400,
        "Invalid section name");
    // Stored as "x=y=1" this would read back as key x with the value "y=1".
    row("update, equals sign in key", "/api/config/update", json(R"({"General":{"x=y":"1"}})"), 400,
        "Invalid key in the section General");
    row("update, list", "/api/config/update", json("[]"), 400, "message=");
    row("update, nested deep", "/api/config/update", json("@F:deep.json"), 400, "message=");
    row("update, oversized", "/api/config/update", big, 413, "Request body is too large");
    row("upload settings, no part", "/api/config/upload", form("config-nopart"), 400,
        "upload is null");
    // Uploads over their limit are answered 400 by name, while the oversized JSON bodies get 413.
    row("upload settings, oversized", "/api/config/upload", form("config-big"), 400,
        "File is too large");
    // Vantrel does not start on a settings file its reader refuses.
    row("upload settings, broken section line", "/api/config/upload", form("config-broken-section"),
        400, "Invalid settings file");
    // The settings inside are good, so the upload succeeds. The file name sent with it must play
    // no part in where it is stored: vantrel.ini alone may change, and refused() also checks that
    // /etc/x has not appeared.
    row("upload settings, traversal", "/api/config/upload", form("config-traversal"), 200,
        R"({"status":"OK"})", {}, {settings});
    row("upload settings, absolute name", "/api/config/upload", form("config-absolute"), 200,
        R"({"status":"OK"})", {}, {settings});
    row("upload settings, NUL in name", "/api/config/upload", form("config-nul"), 200,
        R"({"status":"OK"})", {}, {settings});
    row("profiles, traversal", "/api/config/getcfgprofiles", json(R"({"code":"../abc/../.."})"),
        200, R"("status":"InvalidCode")");
    row("profiles, absolute", "/api/config/getcfgprofiles", json(R"({"code":"/etc"})"), 200,
        R"("status":"InvalidCode")");
    // Cut at the NUL, as a C string would be, this names the metadata file that really exists.
    row("profiles, NUL in code", "/api/config/getcfgprofiles",
        json(R"({"code":"abc/metadata.json\u0000"})"), 200, R"("status":"InvalidCode")");
    // Well-formed requests that lack something or name something unknown get 200 with a status in
    // the body on the profile endpoints; a value of the wrong type, as in the next row, gets 400.
    row("profiles, no code", "/api/config/getcfgprofiles", json("{}"), 200,
        R"("status":"NoCfgCode")");
    row("profiles, number for text", "/api/config/getcfgprofiles", json(R"({"code":5})"), 400,
        "message=");
    row("profiles, no body", "/api/config/getcfgprofiles", json(""), 400,
        "Missing valid body parameter 'requestData'");
    row("apply profile, traversal", "/api/config/applycfgprofile",
        json(R"({"code":"abc/../../../..","profile":"Home"})"), 200, R"("status":"InvalidCode")");
    // Cut at the NUL this would be the valid code "abc", and with the valid profile "Home" it
    // would be applied.
    row("apply profile, NUL in code", "/api/config/applycfgprofile",
        json(R"({"code":"abc\u0000","profile":"Home"})"), 200, R"("status":"InvalidCode")");
    row("apply profile, no profile", "/api/config/applycfgprofile", json(R"({"code":"abc"})"), 200,
        R"("status":"NoCfgCodeOrProfile")");
    // Differs from the seeded "Home" only in case, so the names must be compared exactly.
    row("apply profile, unknown profile", "/api/config/applycfgprofile",
        json(R"({"code":"abc","profile":"home"})"), 200, R"("status":"InvalidProfileName")");
    row("apply profile, malformed", "/api/config/applycfgprofile", json(R"({"code":)"), 400,
        "message=");
    row("write-only, malformed", "/api/config/updatewriteonly", json("{"), 400, "message=");
    row("write-only, null", "/api/config/updatewriteonly", json("null"), 200,
        R"("status":"InvalidJSONPayload")");
    // The first section alone would be a valid change of the password. The null beside it must
    // refuse the request as a whole, with nothing written for the good half.
    row("write-only, null section", "/api/config/updatewriteonly",
        json(R"({"Backend":{"Password":{"changeValue":true,"value":"x"}},"Other":null})"), 200,
        R"("status":"InvalidJSONPayload")");
    row("write-only, text for flag", "/api/config/updatewriteonly",
        json(R"({"Backend":{"Password":{"changeValue":"yes","value":"x"}}})"), 400, "message=");
    row("write-only, key not an object", "/api/config/updatewriteonly",
        json(R"({"Backend":{"Password":"x"}})"), 400, "message=");
    row("write-only, number for value", "/api/config/updatewriteonly",
        json(R"({"Backend":{"Password":{"changeValue":true,"value":5}}})"), 400, "message=");
    // Written out unchecked, this value would add a second line, User=root, to the section.
    row("write-only, line break in value", "/api/config/updatewriteonly",
        json(R"({"Backend":{"Password":{"changeValue":true,"value":"x\nUser=root"}}})"), 400,
        R"({"status":"InvalidJSONPayload"})");
    row("write-only, list", "/api/config/updatewriteonly", json("[]"), 400, "message=");
    row("write-only, nested deep", "/api/config/updatewriteonly", json("@F:deep.json"), 400,
        "message=");
    row("write-only, oversized", "/api/config/updatewriteonly", big, 413,
        "Request body is too large");
    row("charging profiles, oversized", "/api/config/setChargingProfiles", json("@F:big.json"), 413,
        "Request body is too large");
    row("user limits, malformed", "/api/config/userLimits", json(R"({"outlet1":{)"), 400,
        "message=");
    row("user limits, number for object", "/api/config/userLimits", json(R"({"outlet1":5})"), 400,
        "message=");
    row("user limits, no body", "/api/config/userLimits", json(""), 400,
        "Missing valid body parameter 'requestData'");
    // Refused, naming the value, rather than passed over.
    row("user limits, letters", "/api/config/userLimits", json(R"({"outlet1":{"min":"abc"}})"), 400,
        R"("reason":"outlet1 min is refused: invalid value of outlet/1/UserMinAssignment")");
    // 1e400 is above the largest double, about 1.8e308, while 1e300 still fits in one. The answer
    // names outlet1, the first of the two.
    row("user limits, beyond range", "/api/config/userLimits",
        json(R"({"outlet1":{"max":"1e400"},"outlet2":{"min":1e300}})"), 400,
        R"("reason":"outlet1 max is refused: invalid value of outlet/1/UserMaxAssignment")");
    row("user limits, negative", "/api/config/userLimits", json(R"({"outlet2":{"max":-1}})"), 400,
        R"("status":"FailedToSetUserLimits")");
    // No limits at all is a valid request that does nothing: no call and no changed file.
    row("user limits, nothing given", "/api/config/userLimits", json("{}"), 200,
        R"("status":"OK")");
    row("user limits, nested deep", "/api/config/userLimits", json("@F:deep.json"), 400,
        "message=");
    row("user limits, oversized", "/api/config/userLimits", big, 413, "Request body is too large");

    row("add tag, malformed", "/api/tags/addtag", json(R"({"tag":)"), 400, "message=");
    row("add tag, number for text", "/api/tags/addtag", json(R"({"tag":5})"), 400, "message=");
    row("add tag, no tag", "/api/tags/addtag", json("{}"), 200, R"({"status":"FAILED"})");
    row("add tag, null", "/api/tags/addtag", json("null"), 200, R"({"status":"FAILED"})");
    row("add tag, not hexadecimal", "/api/tags/addtag", json(R"({"tag":"12AB"})"), 400,
        R"({"status":"token.invalid.unknown"})");
    row("add tag, zero", "/api/tags/addtag", json(R"({"tag":"0"})"), 400,
        R"({"status":"rfid.integer.invalid.novalue"})");
    // The largest 64-bit value is 18446744073709551615 and this number is greater. It must be
    // refused and not wrapped or clamped into some other tag.
    row("add tag, beyond 64 bits", "/api/tags/addtag", json(R"({"tag":"99999999999999999999999"})"),
        400, R"({"status":"token.invalid.unknown"})");
    row("add tag, empty", "/api/tags/addtag", json(R"({"tag":""})"), 400,
        R"({"status":"token.invalid.unknown"})");
    row("add tag, bare 0x", "/api/tags/addtag", json(R"({"tag":"0x"})"), 400,
        R"({"status":"rfid.hexadecimal.invalid.format"})");
    row("add tag, short vehicle id", "/api/tags/addtag", json(R"({"tag":"VID:0123"})"), 400,
        R"({"status":"vid.invalid.length"})");
    // The tag itself is good; the outlet of the wrong type must keep it from being added.
    row("add tag, outlet not a number", "/api/tags/addtag",
        json(R"({"tag":"0xAB12","evseid":true})"), 200, R"({"status":"FAILED"})");
    row("add tag, list", "/api/tags/addtag", json("[]"), 400, "message=");
    row("add tag, nested deep", "/api/tags/addtag", json("@F:deep.json"), 400, "message=");
    row("add tag, oversized", "/api/tags/addtag", big, 413, "Request body is too large");
    row("remove tag, malformed", "/api/tags/removetag", json("{"), 400, "message=");
    row("remove tag, no tag", "/api/tags/removetag", json("{}"), 400, "message=");
    row("remove tag, number for text", "/api/tags/removetag", json(R"({"tag":7})"), 400,
        "message=");
    row("remove tag, oversized", "/api/tags/removetag", big, 413, "Request body is too large");
    row("add programming tag, no tag", "/api/tags/addprogtag", json("{}"), 400, "message=");
    row("add programming tag, not a tag", "/api/tags/addprogtag", json(R"({"tag":"zz"})"), 400,
        R"({"status":"FAILED"})");
    row("add programming tag, malformed", "/api/tags/addprogtag", json("[1,"), 400, "message=");
    // Unlike adding, which answers 400 with FAILED for the same text, removing answers 200 with
    // the reason as its status.
    row("remove programming tag, not a tag", "/api/tags/removeprogtag", json(R"({"tag":"zz"})"),
        200, R"({"status":"token.invalid.unknown"})");
    row("remove programming tag, no tag", "/api/tags/removeprogtag", json("{}"), 400, "message=");
    row("upload tags, no part", "/api/tags/upload", form("tags-nopart"), 400, "tagfile is null");
    row("upload tags, oversized", "/api/tags/upload", form("tags-big"), 400, "File is too large");
    // No line of them is a tag: refused whole, the lines named.
    row("upload tags, not a tag file", "/api/tags/upload", form("tags-garbage"), 400,
        R"("taken":0,"refused":["line 1: )");
    // The refusal is for the one line "zz", not for the file name; the text given here is the
    // complete answer.
    row("upload tags, NUL in name", "/api/tags/upload", form("tags-nul"), 400,
        "{\"status\":\"FAILED\",\"taken\":0,\"refused\":[\"line 1: zz (token.invalid.unknown)\"]}");

    const QString tree = QStringLiteral("/mnt/data/etc/kirnet.ini");
    row("upload tree, no part", "/api/kirnet/upload", form("kirnet-nopart"), 400, "upload is null");
    row("upload tree, oversized", "/api/kirnet/upload", form("kirnet-big"), 400,
        "File is too large");
    row("upload tree, broken section line", "/api/kirnet/upload", form("kirnet-broken-section"),
        400, "Invalid settings file");
    // The file is replaced either way; without the group it keeps its mode.
    row("upload tree, traversal", "/api/kirnet/upload", form("kirnet-traversal"), 200,
        R"({"status":"OK"})", {}, {tree});

    // The value has to be the text "0" or "1"; the number 1, two rows down, is refused as the
    // wrong type.
    row("logging, not 0 or 1", "/api/diagnostics/setpersistentlogging",
        json(R"({"persistentlogging":"2"})"), 400, R"("Invalid value, expected '0' or '1'.")");
    row("logging, missing", "/api/diagnostics/setpersistentlogging", json("{}"), 400,
        R"("Invalid value, expected '0' or '1'.")");
    row("logging, number for text", "/api/diagnostics/setpersistentlogging",
        json(R"({"persistentlogging":1})"), 400, "message=");
    row("logging, malformed", "/api/diagnostics/setpersistentlogging", json("{"), 400, "message=");
    row("logging, oversized", "/api/diagnostics/setpersistentlogging", big, 413,
        "Request body is too large");
    // The empty list of calls matters here: no self-test may be asked for on the bus when the port
    // is not valid.
    row("residual-current test, port 3", "/api/diagnostics/ocu_rcd_execute_selftest",
        json(R"({"port":3})"), 200, R"("reason":"InvalidPort")");
    row("residual-current test, no port", "/api/diagnostics/ocu_rcd_execute_selftest", json("{}"),
        200, R"("reason":"InvalidPort")");
    // 4294967297 is 2^32 + 1 and would turn into port 1 if cut to 32 bits.
    row("residual-current test, port beyond 32 bits", "/api/diagnostics/ocu_rcd_execute_selftest",
        json(R"({"port":4294967297})"), 400, "message=");
    row("residual-current test, text for number", "/api/diagnostics/ocu_rcd_execute_selftest",
        json(R"({"port":"1"})"), 400, "message=");

    // From here on the rows set the last argument, so they go through the config port with the
    // factory session and are skipped without the namespace.
    row("read register, letters", "/api/sysutils/readmodbusregister",
        json(R"({"address":"x","register":"10"})"), 400, "Could not parse input values", {}, {},
        true);
    // As a decimal number this is 2^32, one past the largest 32-bit value and 0 if cut to 32 bits;
    // as hexadecimal it is larger still.
    row("read register, beyond 32 bits", "/api/sysutils/readmodbusregister",
        json(R"({"address":"4294967296","register":"10"})"), 400, "Value out of range", {}, {},
        true);
    row("read register, no register", "/api/sysutils/readmodbusregister",
        json(R"({"address":"1"})"), 200, "FAILED", {}, {}, true);
    row("write register, data not hexadecimal", "/api/sysutils/writemodbusregister",
        json(R"({"address":"81","register":"10","data":"zz"})"), 400,
        "Could not parse input values", {}, {}, true);
    // 1ffffffff needs 33 bits; cut to 32 it would become ffffffff and pass for a register number.
    row("write register, beyond 32 bits", "/api/sysutils/writemodbusregister",
        json(R"({"address":"81","register":"1ffffffff","data":"1"})"), 400, "Value out of range",
        {}, {}, true);
    row("write register, no data", "/api/sysutils/writemodbusregister",
        json(R"({"address":"81","register":"10"})"), 200, "FAILED", {}, {}, true);
    row("write register, malformed", "/api/sysutils/writemodbusregister", json("{"), 400,
        "message=", {}, {}, true);
    row("write register, oversized", "/api/sysutils/writemodbusregister", big, 413,
        "Request body is too large", {}, {}, true);
}

void TestWebBadInput::refused()
{
    QFETCH(QString, path);
    QFETCH(QStringList, body);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, changed);
    QFETCH(bool, oem);
    // Skips this row alone; the other rows are not affected.
    if (oem && !g_namespace)
        QSKIP("the config port needs a network namespace of its own (root)");
    // "@F:big.json" becomes "@" and the full path in the work directory, which is curl's form for
    // reading a body from a file. Bodies without the mark pass unchanged.
    body.replaceInStrings(QStringLiteral("@F:"), QStringLiteral("@") + m_work.path() + "/");
    // Taken afresh for each row, so a file that an earlier row was allowed to change is not
    // counted against this one.
    const QMap<QString, QString> before = _tree();
    const QString session = oem ? m_oemSession : m_userSession;
    const CurlAnswer answer =
        curl(_route(oem) + QStringList{"-b", session} + body + QStringList{_url(path, oem)});
    QVERIFY2(answer.status == status && answer.body.contains(text),
             qPrintable(QString::number(answer.status) + QLatin1Char(' ') + answer.body));

    // A read of the tag list (one page) marks the end of what this request sent.
    QCOMPARE(curl(_route(oem) + QStringList{"-b", session, _url("/api/tags/getlist", oem)}).status,
             200);
    // D-Bus keeps the messages of one connection in order, so what the request sent before its
    // answer stands ahead of getTagPage. This avoids a fixed wait, and the take also clears the
    // way for the next row.
    QCOMPARE(m_sent.takeUntil(QStringLiteral("getTagPage")), calls);

    const QStringList differences = BadBody::differences(before, _tree(), changed);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QStringLiteral("; "))));
    // The upload names point at this path on the real file system, outside the root that _tree()
    // covers. The machine running the test must not have such a file.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/x")));
}

void TestWebBadInput::chargingProfilesNotJson()
{
    // Refused as Vantrel would not load it: the profiles it has stay, and Vantrel lives on.
    const QString file = m_station.etc() + QStringLiteral("/profiles.json");
    // Put back to known content, so that the comparison below does not depend on what ran before.
    QVERIFY(writeBytes(file, "[]"));
    // The array breaks off after a key, so it cannot be parsed. The body is short text and goes on
    // the command line directly.
    const CurlAnswer answer =
        curl({"-b", m_userSession, "--data-binary", "[{\"chargingProfileId\":",
              _url(QStringLiteral("/api/config/setChargingProfiles"), false)});
    QCOMPARE(answer.status, 400);
    QVERIFY2(answer.body.contains("Invalid charging profiles: "), answer.body.constData());
    QCOMPARE(readBytes(file), QByteArray("[]"));
    QCOMPARE(curl({"-b", m_userSession, _url("/api/tags/getlist", false)}).status, 200);
    // Exactly one call: Kestrand has the profiles checked, and after the refusal sends nothing
    // that would load them.
    QCOMPARE(m_sent.takeUntil(QStringLiteral("getTagPage")),
             QStringList{"com.halvern.stationcore.ConfigurationManager.checkChargingProfiles"});
    QCOMPARE(curl({"-b", m_userSession, _url("/api/config/userLimits", false)}).status, 200);
    // A good answer alone could come from a restarted program or from Kestrand itself, so the
    // process that was started is looked at too.
    QVERIFY(m_station.vantrel().process().state() == QProcess::Running);
}

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread and child shares the namespace.
    g_namespace = enterConfigPortNamespace({"192.168.7.2/32", "192.168.7.1/32"});
    // QTEST_MAIN would leave no place for the namespace call above, which is why main is written
    // out.
    QCoreApplication app(argc, argv);
    // Built after the application and destroyed before it, so its processes and D-Bus use stay
    // within the application's life.
    TestWebBadInput test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webbadinput.moc"
