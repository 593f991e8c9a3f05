/*
 * Checks the configuration manager against real INI files: how it finds, loads, repairs, reads and
 * writes them. A test puts the files in place through ConfigFixture, loads a manager from them
 * with loaded(), then compares what the manager returns, what the files hold and what MessageLog
 * caught. The fixture has to exist before the manager loads, and a log or QSignalSpy created after
 * loading leaves out what loading itself reported. File system syncs are replaced by a counter for
 * the whole run, and cleanup() clears the variables that steer the file paths, so no test inherits
 * another's.
 */
#include "configfixture.h"
#include "configurationmanager.h"
#include "dbusmanager.h"
#include "exceptionconfig.h"
#include "messagelog.h"
#include "settingvaluerows.h"
#include "systemclock.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Raised by the hook that initTestCase() installs in place of the real sync. init() zeroes it
// before each run, and a test that counts the syncs of its own changes zeroes it again after
// loading.
int fileSystemSyncs = 0;

// Counts log entries, not occurrences: an entry holding the text twice adds 1. The message type is
// ignored, so a test that cares about warnings alone has to filter by type itself.
int count(const MessageLog& log, const QString& part)
{
    int found = 0;
    for (const MessageLog::Entry& entry : log.entries())
        found += entry.text.contains(part) ? 1 : 0;
    return found;
}

// Gives a manager that has finished setup(). The pass through the event loop delivers what setup
// left queued, so that it cannot land among the events of the test's own changes. If setup()
// throws, the exception goes on to the caller and the unique_ptr frees the manager.
std::unique_ptr<ConfigurationManager> loaded()
{
    auto manager = std::make_unique<ConfigurationManager>();
    manager->setup();
    QCoreApplication::processEvents();
    return manager;
}

// Time stands still here until a test moves now, so elapsed times come out exact instead of
// depending on how fast the test runs.
class FakeClock : public SystemClock {
public:
    QDateTime currentUtc() const override { return now; }
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
};

// Makes the folder unwritable, for root too (which ignores the mode bits), or writable again.
bool setWritable(const QString& folder, bool writable)
{
    const QByteArray path = QFile::encodeName(folder);
    // Mode 0500 still lets the owner list and enter the folder, so its files stay readable; only
    // creating, renaming and deleting entries fails.
    if (::geteuid() != 0)
        return ::chmod(path.constData(), writable ? 0700 : 0500) == 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The present flags are read first and only the immutable bit is changed, so the folder keeps
    // its other attributes. On a file system without these flags the ioctl fails and the function
    // returns false, on which failedSaveIsRefused() skips.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = writable ? flags & ~FS_IMMUTABLE_FL : flags | FS_IMMUTABLE_FL;
    // The flags are written back only if reading them worked; otherwise the folder would get a set
    // built from 0. The descriptor is closed either way.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// The file without the key's line, as another program that rewrites the file leaves it.
void removeKey(const QString& path, const QString& key)
{
    // Only the part after the slash stands on the line, since the section has its own header:
    // "ocpp/MeterValuesSampledData" becomes "MeterValuesSampledData=". The added '=' keeps a
    // longer name with the same beginning from matching. This suits keys with one slash at most,
    // because an INI file writes a further slash as a backslash.
    const qsizetype slash = key.indexOf(u'/');
    const QByteArray name = (slash < 0 ? key : key.mid(slash + 1)).toUtf8() + '=';
    QByteArray kept;
    // A file ending in a newline gives an empty last piece, which comes back as one blank line;
    // the INI format ignores it.
    for (const QByteArray& line : ConfigFixture::read(path).split('\n')) {
        if (!line.startsWith(name))
            kept += line + '\n';
    }
    // The mode is read from the old file and passed on, so the rewrite changes the content and not
    // the permissions.
    ConfigFixture::write(path, kept, ConfigFixture::mode(path));
}

// A value the manager accepts for ocpp/AuthorizationKey, while "not-hex" is refused. It is long
// and distinctive enough that finding it in a log can only mean that the secret was written there.
const QByteArray AuthorizationKey = QByteArrayLiteral("0123456789abcdef0123456789abcdef");

} // namespace

// The configuration store on small settings files: where they are found, how they are loaded
// and repaired, how reads fall back and how changes reach the disk.
class TestConfigurationManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the tests through these slots. initTestCase() runs once at the start, init()
    // and cleanup() around each test run, and a slot ending in _data fills the table for the slot
    // named like it without the ending.
    void initTestCase();
    void init() { fileSystemSyncs = 0; }
    void cleanup();
    void compiledInPaths();
    void requiredFiles_data();
    void requiredFiles();
    void mainFileRepairedOnLoad();
    void readsFallBackToDefaults();
    void listSettingsReadAsLists_data();
    void listSettingsReadAsLists();
    void invalidStoredValueWarnsOnce();
    void eachChangeIsOnDiskAtOnce();
    void storedValueOutOfRangeUsesTheDefault_data();
    void storedValueOutOfRangeUsesTheDefault();
    void storedRefusedValueUsesTheDefault_data();
    void storedRefusedValueUsesTheDefault();
    void freshFilesReadBackWithoutWarnings();
    void platformAndWriteOnlyWrittenAtOnce();
    void abandonedLockDoesNotStall();
    void failedSaveIsRefused_data();
    void failedSaveIsRefused();
    void ownerAndModeKept_data();
    void ownerAndModeKept();
    void writeOnlyFileIsPrivate_data();
    void writeOnlyFileIsPrivate();
    void setWriteOnlyRefusals_data();
    void setWriteOnlyRefusals();
    void setParameterKeys_data();
    void setParameterKeys();
    void changeModemWanType_data();
    void changeModemWanType();
    void uptimeFollowsClockSetBack();

private:
    // A member, so the bus started in initTestCase() outlives the managers, which are local to the
    // tests.
    TestBus m_bus;
};

void TestConfigurationManager::initTestCase()
{
    // A failure here stops the run before any test, as Qt Test does for a failed initTestCase().
    QVERIFY(m_bus.start());
    // The hook is static, so it holds for every manager created later. Counting instead of syncing
    // keeps the tests fast and lets them check that one change costs one sync.
    ConfigurationManager::setFileSystemSync([] { ++fileSystemSyncs; });
}

// Qt Test calls this after a failed test too, so variables set before the failure do not reach the
// next one. A test that sets a further variable has to add it to this list.
void TestConfigurationManager::cleanup()
{
    for (const char* name : {"VT_VANTRELCONFIG", "VT_PLATFORMCONFIGINI", "VT_WRITEONLYCONFIGINI",
                             "VT_PLATFORMCONFIG", "VT_ROOT"})
        qunsetenv(name);
}

void TestConfigurationManager::compiledInPaths()
{
    // With no path variable set, the built-in paths apply, and VT_ROOT goes in front of them: with
    // a root of /tmp/x the main file is /tmp/x/mnt/data/etc/vantrel.ini. That keeps the test away
    // from the real settings of the machine.
    QTemporaryDir root;
    qputenv("VT_ROOT", QFile::encodeName(root.path()));
    {
        // Created before the manager, so that warnings given as early as its construction are
        // caught.
        MessageLog log;
        ConfigurationManager manager;
        const QString etc = root.path() + QStringLiteral("/mnt/data/etc");
        QCOMPARE(manager.configPath(), etc + QStringLiteral("/vantrel.ini"));
        QCOMPARE(manager.platformPath(), etc + QStringLiteral("/platform.ini"));
        QCOMPARE(manager.writeOnlyPath(), etc + QStringLiteral("/writeonly.ini"));
        QVERIFY(
            log.contains(QtWarningMsg, QStringLiteral("Using compiled in configuration path: ")));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Using compiled in platform path: ")));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Using compiled in writeonly path:")));
    }

    // A variable names the file without a warning; the option's path wins over it.
    qputenv("VT_VANTRELCONFIG", "/env/vantrel.ini");
    // A new log, so that the three warnings of the block above do not enter the count below.
    MessageLog log;
    ConfigurationManager manager;
    manager.setConfigPath(QStringLiteral("/option/vantrel.ini"));
    QCOMPARE(manager.configPath(), QStringLiteral("/option/vantrel.ini"));
    // The platform and write-only paths still have no variable and warn, although this test does
    // not ask for them here. A third warning would mean that the main path had fallen back to the
    // built-in one despite the variable and the option.
    QCOMPARE(count(log, QStringLiteral("Using compiled in")), 2);
    QCOMPARE(count(log, QStringLiteral("/env/vantrel.ini")), 0);
}

void TestConfigurationManager::requiredFiles_data()
{
    QTest::addColumn<bool>("platformPresent");
    QTest::addColumn<bool>("mainPresent");
    QTest::newRow("platform.ini missing") << false << true;
    QTest::newRow("vantrel.ini missing") << true << false;
    QTest::newRow("both missing") << false << false;
}

void TestConfigurationManager::requiredFiles()
{
    QFETCH(bool, platformPresent);
    QFETCH(bool, mainPresent);
    ConfigFixture station;
    // The fixture creates both required files, so a missing one is made by deleting it again.
    if (!platformPresent)
        QFile::remove(station.platformPath);
    if (!mainPresent)
        QFile::remove(station.mainPath);

    MessageLog log;
    ConfigurationManager manager;
    try {
        manager.setup();
        // QFAIL records the failure and returns from the function; it throws nothing that the
        // catch below could swallow.
        QFAIL("setup did not throw");
    } catch (const ExceptionConfig& error) {
        QCOMPARE(error.what(), "The required file does not exist");
    }
    // The platform file is read first; without it the main file is not even opened.
    QCOMPARE(log.contains(QtDebugMsg,
                          QStringLiteral("Reading settings from  \"%1\"").arg(station.mainPath)),
             platformPresent);
    // The reason is logged as critical as well as thrown, so it can be found in the log whatever
    // the caller does with the exception.
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("The required file does not exist")));
    // A setup that fails on a required file must not leave a newly made write-only file behind.
    QVERIFY(!QFile::exists(station.writeOnlyPath));
}

// Loading completes the main file on disk, not only in memory: from the three keys given here it
// grows to 164. That number comes from the settings table, so adding or deprecating a main file
// setting means changing the count at the end of this test.
void TestConfigurationManager::mainFileRepairedOnLoad()
{
    ConfigFixture station("[General]\n"
                          "RfidEnabled=yes\n"
                          "fuse=32\n"
                          "[ocpp]\n"
                          "MeterValuesSampledData=\"Energy.Active.Import.Register,  "
                          "Power.Active.Import\"\n");
    const auto manager = loaded();
    const QString& main = station.mainPath;

    // Invalid and missing keys get their defaults; deprecated ones are not filled.
    QCOMPARE(ConfigFixture::stored(main, QStringLiteral("RfidEnabled")), QStringLiteral("1"));
    // 32 is valid, so the repair leaves it alone instead of resetting the file to its defaults.
    QCOMPARE(ConfigFixture::stored(main, QStringLiteral("fuse")), QStringLiteral("32"));
    QCOMPARE(ConfigFixture::stored(main, QStringLiteral("ocpp/MinimumStatusDuration")),
             QStringLiteral("2"));
    QCOMPARE(ConfigFixture::stored(main, QStringLiteral("interface/ppp0/apn")),
             ConfigFixture::Absent);
    QCOMPARE(ConfigFixture::stored(main, QStringLiteral("development/haenabled")),
             ConfigFixture::Absent);
    // A list written as one text is stored as a list.
    QCOMPARE(ConfigFixture::parse(main).value(QStringLiteral("ocpp/MeterValuesSampledData")),
             QVariant(QStringList{"Energy.Active.Import.Register", "Power.Active.Import"}));
    // The two spaces after the comma in the stored text are not part of the second entry; the list
    // has exactly two.
    QCOMPARE(manager->value(Setting::MeterValuesSampledData).toStringList().size(), 2);
    // The default text has a space after each comma, but the list is stored by its entries, so
    // joining them gives no spaces.
    QCOMPARE(ConfigFixture::stored(main, QStringLiteral("availability")),
             QStringLiteral("0.Operative,1.Operative,2.Operative"));

    // 180 keys live in the main file, 16 of them deprecated.
    QCOMPARE(ConfigFixture::parse(main).size(), 180 - 16);
    // The platform file is only read.
    QCOMPARE(ConfigFixture::read(station.platformPath), QByteArray("[outlet]\nsize=2\n"));
}

void TestConfigurationManager::readsFallBackToDefaults()
{
    // No fixture exists yet and setup() is not called: this manager has read no file at all.
    ConfigurationManager before;
    // Before loading, stored settings read as defaults.
    QCOMPARE(before.valueInt(Setting::Fuse), 16);
    // A change before loading is refused, since there is no loaded file that it could be written
    // to.
    QVERIFY(!before.setValue(Setting::Fuse, 20));

    // In an INI file the first slash of a key becomes the section and later ones a backslash, so
    // "1\phases" under [outlet] is outlet/1/phases. Outlet 2 is left out on purpose, to read its
    // default of 1 next to the stored 3 of outlet 1.
    ConfigFixture station("[General]\nfuse=25\n", "[outlet]\nsize=1\n1\\phases=3\n");
    const auto manager = loaded();
    QCOMPARE(manager->valueInt(Setting::Fuse), 25);
    QCOMPARE(manager->valueInt(Setting::OutletSize), 1);
    QCOMPARE(manager->valueInt(Setting::Outlet1Phases), 3);
    QCOMPARE(manager->valueInt(Setting::Outlet2Phases), 1);
    // The platform environment map, with the defaults for what it lacks.
    QCOMPARE(manager->valueString(Setting::SerialNo), QStringLiteral("00:11:22:33:44:55"));
    QCOMPARE(manager->valueString(Setting::HwRev), QStringLiteral("B"));
    QCOMPARE(manager->valueString(Setting::MfgDate), QStringLiteral("N/A"));
    // Computed settings read as defaults until they are worked out.
    QCOMPARE(manager->valueInt(Setting::HeartbeatInterval), 240);
    // Computed settings cannot be set from outside; setValue() refuses them although the manager
    // is loaded.
    QVERIFY(!manager->setValue(Setting::GetConfigurationMaxKeys, 5));
    // No such setting.
    QVERIFY(!manager->value(Setting::Invalid).isValid());
    QCOMPARE(manager->valueString(Setting::Invalid), QString());
    // KeyRangeEnd marks a place in the enumeration and is no setting, so it has to read like
    // Invalid and not reach past the table.
    QVERIFY(!manager->value(Setting::KeyRangeEnd).isValid());
    // Unknown names come back in the order given, the empty one included. "numberofconnectors"
    // counts as known despite its case, whereas setWriteOnly() wants the exact spelling.
    QCOMPARE(manager->unknownKeys({"HeartbeatInterval", "nope", "numberofconnectors", ""}),
             QStringList({"nope", ""}));
}

void TestConfigurationManager::listSettingsReadAsLists_data()
{
    // The text column is what a caller writes, the entries are what must come back. The spacing
    // after the commas differs between rows (none, one or two spaces) because it must not matter.
    QTest::addColumn<Setting::Type>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("availability, default")
        << Setting::Availability << "0.Operative, 1.Operative, 2.Operative"
        << QStringList{"0.Operative", "1.Operative", "2.Operative"};
    QTest::newRow("time sources, default")
        << Setting::TimeSource << "heartbeat, ntp" << QStringList{"heartbeat", "ntp"};
    QTest::newRow("protocol, default") << Setting::Protocol << "NONE" << QStringList{"NONE"};
    QTest::newRow("customizations")
        << Setting::CustomizationCtrlEnabled << "se.halvern.extendedauth,se.halvern.kn.fileops"
        << QStringList{"se.halvern.extendedauth", "se.halvern.kn.fileops"};
    QTest::newRow("programming tags")
        << Setting::ProgTags << "aa11,  bb22" << QStringList{"aa11", "bb22"};
    QTest::newRow("availability, one inoperative")
        << Setting::Availability << "0.Operative,1.Inoperative"
        << QStringList{"0.Operative", "1.Inoperative"};
}

// A list setting reads as the same list whether the file holds it, lacks it (the default) or
// it was just written as one text, by the central system or the station itself.
void TestConfigurationManager::listSettingsReadAsLists()
{
    QFETCH(Setting::Type, type);
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    const Setting setting(type);
    const QString key = setting.keyName();
    // Worked out from the text and not from a column: a row meant to test the default has to
    // repeat it exactly, spaces included. If the default changes and the row does not, the parts
    // guarded by this flag no longer run for it.
    const bool isDefault = setting.defaultValue().toString() == text;

    if (isDefault) {
        ConfigurationManager before;
        QCOMPARE(before.value(setting).toStringList(), entries);
    }
    {
        ConfigFixture station;
        // The temporary QSettings writes its file when it is destroyed, at the end of this
        // statement, so the list is on disk before the manager loads.
        QSettings(station.mainPath, QSettings::IniFormat).setValue(key, entries);
        const auto manager = loaded();
        QCOMPARE(manager->value(setting).toStringList(), entries);
        if (isDefault) {
            // Taken in with the next save.
            removeKey(station.mainPath, key);
            // Changing another setting makes the manager save, and saving takes in what the file
            // holds by then. The removed key must not be put back from memory, and the list then
            // reads as its default.
            QVERIFY(manager->setValue(Setting::Fuse, 20));
            QCoreApplication::processEvents();
            QCOMPARE(ConfigFixture::stored(station.mainPath, key), ConfigFixture::Absent);
            QCOMPARE(manager->value(setting).toStringList(), entries);
        }
    }
    // A second station with untouched files, for the part that writes. The first one and its
    // manager ended with the block above, so the two do not share paths.
    ConfigFixture station;
    const auto manager = loaded();
    QSignalSpy updated(manager->notifier(), &ConfigurationUpdateNotifier::settingUpdated);
    const QString ocppKey = setting.ocppKey();
    // The central system may not change a read-only setting, so the station sets it itself. For
    // the rest any answer but Rejected passes, because some settings may be accepted with a
    // condition attached.
    if (setting.isReadOnly())
        QVERIFY(manager->setValue(setting, text));
    else
        QVERIFY(manager->changeConfiguration(ocppKey, text) != ConfigurationManager::Rejected);
    QCoreApplication::processEvents();
    QCOMPARE(manager->value(setting).toStringList(), entries);
    QVERIFY(!updated.isEmpty());
    // The signal carries the setting's type and its new value. The value must already be the split
    // list, not the text that was passed in.
    QCOMPARE(updated.first().at(0).value<Setting::Type>(), type);
    QCOMPARE(updated.first().at(1).value<SettingValue>().toStringList(), entries);
    QCOMPARE(ConfigFixture::parse(station.mainPath).value(key).toStringList(), entries);
    // The central system gets one text joined by bare commas: "aa11,  bb22" is answered as
    // "aa11,bb22".
    const QList<KeyValue> answered = manager->ocppGetConfiguration({ocppKey});
    QCOMPARE(answered.size(), 1);
    QCOMPARE(answered.first().value(), entries.join(u','));
    // The bus's text of it is the same text, not the empty text of a list's conversion.
    QCOMPARE(manager->valueString(setting), entries.join(u','));
    QCOMPARE(manager->valueString(key), entries.join(u','));
}

void TestConfigurationManager::invalidStoredValueWarnsOnce()
{
    // Hand-written invalid entries of the platform and write-only files are not repaired.
    ConfigFixture station({}, "[outlet]\nsize=2\n1\\phases=2\n");
    // The value is no valid key, and it is distinctive enough to search the log for at the end.
    ConfigFixture::write(station.writeOnlyPath, "[ocpp]\nAuthorizationKey=secretxyz\n", 0600);
    // Set-up's listing of the applied settings is the first read.
    MessageLog log;
    const auto manager = loaded();

    // The rounds store 20, 21 and 22 as the fuse, so each one is a real change and drops the
    // cache. Without that, later reads would be answered from the cache and could not show that a
    // second warning is held back.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(manager->valueInt(Setting::Outlet1Phases), 1);
        QCOMPARE(manager->valueString(Setting::AuthorizationKey), QString());
        // Changes elsewhere drop the cached values, not the memory of the warning.
        manager->setValue(Setting::Fuse, 20 + i);
    }
    // The listing names every key; the warning about each comes once.
    const auto warnings = [&log](const QString& part) {
        // Filtered by type, because the listing of applied settings also mentions the keys, and
        // those entries are no warnings.
        int found = 0;
        for (const MessageLog::Entry& entry : log.entries())
            found += entry.type == QtWarningMsg && entry.text.contains(part) ? 1 : 0;
        return found;
    };
    QCOMPARE(warnings(QStringLiteral("outlet/1/phases")), 1);
    QCOMPARE(warnings(QStringLiteral("ocpp/AuthorizationKey")), 1);
    // The warning names the key only. The invalid value of a secret must not show up in the log
    // either, as it may be a mistyped real one.
    QCOMPARE(count(log, QStringLiteral("secretxyz")), 0);
}

void TestConfigurationManager::storedValueOutOfRangeUsesTheDefault_data()
{
    // Names the file that gets the content: "main", "platform" or "writeonly". The other files
    // keep what the test gives them.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Setting::Type>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("MQTT port 70000") << "main" << QByteArray("[Automation]\nMqttPort=70000\n")
                                     << Setting::AutomationMqttPort << "1883";
    QTest::newRow("host name of 200")
        << "main"
        << "[General]\nHostName=" + QByteArray(200, 'h') << Setting::HostName << "";
    QTest::newRow("Wi-Fi channel 999") << "main" << QByteArray("[interface]\nwlan0\\channel=999\n")
                                       << Setting::InterfaceWlan0Channel << "";
    QTest::newRow("user max 1000") << "main" << QByteArray("[outlet]\n1\\UserMaxAssignment=1000\n")
                                   << Setting::Outlet1UserMaxAssignment << "";
    // 40 exceeds the limit of this outlet and not a fixed one: the test's platform file gives
    // outlet 2 a fuse of 32.
    QTest::newRow("user max 40 on a 32 A outlet")
        << "main" << QByteArray("[outlet]\n2\\UserMaxAssignment=40\n")
        << Setting::Outlet2UserMaxAssignment << "";
    // The only list in the table; its expected text is the default list joined by commas.
    QTest::newRow("languages by name")
        << "main" << QByteArray("[adhoc]\nSupportedLanguages=english\n")
        << Setting::AdhocSupportedLanguages << "sv,en,de,fr";
    QTest::newRow("fuse 300") << "platform" << QByteArray("[outlet]\nsize=2\n1\\fuse=300\n")
                              << Setting::Outlet1Fuse << "16";
    QTest::newRow("size 99") << "platform" << QByteArray("[outlet]\nsize=99\n")
                             << Setting::OutletSize << "2";
    QTest::newRow("readers -1") << "platform"
                                << QByteArray("[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=-1\n")
                                << Setting::HwFeaturesRfidDevices << "0";
    QTest::newRow("passphrase of 3")
        << "writeonly" << QByteArray("[interface]\nwlan0\\passphrase=abc\n")
        << Setting::InterfaceWlan0Passphrase << "";
}

// A stored file the station would take differently from what was written: logged, and the
// default used in its place.
void TestConfigurationManager::storedValueOutOfRangeUsesTheDefault()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(Setting::Type, type);
    QFETCH(QString, expected);
    // Fuses of 32 A on both outlets, for rows that depend on them. A "platform" row replaces this
    // text completely, which is why those rows bring their own size.
    const QByteArray platform("[outlet]\nsize=2\n1\\fuse=32\n2\\fuse=32\n");
    ConfigFixture station(file == "main" ? content : QByteArray(),
                          file == "platform" ? content : platform);
    if (file == "writeonly")
        ConfigFixture::write(station.writeOnlyPath, content, 0600);
    // Started before loading, since that is when the file is checked and the messages come.
    MessageLog log;
    const auto manager = loaded();
    const Setting setting(type);
    const SettingValue value = manager->value(setting);
    // A list of several entries converts to an empty text, so it is joined here before it is
    // compared.
    const QString text = setting.valueKind() == Setting::ListKind ? value.toStringList().join(u',')
                                                                  : value.toString();
    QCOMPARE(text, expected);
    QVERIFY(count(log, QStringLiteral("\"%1\"").arg(setting.keyName())) > 0);
    // Either wording passes, since the table covers a main file that loading repairs and two files
    // whose invalid entries stay as they are.
    QVERIFY(count(log, QStringLiteral("not valid")) + count(log, QStringLiteral("Replacing")) > 0);
}

void TestConfigurationManager::storedRefusedValueUsesTheDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The rows come from settingValueRows(); only the refused ones matter here, under the same
    // names, so a value added there is tested here without further work.
    for (const SettingValueRow& row : settingValueRows()) {
        if (!row.accepted)
            QTest::newRow(row.name) << row.key << row.value;
    }
}

// Every value a door refuses, found in the file at the start (written by hand, or by an older
// version): called not valid by its key, and the default used in its place.
void TestConfigurationManager::storedRefusedValueUsesTheDefault()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    ConfigFixture station(QByteArray(), QByteArray("[outlet]\nsize=2\n1\\fuse=32\n2\\fuse=32\n"));
    {
        // Writing through QSettings gives the value the quoting and escaping that the INI format
        // needs. The block ends the object, which writes the file before the manager reads it.
        QSettings file(station.mainPath, QSettings::IniFormat);
        file.setValue(key, value);
    }
    MessageLog log;
    const auto manager = loaded();
    const Setting setting(Setting::fromKey(key));
    // Both sides are compared as text, so a default held as a number equals the same number read
    // from a file.
    QCOMPARE(manager->value(setting).toString(), QVariant(setting.defaultValue()).toString());
    // Key and verdict have to stand in the same entry. A key named in the listing and a complaint
    // about some other key would otherwise pass together.
    bool named = false;
    for (const MessageLog::Entry& entry : log.entries())
        named = named || (entry.text.contains(QStringLiteral("\"%1\"").arg(key)) &&
                          entry.text.contains(QStringLiteral("not valid")));
    QVERIFY2(named, qPrintable(key));
}

// A station nobody changed: what it wrote at its first start reads back valid at the next.
void TestConfigurationManager::freshFilesReadBackWithoutWarnings()
{
    ConfigFixture station;
    QFile::remove(station.writeOnlyPath);
    // The returned manager is dropped at once, which ends the first start. What the files hold now
    // is what the second start will find.
    loaded();
    const QByteArray main = ConfigFixture::read(station.mainPath);
    const QByteArray writeOnly = ConfigFixture::read(station.writeOnlyPath);
    // Without this check an empty file would equal an empty file below and the test would prove
    // nothing.
    QVERIFY(!writeOnly.isEmpty());
    MessageLog log;
    const auto manager = loaded();
    // Reads each setting, so that values checked only when they are first read are checked here as
    // well.
    for (const Setting setting : Setting::all())
        manager->value(setting);
    QCOMPARE(count(log, QStringLiteral("not valid")), 0);
    QCOMPARE(count(log, QStringLiteral("Replacing")), 0);
    // The second start must leave the files byte for byte as they were, so a restart alone
    // rewrites nothing.
    QCOMPARE(ConfigFixture::read(station.mainPath), main);
    QCOMPARE(ConfigFixture::read(station.writeOnlyPath), writeOnly);
    // One form for a list, the one a loaded list has.
    QCOMPARE(
        ConfigFixture::parse(station.mainPath).value(QStringLiteral("adhoc/SupportedLanguages")),
        QVariant(QStringList{"sv", "en", "de", "fr"}));
}

// The answer to a change goes out only once the change is on the disk.
void TestConfigurationManager::eachChangeIsOnDiskAtOnce()
{
    ConfigFixture station;
    const auto manager = loaded();
    QCoreApplication::processEvents();
    QSignalSpy updated(manager->notifier(), &ConfigurationUpdateNotifier::settingUpdated);
    // Loading writes files too; from here on only the changes of this test count.
    fileSystemSyncs = 0;

    MessageLog log;
    // No events are processed between the change and the look at the file. If the write were put
    // off to the event loop, the file would still hold the old value here.
    QVERIFY(manager->setValue(Setting::Fuse, 20));
    QCOMPARE(ConfigFixture::stored(station.mainPath, QStringLiteral("fuse")), QStringLiteral("20"));
    QVERIFY(manager->setValue(Setting::HostName, QStringLiteral("station-7")));
    QCOMPARE(ConfigFixture::stored(station.mainPath, QStringLiteral("HostName")),
             QStringLiteral("station-7"));
    QCOMPARE(manager->valueInt(Setting::Fuse), 20);
    QCOMPARE(updated.size(), 2);
    QCOMPARE(updated.at(1).at(0).value<Setting::Type>(), Setting::HostName);
    QCOMPARE(updated.at(1).at(1).value<SettingValue>().toString(), QStringLiteral("station-7"));
    // Two changes give two writes and two syncs. Merging them would save work, but the first would
    // then be answered before it is on the disk.
    QCOMPARE(count(log, QStringLiteral("Writing config to disk:")), 2);
    QCOMPARE(fileSystemSyncs, 2);

    // A refused value changes nothing.
    QVERIFY(!manager->setValue(Setting::Fuse, QStringLiteral("many")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Setting \"fuse\" didn't validate!")));
    QCOMPARE(manager->valueInt(Setting::Fuse), 20);
    QCOMPARE(updated.size(), 2);
    // Gives a write queued by the refused change the chance to run, so that the unchanged count
    // below means that there was none.
    QCoreApplication::processEvents();
    QCOMPARE(count(log, QStringLiteral("Writing config to disk:")), 2);
}

void TestConfigurationManager::platformAndWriteOnlyWrittenAtOnce()
{
    ConfigFixture station;
    const auto manager = loaded();
    QSignalSpy updated(manager->notifier(), &ConfigurationUpdateNotifier::settingUpdated);
    fileSystemSyncs = 0;

    MessageLog log;
    QVERIFY(manager->setValue(Setting::Outlet1Fuse, 32));
    QCOMPARE(ConfigFixture::stored(station.platformPath, QStringLiteral("outlet/1/fuse")),
             QStringLiteral("32"));
    // Writing one key keeps the others of the platform file.
    QCOMPARE(ConfigFixture::stored(station.platformPath, QStringLiteral("outlet/size")),
             QStringLiteral("2"));

    QVERIFY(manager->setValue(Setting::AuthorizationKey, QString::fromLatin1(AuthorizationKey)));
    QCOMPARE(ConfigFixture::stored(station.writeOnlyPath, QStringLiteral("ocpp/AuthorizationKey")),
             QString::fromLatin1(AuthorizationKey));
    QCOMPARE(manager->valueString(Setting::AuthorizationKey),
             QString::fromLatin1(AuthorizationKey));
    // The log entry of the change carries an empty text where the value would stand, and the line
    // below makes sure that the key appears in no other entry either.
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("setValue 2 \"\"")));
    QCOMPARE(count(log, QString::fromLatin1(AuthorizationKey)), 0);

    QCOMPARE(fileSystemSyncs, 2);
    // In contrast to the main file, changes to platform and write-only settings are not announced
    // by settingUpdated.
    QCOMPARE(updated.size(), 0);
    QCOMPARE(count(log, QStringLiteral("_saveConfigRequest")), 0);
    // The serial number comes from the platform environment map, which the manager reads but does
    // not write.
    QVERIFY(!manager->setValue(Setting::SerialNo, QStringLiteral("x")));
}

void TestConfigurationManager::failedSaveIsRefused_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::newRow("main file") << int(Setting::HostName) << "vantrel.ini"
                               << "HostName";
    QTest::newRow("platform file") << int(Setting::Outlet1Fuse) << "platform.ini"
                                   << "outlet/1/fuse";
}

// A change its file cannot take is refused and leaves nothing in memory that a kill would lose;
// later saves work as before.
void TestConfigurationManager::failedSaveIsRefused()
{
    QFETCH(int, setting);
    QFETCH(QString, file);
    QFETCH(QString, key);
    ConfigFixture station;
    const auto manager = loaded();
    QCoreApplication::processEvents();
    // Short delays, so that several retries fit into the waits below. They are static and would
    // carry over to later tests, so the guard sets them back to 0.
    ConfigurationManager::setSaveRetryDelays(20, 80);
    const QString folder = QFileInfo(station.mainPath).absolutePath();
    const QString path = station.path(file);
    // Declared after the station, so it runs before the fixture is destroyed, which needs a
    // writable folder to remove its files. It also runs when a failed check or QSKIP leaves the
    // function early.
    auto writable = qScopeGuard([&] {
        setWritable(folder, true);
        ConfigurationManager::setSaveRetryDelays(0, 0);
    });
    const Setting::Type type = Setting::Type(setting);
    const QString before = manager->valueString(type);
    // Three different values are in play: the one before, the refused one and the last one.
    // Whichever turns up in the file or in memory therefore tells which write put it there.
    const QString refused =
        type == Setting::HostName ? QStringLiteral("refused") : QStringLiteral("20");
    const QString last = type == Setting::HostName ? QStringLiteral("last") : QStringLiteral("24");
    // Blocking the folder is enough, as a save puts a new file in the place of the old one and
    // needs the folder for that. The settings file itself stays writable.
    if (!setWritable(folder, false))
        QSKIP("the folder cannot be made unwritable here");

    MessageLog log;
    QSignalSpy updated(manager->notifier(), &ConfigurationUpdateNotifier::settingUpdated);
    // After a refusal everything reads as before and nobody was told of a change; a caller that
    // gets false can rely on nothing having happened.
    QVERIFY(!manager->setValue(type, refused));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Not stored, refused to the caller:")));
    QCOMPARE(manager->valueString(type), before);
    QCOMPARE(updated.size(), 0);
    // Long enough for retries to run while the folder is still blocked; the refused value must not
    // get into the file by that way.
    QTest::qWait(100);
    QVERIFY(ConfigFixture::stored(path, key) != refused);

    QVERIFY(setWritable(folder, true));
    // Polls while the event loop runs, since the retry is started from there. The late save does
    // go through, but with the old value in it, as the next two checks show.
    QTRY_VERIFY(log.contains(QtInfoMsg, QStringLiteral("Saved after failed attempts:")));
    QVERIFY(ConfigFixture::stored(path, key) != refused);
    QCOMPARE(manager->valueString(type), before);
    // An earlier failure must not block the store: a new change is written at once, as in the
    // normal case.
    QVERIFY(manager->setValue(type, last));
    QCOMPARE(ConfigFixture::stored(path, key), last);
}

void TestConfigurationManager::abandonedLockDoesNotStall()
{
    // A writer killed right after taking the lock leaves it empty behind.
    ConfigFixture station;
    const auto manager = loaded();
    const QString lock = station.mainPath + QStringLiteral(".lock");
    QFile file(lock);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The time can only be set while the file is open. Five seconds of age tell this lock from one
    // that a living writer has just created and not yet filled.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-5),
                             QFileDevice::FileModificationTime));
    file.close();

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(manager->setValue(Setting::Fuse, 20));
    QCoreApplication::processEvents();
    // The limit is wide for a slow machine and only tells a save that takes over the lock from one
    // that waits for it.
    QVERIFY2(elapsed.elapsed() < 5000, "the save waited for the abandoned lock");
    QCOMPARE(ConfigFixture::stored(station.mainPath, QStringLiteral("fuse")), QStringLiteral("20"));
    // The lock is gone after the save, so the next writer finds the way free.
    QVERIFY(!QFile::exists(lock));
}

void TestConfigurationManager::ownerAndModeKept_data()
{
    // Modes are octal. expectedMode is checked both after loading and after a change.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<int>("expectedMode");
    // vantrel.ini holds secrets: whatever its mode, never readable by others.
    QTest::newRow("vantrel.ini 0640") << "vantrel.ini" << 0640 << false << 0660;
    QTest::newRow("vantrel.ini 0664") << "vantrel.ini" << 0664 << false << 0660;
    QTest::newRow("vantrel.ini 0644") << "vantrel.ini" << 0644 << false << 0660;
    // The platform file keeps its mode exactly, read access for others included. The odd 0604
    // further down shows that the mode is copied and not replaced by a usual one.
    QTest::newRow("platform.ini 0644") << "platform.ini" << 0644 << false << 0644;
    QTest::newRow("vantrel.ini of another user") << "vantrel.ini" << 0640 << true << 0660;
    QTest::newRow("platform.ini of another user") << "platform.ini" << 0604 << true << 0604;
}

void TestConfigurationManager::ownerAndModeKept()
{
    QFETCH(QString, file);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(int, expectedMode);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("Only root can hand a file to another user");

    ConfigFixture station;
    const QString path = station.path(file);
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    // The ids need no account behind them, since chown takes plain numbers. They only have to
    // differ from those of the running user.
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 4321, 4322), 0);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    const auto manager = loaded();
    struct stat loadedFile {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &loadedFile), 0);
    // The change has to land in the file under test, otherwise that file would not be replaced and
    // the checks below would look at the old one.
    if (file == u"platform.ini")
        QVERIFY(manager->setValue(Setting::Outlet1Fuse, 25));
    else
        QVERIFY(manager->setValue(Setting::Fuse, 25));
    QCoreApplication::processEvents();

    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    // A new inode belongs to whoever created it and gets a mode of its own, so owner, group and
    // mode have to be carried over on purpose. The checks that follow depend on this replacement
    // having happened.
    QVERIFY(after.st_ino != loadedFile.st_ino); // replaced, not written in place
    QCOMPARE(after.st_uid, before.st_uid);
    // Null where the machine has no such group; the main file is then expected to keep the group
    // it had. The platform file keeps its group in either case.
    const struct group* settingsGroup = ::getgrnam("configfiles");
    const bool secret = file == u"vantrel.ini";
    QCOMPARE(after.st_gid, secret && settingsGroup ? settingsGroup->gr_gid : before.st_gid);
    // The mask drops the file type bits from st_mode and keeps the permissions together with the
    // set-id and sticky bits.
    QCOMPARE(int(after.st_mode & 07777), expectedMode);
    QCOMPARE(int(loadedFile.st_mode & 07777), expectedMode);
    QCOMPARE(ConfigFixture::stored(path, file == u"platform.ini" ? QStringLiteral("outlet/1/fuse")
                                                                 : QStringLiteral("fuse")),
             QStringLiteral("25"));
}

void TestConfigurationManager::writeOnlyFileIsPrivate_data()
{
    QTest::addColumn<int>("initialMode");
    // A negative mode stands for no file, so loading has to create it; the other rows start from a
    // file with one key in it.
    QTest::newRow("absent") << -1;
    QTest::newRow("existing 0600") << 0600;
    QTest::newRow("existing 0644") << 0644;
}

void TestConfigurationManager::writeOnlyFileIsPrivate()
{
    QFETCH(int, initialMode);
    ConfigFixture station;
    if (initialMode >= 0)
        ConfigFixture::write(station.writeOnlyPath, "[ocpp]\nAuthorizationKey=\n", initialMode);

    const auto manager = loaded();
    // Completed with the four secrets at their defaults, never readable by others.
    QCOMPARE(ConfigFixture::mode(station.writeOnlyPath), 0660);
    const QSettings::SettingsMap stored = ConfigFixture::parse(station.writeOnlyPath);
    // A file that held one key, or did not exist, is filled up to four.
    QCOMPARE(stored.size(), 4);
    for (const char* key :
         {"ocpp/AuthorizationKey", "Automation/MqttPassword", "interface/wlan0/passphrase"})
        QCOMPARE(stored.value(QString::fromLatin1(key)).toString(), QString());
    QCOMPARE(stored.value(QStringLiteral("ems/EhubPassword")).toString(),
             QStringLiteral("Kp4vRw8nQz2tYb"));

    manager->setWriteOnly(QStringLiteral("ocpp/AuthorizationKey"),
                          QString::fromLatin1(AuthorizationKey));
    // Checked again after each way of writing, setWriteOnly() here and setValue() at the end,
    // because a write may replace the file and with it the mode.
    QCOMPARE(ConfigFixture::mode(station.writeOnlyPath), 0660);
    QCOMPARE(ConfigFixture::stored(station.writeOnlyPath, QStringLiteral("ocpp/AuthorizationKey")),
             QString::fromLatin1(AuthorizationKey));
    QCOMPARE(manager->valueString(Setting::AuthorizationKey),
             QString::fromLatin1(AuthorizationKey));
    QVERIFY(manager->setValue(Setting::AutomationMqttPassword, QStringLiteral("pw")));
    QCOMPARE(ConfigFixture::mode(station.writeOnlyPath), 0660);
}

void TestConfigurationManager::setWriteOnlyRefusals_data()
{
    QTest::addColumn<bool>("load");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The complete error text as the caller sees it; the log has the same text with "setWriteOnly
    // " in front.
    QTest::addColumn<QString>("error");
    QTest::newRow("before loading")
        << false << "ocpp/AuthorizationKey" << QString::fromLatin1(AuthorizationKey)
        << "Writeonly handling not yet instantiated";
    QTest::newRow("key not in the file")
        << true << "KirnetClientPresharedKey"
        << "0123456789abcdef"
        << "Parameter not present in writeonly settings: KirnetClientPresharedKey";
    // The key is compared with its case, so a spelling that differs only in that is refused as not
    // present.
    QTest::newRow("key in other case")
        << true << "ocpp/authorizationkey" << QString::fromLatin1(AuthorizationKey)
        << "Parameter not present in writeonly settings: ocpp/authorizationkey";
    QTest::newRow("invalid value") << true << "ocpp/AuthorizationKey"
                                   << "not-hex"
                                   << "Setting ocpp/AuthorizationKey didn't validate!";
    QTest::newRow("passphrase of 3") << true << "interface/wlan0/passphrase"
                                     << "abc"
                                     << "Setting interface/wlan0/passphrase didn't validate!";
}

void TestConfigurationManager::setWriteOnlyRefusals()
{
    QFETCH(bool, load);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, error);
    ConfigFixture station;
    // Not made by loaded(), because the first row needs a manager on which setup() was never
    // called.
    auto manager = std::make_unique<ConfigurationManager>();
    if (load)
        manager->setup();
    QCoreApplication::processEvents();
    const QByteArray before = ConfigFixture::read(station.writeOnlyPath);

    // Called as a bus peer would, so that the refusal travels back as an error.
    // The manager registers itself on the station's connection.
    QDBusConnection bus = DBusManager::instance().connection();
    const QString path = QStringLiteral("/ConfigurationManager");
    // Addressed to the connection's own unique name: the test is caller and called in one, and the
    // refusal takes the path of a real bus call.
    QDBusMessage call = QDBusMessage::createMethodCall(
        bus.baseService(), path, QStringLiteral("com.halvern.stationcore.ConfigurationManager"),
        QStringLiteral("setWriteOnly"));
    call << key << value;
    MessageLog log;
    // BlockWithGui waits with the event loop running, as the manager that has to answer lives in
    // this same thread. Without a reply the call ends after 5000 ms with an error of its own,
    // which the name and text checks below would tell apart.
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 5000);

    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    QCOMPARE(reply.errorMessage(), error);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("setWriteOnly ") + error));
    // A refusal leaves the write-only file byte for byte as it was.
    QCOMPARE(ConfigFixture::read(station.writeOnlyPath), before);
    // An empty text is contained in each log entry, so searching for one would count them all.
    if (!value.isEmpty())
        QCOMPARE(count(log, value), 0);
}

void TestConfigurationManager::setParameterKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // True where the value is taken and written to the main file, false where setParameter()
    // refuses it.
    QTest::addColumn<bool>("stored");
    QTest::newRow("main key") << "HostName"
                              << "station-9" << true;
    // "ocpp/" in front of a key that has no such prefix is accepted, and the value goes to
    // HostName itself. The reverse does not hold: a key that has the prefix is refused without it.
    QTest::newRow("main key with ocpp/ in front") << "ocpp/HostName"
                                                  << "station-9" << true;
    QTest::newRow("prefixed main key") << "ocpp/MeterValueSampleInterval"
                                       << "30" << true;
    QTest::newRow("prefixed key without its prefix") << "MeterValueSampleInterval"
                                                     << "30" << false;
    QTest::newRow("computed") << "HeartbeatInterval"
                              << "60" << false;
    QTest::newRow("computed with ocpp/ in front") << "ocpp/HeartbeatInterval"
                                                  << "60" << false;
    // setParameter() reaches main file settings only. Platform and write-only keys are refused,
    // although setValue() can change them.
    QTest::newRow("platform key") << "outlet/size"
                                  << "1" << false;
    QTest::newRow("write-only key") << "ocpp/AuthorizationKey"
                                    << "x" << false;
    QTest::newRow("unknown key") << "nope"
                                 << "1" << false;
    QTest::newRow("invalid value") << "ocpp/MeterValueSampleInterval"
                                   << "soon" << false;
}

void TestConfigurationManager::setParameterKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, stored);
    ConfigFixture station;
    {
        ConfigurationManager before;
        MessageLog log;
        // Before loading each row is refused, including those whose key and value are fine.
        QVERIFY(!before.setParameter(key, value));
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("setParameter Could not set value")));
    }
    const auto manager = loaded();
    QSignalSpy updated(manager->notifier(), &ConfigurationUpdateNotifier::settingUpdated);
    MessageLog log;
    QCOMPARE(manager->setParameter(key, value), stored);
    QCoreApplication::processEvents();
    // A stored parameter is announced once and written once. A refused one causes neither, even
    // after events have been processed.
    QCOMPARE(updated.size(), stored ? 1 : 0);
    QCOMPARE(count(log, QStringLiteral("Writing config to disk:")), stored ? 1 : 0);
    const Setting::Type type = Setting::fromKey(key);
    // Looked up under the setting's own key and not the one passed in: "ocpp/HostName" is found as
    // HostName. The row with an invalid value names a main file setting, so no message about a
    // missing parameter is expected for it.
    if (stored)
        QCOMPARE(ConfigFixture::stored(station.mainPath, Setting::keyName(type)), value);
    else if (type == Setting::Invalid || Setting::storage(type) != Setting::Main)
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Missing parameter from settings")));
}

void TestConfigurationManager::changeModemWanType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("apn");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("wan");
    QTest::addColumn<QString>("storedApn");
    // One announcement for each setting changed: none on refusal, one when only wan changes, two
    // when the access point name changes with it.
    QTest::addColumn<int>("announcements");
    QTest::newRow("capital M") << "Modem"
                               << "internet" << false << "eth0"
                               << "old.apn" << 0;
    QTest::newRow("eth0") << "eth0"
                          << "" << false << "eth0"
                          << "old.apn" << 0;
    // An empty name means leaving the stored one alone, not clearing it, so old.apn stays.
    QTest::newRow("modem, no apn") << "modem"
                                   << "" << true << "modem"
                                   << "old.apn" << 1;
    QTest::newRow("modem and apn") << "modem"
                                   << "internet" << true << "modem"
                                   << "internet" << 2;
}

void TestConfigurationManager::changeModemWanType()
{
    QFETCH(QString, type);
    QFETCH(QString, apn);
    QFETCH(bool, result);
    QFETCH(QString, wan);
    QFETCH(QString, storedApn);
    QFETCH(int, announcements);
    // Both settings start at values that differ from what the call writes, so an unwanted or a
    // forgotten change shows in the file.
    ConfigFixture station("[General]\nwan=eth0\n[interface]\nmodem\\apn=old.apn\n");
    const auto manager = loaded();
    QSignalSpy updated(manager->notifier(), &ConfigurationUpdateNotifier::settingUpdated);

    QCOMPARE(manager->changeModemWanType(type, apn), result);
    QCoreApplication::processEvents();
    QCOMPARE(updated.size(), announcements);
    QCOMPARE(ConfigFixture::stored(station.mainPath, QStringLiteral("wan")), wan);
    QCOMPARE(ConfigFixture::stored(station.mainPath, QStringLiteral("interface/modem/apn")),
             storedApn);
}

void TestConfigurationManager::uptimeFollowsClockSetBack()
{
    FakeClock clock;
    // Installed before the manager is created, because the start time that the uptime counts from
    // is taken from this clock. The pointer stays in use, so moving clock.now later takes effect
    // at once.
    SystemClock::install(&clock);
    ConfigurationManager manager;
    clock.now = clock.now.addSecs(90);
    QCOMPARE(manager.getProgramUptime(), 90);

    // Now 3510 seconds before the start (90 - 3600), which would make the uptime negative. The
    // manager answers 0 instead and takes the present time as its new start.
    clock.now = clock.now.addSecs(-3600);
    MessageLog log;
    QCOMPARE(manager.getProgramUptime(), 0);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("getProgramUptime Correcting startup time")));
    // Counted from the corrected start this gives 5; from the first one it would be -3505.
    clock.now = clock.now.addSecs(5);
    QCOMPARE(manager.getProgramUptime(), 5);
    // The clock is a local variable, so it has to be taken out before the function ends and the
    // pointer goes stale.
    SystemClock::install(nullptr);
}

// Creates a QCoreApplication without a GUI, which the event processing and the bus calls need. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestConfigurationManager)
#include "tst_configurationmanager.moc"
