// What the running programs serve on the bus is what interfaces/*.xml describes: each program's
// objects are walked from the root, and every interface found, and every one expected, is
// compared with its file member by member. A served member the file lacks fails as much as a
// described one the program lacks.

#include "busnames.h"
#include "interfacexml.h"
#include "kestrandrun.h"
#include "stationrun.h"
#include "webbusnames.h"

#include <QDBusConnection>
#include <QSet>
#include <QTest>

#include <tuple>

namespace {
struct Program {
    QString name;
    QString service;
};

// Each program's objects as the station runs them here; the outlet daemon's production-test
// object exists only in that mode.
const QList<std::tuple<QString, QString, QString>> Expected{
    {"Vantrel", StationCorePaths::ConfigurationManager,
     StationCoreInterfaces::ConfigurationManager},
    {"Vantrel", StationCorePaths::DatabaseManagerSessions,
     StationCoreInterfaces::DatabaseManagerSessions},
    {"Vantrel", StationCorePaths::DatabaseManagerTokens,
     StationCoreInterfaces::DatabaseManagerTokens},
    {"Vantrel", StationCorePaths::SessionManager, StationCoreInterfaces::SessionManager},
    {"Vantrel", StationCorePaths::AlarmManager, StationCoreInterfaces::AlarmManager},
    {"Vantrel", StationCorePaths::DiagnosticManager, StationCoreInterfaces::DiagnosticManager},
    {"Vantrel", StationCorePaths::Backend, StationCoreInterfaces::Backend},
    {"Vantrel", StationCorePaths::Kirnet, StationCoreInterfaces::Kirnet},
    {"Portvane", SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager},
    {"Portvane", SlaveControllerPaths::MeasurementManager,
     SlaveControllerInterfaces::MeasurementManager},
    {"Flarion", LedManagerPaths::LedManager, LedManagerInterfaces::LedManager},
    {"Kestrand", WebBusPaths::WebBackend, WebBusInterfaces::WebBackend},
};

// The names here must match the first field of the entries in Expected, since serviceOf() joins
// the two lists by that string alone.
const QList<Program> Programs{{"Vantrel", BusNames::StationCore},
                              {"Portvane", BusNames::SlaveController},
                              {"Flarion", BusNames::LedManager},
                              {"Kestrand", BusNames::WebBackend}};

QString serviceOf(const QString& program)
{
    for (const Program& each : Programs) {
        if (each.name == program)
            return each.service;
    }
    // An unlisted name yields an empty service instead of stopping the run, so a misspelt program
    // in Expected surfaces only in its own row.
    return {};
}

// Every object below the path with its own interfaces, the bus's standard ones left out.
void walk(const QString& service, const QString& path,
          QList<std::pair<QString, QString>>& interfaces)
{
    const QString xml = InterfaceXml::served(QDBusConnection::systemBus(), service, path);
    for (const QString& interface : InterfaceXml::interfaces(xml)) {
        // The trailing dot limits the match to names beneath that prefix, such as
        // org.freedesktop.DBus.Properties. An object left with no interface of its own adds
        // nothing, but its children are still visited.
        if (!interface.startsWith(u"org.freedesktop.DBus."))
            interfaces.append({path, interface});
    }
    // Child names are relative, so the full path is built here. The root counts as empty: "/" with
    // child "a" gives "/a", and "/a" with child "b" gives "/a/b". Without that case the first step
    // would give "//a", which is not a valid object path.
    for (const QString& child : InterfaceXml::children(xml))
        walk(service, (path == u"/" ? QString() : path) + QLatin1Char('/') + child, interfaces);
}
} // namespace

class TestServedInterfaces : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void servedAsDescribed_data();
    void servedAsDescribed();

private:
    // Members are destroyed in reverse order, so m_kestrand goes before the station whose root it
    // was started with.
    StationRun m_station;
    KestrandRun m_kestrand;
};

void TestServedInterfaces::initTestCase()
{
    StationRun::Options options;
    // Expected lists Flarion as the program serving the LED manager interface, so that option is
    // switched on and ledManager off.
    options.ledManager = false;
    options.flarion = true;
    QString error;
    // QVERIFY2 returns from the function on failure, so each step runs only if the one before it
    // succeeded, and a failure here keeps the test rows from running.
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY2(m_kestrand.start(m_station.root(), QStringLiteral("127.0.0.1"), &error),
             qPrintable(error));
}

void TestServedInterfaces::cleanupTestCase()
{
    m_station.stopPrograms();
}

// Qt Test calls this after initTestCase(), so the programs are already running when their objects
// are walked.
void TestServedInterfaces::servedAsDescribed_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QSet<QString> rows;
    const auto add = [&](const QString& program, const QString& path, const QString& interface) {
        const QString row = program + QLatin1Char(' ') + path + QLatin1Char(' ') + interface;
        // An interface both expected and found gets one row, because the row name serves as the
        // key.
        if (rows.contains(row))
            return;
        rows.insert(row);
        QTest::newRow(qPrintable(row)) << serviceOf(program) << path << interface;
    };
    // Expected entries go in first and without asking the bus, so an object that is missing still
    // has a row to fail in. The walk below then adds only what is served beyond the list.
    for (const auto& [program, path, interface] : Expected)
        add(program, path, interface);
    for (const Program& program : Programs) {
        QList<std::pair<QString, QString>> found;
        walk(program.service, QStringLiteral("/"), found);
        for (const auto& [path, interface] : std::as_const(found))
            add(program.name, path, interface);
    }
}

void TestServedInterfaces::servedAsDescribed()
{
    QFETCH(QString, service);
    QFETCH(QString, path);
    QFETCH(QString, interface);
    // The description is fetched afresh for each row, as rows from Expected carry no proof that
    // the object exists.
    const QString xml = InterfaceXml::served(QDBusConnection::systemBus(), service, path);
    QVERIFY2(!xml.isEmpty(), "the object is not served");
    const QString difference = InterfaceXml::compareWithFile(xml, interface);
    // An empty difference means a match; otherwise its text becomes the failure message.
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_GUILESS_MAIN(TestServedInterfaces)
#include "tst_servedinterfaces.moc"
