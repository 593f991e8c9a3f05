// RfidDaemonDriver against the RFID reader daemon's and the indicator daemon's stand-ins: tags
// handed on, reader errors kept, and the reader's LEDs driven only while the reader is in use.

#include "busnames.h"
#include "configurationmanager.h"
#include "rfiddaemondriver.h"

#include "standin.h"
#include "stationsettings.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Cut from the recorded calls, so that the tables can list bare method calls.
const QString RfidLeds = QStringLiteral("com.halvern.ledmanager.");

} // namespace

class TestRfidDaemonDriver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void tagsAreHandedOn_data();
    void tagsAreHandedOn();
    void readerErrorsAreKept_data();
    void readerErrorsAreKept();
    void ledsFollowTheReaderUse_data();
    void ledsFollowTheReaderUse();
    void enabledBySetting();

private:
    QStringList _ledCalls();

    TestBus m_bus;
    StandIn m_reader{QStringLiteral("vt-sim-rfidd"), BusNames::Rfidd};
    StandIn m_leds{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
};

void TestRfidDaemonDriver::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_reader.start(), qPrintable(m_reader.errorOutput()));
    QVERIFY2(m_leds.start(), qPrintable(m_leds.errorOutput()));
}

void TestRfidDaemonDriver::init()
{
    QVERIFY(succeeded(m_leds.control().ClearCalls()));
}

// Fetches the LED calls in the order received, waiting for the reply, and shortens each to method
// and arguments.
QStringList TestRfidDaemonDriver::_ledCalls()
{
    QDBusPendingReply<QStringList> reply = m_leds.control().Calls();
    reply.waitForFinished();
    QStringList calls = reply.value();
    for (QString& call : calls)
        call.remove(RfidLeds);
    return calls;
}

void TestRfidDaemonDriver::tagsAreHandedOn_data()
{
    QTest::addColumn<int>("controller");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("type");

    QTest::newRow("reader 2") << 2 << "0x04A1B2C3" << 7;
    QTest::newRow("empty text, reader 0") << 0 << "" << 0;
    // Neither the reader number nor the text is checked on the way: quotes, blanks and a reader
    // that doesn't exist go through unchanged.
    QTest::newRow("unknown reader, text as sent") << 9 << "not a tag \"at all\"" << -3;
}

void TestRfidDaemonDriver::tagsAreHandedOn()
{
    QFETCH(int, controller);
    QFETCH(QString, tag);
    QFETCH(int, type);
    RfidDaemonDriver driver;
    // Driver and spy both have to exist before the signal is emitted, since a D-Bus signal is not
    // kept for later listeners.
    QSignalSpy tags(&driver, &RfidDaemonDriver::gotRfidTag);

    QVERIFY(succeeded(m_reader.control().EmitSignal(RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                                                    QStringLiteral("TagsReceived"),
                                                    {controller, tag, type})));
    QVERIFY(tags.wait());
    QCOMPARE(tags.size(), 1);
    // Two values out of three: the type is part of the daemon's signal but is not handed on.
    QCOMPARE(tags.first(), (QVariantList{controller, tag}));
}

void TestRfidDaemonDriver::readerErrorsAreKept_data()
{
    QTest::addColumn<int>("controller");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("kept");

    // Error 0 is reported as well, with failed false, so listeners also learn that a reader is
    // fine.
    QTest::newRow("reader 1 fine") << 1 << 0 << false << 0;
    QTest::newRow("reader 2 failing") << 2 << 9 << true << 9;
    // For a reader the driver doesn't know, readerError() gives -1, which tells it apart from 0, a
    // known reader without an error.
    QTest::newRow("unknown reader: reported, not kept") << 3 << 7 << true << -1;
}

void TestRfidDaemonDriver::readerErrorsAreKept()
{
    QFETCH(int, controller);
    QFETCH(int, error);
    QFETCH(int, kept);
    RfidDaemonDriver driver;
    QSignalSpy failures(&driver, &RfidDaemonDriver::readerFailure);

    // The slot is called by name in the same thread, so it has run when invokeMethod returns and
    // the spy needs no wait. The name and the argument types are matched at run time: renaming the
    // slot fails here, not in the build.
    QVERIFY(QMetaObject::invokeMethod(&driver, "_onReaderError", Q_ARG(int, controller),
                                      Q_ARG(int, error)));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().at(0).toInt(), controller);
    QTEST(failures.first().at(1).toBool(), "failed");
    QCOMPARE(driver.readerError(controller), kept);
    // The other reader keeps its own.
    QCOMPARE(driver.readerError(controller == 1 ? 2 : 1), 0);
}

void TestRfidDaemonDriver::ledsFollowTheReaderUse_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("rfidEnabled");
    QTest::addColumn<int>("authMode");
    QTest::addColumn<QStringList>("calls");

    // What remains when the reader is not in use: it is switched off and indicate(2) sends
    // nothing, yet the brightness is still passed on.
    const QStringList unused{"disableRfid()", "setRfidBrightness(30)"};
    // The same three driver calls as in the other rows, but here the LEDs are enabled and the
    // indication goes through.
    QTest::newRow("reader in use")
        << true << true << 1
        << QStringList{"enableRfid()", "indicateRfid(2)", "setRfidBrightness(30)"};
    QTest::newRow("reader switched off") << true << false << 1 << unused;
    QTest::newRow("no outlet asks for authorization") << true << true << 0 << unused;
    QTest::newRow("no configuration store") << false << true << 1 << unused;
}

void TestRfidDaemonDriver::ledsFollowTheReaderUse()
{
    QFETCH(bool, configured);
    QFETCH(bool, rfidEnabled);
    QFETCH(int, authMode);
    // Stays empty for the row without a configuration store. Declared before the driver, so the
    // store outlives it.
    std::unique_ptr<StationSettings> settings;
    if (configured) {
        settings = std::make_unique<StationSettings>();
        ConfigurationManager& config = settings->config();
        QVERIFY(config.setValue(Setting::RfidEnabled, rfidEnabled));
        // Both outlets get the same mode, so 0 means that neither asks for authorization.
        QVERIFY(config.setValue(Setting::Outlet1AuthMode, authMode));
        QVERIFY(config.setValue(Setting::Outlet2AuthMode, authMode));
    }
    RfidDaemonDriver driver;
    // Use is shown before the indication and the brightness; the expected lists are in this order,
    // so changing it here means changing the rows.
    driver.showReaderUse();
    driver.indicate(2);
    driver.setBrightness(30);
    QTEST(_ledCalls(), "calls");
}

void TestRfidDaemonDriver::enabledBySetting()
{
    // Without a configuration store the default holds.
    QVERIFY(RfidDaemonDriver().isEnabled());

    StationSettings settings;
    RfidDaemonDriver driver;
    // With a store that has no value set, the result is the same as without a store.
    QVERIFY(driver.isEnabled());
    QVERIFY(settings.config().setValue(Setting::RfidEnabled, false));
    // The same driver object sees the change, so the setting is read when asked and not kept from
    // construction.
    QVERIFY(!driver.isEnabled());
}

QTEST_GUILESS_MAIN(TestRfidDaemonDriver)
#include "tst_rfiddaemondriver.moc"
