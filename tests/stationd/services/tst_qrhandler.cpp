// QrHandler against the QR display stand-in, on a clock the test sets: the URLs from the
// template, the refusals of contradicting settings, and the time-based code with its
// validity, its renewal and its resend when the display service comes back.

#include "busnames.h"
#include "messagelog.h"
#include "paymentcode.h"
#include "qrhandler.h"
#include "standin.h"
#include "stationsettings.h"
#include "systemclock.h"
#include "testbus.h"

#include <QTest>

#include <memory>

namespace {
// Also the text that refusedSettings() looks for in the log, so the rows there have to use this
// very constant.
const QString Secret = QStringLiteral("00112233445566778899aabbccddeeff");
// A multiple of 30: the first second of a time step.
constexpr qint64 StepStart = 1700000010;

// Time stands still until a test changes now. Timers are not affected: they go on in real time,
// which codeFollowsItsTimeStep() makes use of.
class SetClock : public SystemClock {
public:
    QDateTime currentUtc() const override { return QDateTime::fromSecsSinceEpoch(now, Qt::UTC); }
    qint64 now = StepStart;
};

QString sent(const QString& data, int outlet, int seconds)
{
    return QStringLiteral("com.orvex.guimanager.qrcode1.SetDataForAuth(\"%1\", %2, %3)")
        .arg(data)
        .arg(outlet)
        .arg(seconds);
}
} // namespace

class TestQrHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void urlsFromTemplate_data();
    void urlsFromTemplate();
    void refusedSettings_data();
    void refusedSettings();
    void codeVectors_data();
    void codeVectors();
    void codeFollowsItsTimeStep();
    void resentWhenTheDisplayReturns();

private:
    QStringList _calls();
    void _configure(const QVariantMap& settings);

    TestBus m_bus;
    StandIn m_display{QStringLiteral("vt-sim-guimanager"), BusNames::GuiManagerQrCode};
    std::unique_ptr<StationSettings> m_settings;
    SetClock m_clock;
};

void TestQrHandler::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_display.start(), qPrintable(m_display.errorOutput()));
}

void TestQrHandler::init()
{
    m_clock.now = StepStart;
    // Installed before a handler can exist, so the first code is already computed from the set
    // time.
    SystemClock::install(&m_clock);
    m_settings = std::make_unique<StationSettings>();
    QVERIFY(succeeded(m_display.control().ClearCalls()));
}

void TestQrHandler::cleanup()
{
    m_settings.reset();
    // The installed clock is a member of this object, so the pointer is withdrawn when the test
    // ends.
    SystemClock::install(nullptr);
}

QStringList TestQrHandler::_calls()
{
    QDBusPendingReply<QStringList> reply = m_display.control().Calls();
    reply.waitForFinished();
    return reply.value();
}

// Stores settings by their key texts and names the key that was refused. The map is walked in key
// order, not in the order a row lists them, so no row may depend on one setting being stored
// before another.
void TestQrHandler::_configure(const QVariantMap& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        QVERIFY2(m_settings->config().setValue(Setting::fromKey(it.key()), it.value()),
                 qPrintable(it.key()));
}

void TestQrHandler::urlsFromTemplate_data()
{
    QTest::addColumn<int>("outlets");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("calls");
    // With a single outlet a URL without placeholders is fine; refusedSettings_data() has the same
    // template refused for two.
    QTest::newRow("one outlet, no placeholder")
        << 1 << QVariantMap{{"adhoc/WebPaymentsURLTemplate", "https://pay.test/p"}}
        << QStringList{sent("https://pay.test/p", 0, 0)};
    // The number in the URL counts from 1 while the outlet argument counts from 0: ".../ST-7/1"
    // goes to outlet 0 and ".../ST-7/2" to outlet 1.
    QTest::newRow("two outlets by number")
        << 2
        << QVariantMap{{"adhoc/WebPaymentsURLTemplate",
                        "https://pay.test/{chargingstationid}/{evse}"},
                       {"adhoc/WebPaymentsChargingStationId", "ST-7"}}
        << QStringList{sent("https://pay.test/ST-7/1", 0, 0),
                       sent("https://pay.test/ST-7/2", 1, 0)};
    // Each outlet takes the id from its own setting, the one ending in 1 for outlet 0 and the one
    // ending in 2 for outlet 1.
    QTest::newRow("two outlets by roaming id")
        << 2
        << QVariantMap{{"adhoc/WebPaymentsURLTemplate", "https://pay.test/{roamingevseid}"},
                       {"adhoc/WebPaymentsRoamingEvseId1", "DE*A*1"},
                       {"adhoc/WebPaymentsRoamingEvseId2", "DE*A*2"}}
        << QStringList{sent("https://pay.test/DE*A*1", 0, 0),
                       sent("https://pay.test/DE*A*2", 1, 0)};
    // The code is empty, and so is its validity: 0 would mean none.
    QTest::newRow("code of length 0")
        << 1
        << QVariantMap{{"adhoc/WebPaymentsURLTemplate", "https://pay.test/?c={totp}"},
                       {"adhoc/WebPaymentsSharedSecret", Secret},
                       {"adhoc/WebPaymentsLength", 0}}
        << QStringList{sent("https://pay.test/?c=", 0, 30)};
}

void TestQrHandler::urlsFromTemplate()
{
    QFETCH(int, outlets);
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, calls);
    _configure(settings);
    // Building the handler is enough to send the URLs, so no reload() follows.
    QrHandler handler(outlets);
    QVERIFY(handler.isEnabled());
    QTRY_COMPARE(_calls(), calls);
}

void TestQrHandler::refusedSettings_data()
{
    QTest::addColumn<int>("outlets");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("critical");
    // Contains {evse} and {totp}, so the rule about telling outlets apart is met and only the
    // setting named by each row is wrong.
    const QString withCode = QStringLiteral("https://pay.test/{evse}?c={totp}");
    QTest::newRow("two outlets, one URL")
        << 2 << QVariantMap{{"adhoc/WebPaymentsURLTemplate", "https://pay.test/p"}}
        << "for dual outlet chargers atleast one of {roamingevseid} or {evse} needs to be set";
    QTest::newRow("validity 0") << 1
                                << QVariantMap{{"adhoc/WebPaymentsURLTemplate", withCode},
                                               {"adhoc/WebPaymentsSharedSecret", Secret},
                                               {"adhoc/WebPaymentsValidityTime", 0}}
                                << "validity time cannot be set to 0";
    // Negative values are refused with the message for 0.
    QTest::newRow("validity below 0") << 1
                                      << QVariantMap{{"adhoc/WebPaymentsURLTemplate", withCode},
                                                     {"adhoc/WebPaymentsSharedSecret", Secret},
                                                     {"adhoc/WebPaymentsValidityTime", -5}}
                                      << "validity time cannot be set to 0";
    QTest::newRow("no secret") << 1 << QVariantMap{{"adhoc/WebPaymentsURLTemplate", withCode}}
                               << "WebPaymentsSharedSecret needs to be set";
    // 65 is the first length beyond the limit; codeVectors_data() covers 64 as the longest that
    // works.
    QTest::newRow("code too long") << 1
                                   << QVariantMap{{"adhoc/WebPaymentsURLTemplate", withCode},
                                                  {"adhoc/WebPaymentsSharedSecret", Secret},
                                                  {"adhoc/WebPaymentsLength", 65}}
                                   << "WebPaymentsLength must be 0 to 64";
    QTest::newRow("code length below 0") << 1
                                         << QVariantMap{{"adhoc/WebPaymentsURLTemplate", withCode},
                                                        {"adhoc/WebPaymentsSharedSecret", Secret},
                                                        {"adhoc/WebPaymentsLength", -1}}
                                         << "WebPaymentsLength must be 0 to 64";
}

void TestQrHandler::refusedSettings()
{
    QFETCH(int, outlets);
    QFETCH(QVariantMap, settings);
    QFETCH(QString, critical);
    _configure(settings);
    // The refusal is logged while the handler is being built, so the log has to be listening
    // before.
    MessageLog log;
    QrHandler handler(outlets);
    QVERIFY(!handler.isEnabled());
    QVERIFY(log.contains(QtCriticalMsg, critical));
    // Reloading with the same settings must not send anything either; the wait after it gives a
    // stray call time to arrive.
    handler.reload();
    QTest::qWait(200);
    QCOMPARE(_calls(), QStringList());
    // The secret never reaches the log.
    for (const MessageLog::Entry& entry : log.entries())
        QVERIFY(!entry.text.contains(Secret));
}

// Expected codes from Python's hmac and hashlib, the key being the secret's text, with the
// alphabet digits, lower case, upper case.
void TestQrHandler::codeVectors_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    // 1700000010 / 30 is 56666667 exactly. Adding 29 seconds leaves the whole quotient alone and
    // so the code; adding 30 makes it 56666668 and changes the code.
    QTest::newRow("first second of a step") << 30 << 8 << Secret << StepStart << "bUPhmDgt";
    QTest::newRow("last second of the step") << 30 << 8 << Secret << StepStart + 29 << "bUPhmDgt";
    QTest::newRow("next step") << 30 << 8 << Secret << StepStart + 30 << "i2jPRQbX";
    // The same hex digits in capitals give another code, since the key is the text itself and not
    // the bytes it could spell.
    QTest::newRow("upper-case key") << 30 << 8 << Secret.toUpper() << StepStart << "nlv3lvWc";
    // At second 0 the step number is 0, which must still give an ordinary code of the full length.
    QTest::newRow("epoch, 60 s, 12")
        << 60 << 12 << "0123456789abcdef" << qint64(0) << "e15a2kWqWh4r";
    // The expected code is one run of 32 characters written twice: position 32 uses the hash from
    // its first byte again.
    QTest::newRow("64 characters wrap around the hash")
        << 30 << 64 << Secret << qint64(1234567890)
        << "qIxFS469UMkvE5FEdIkqxHJssiyhOeBsqIxFS469UMkvE5FEdIkqxHJssiyhOeBs";
    QTest::newRow("length 0") << 30 << 0 << Secret << StepStart << "";
}

void TestQrHandler::codeVectors()
{
    QFETCH(int, step);
    QFETCH(int, length);
    QFETCH(QString, secret);
    QFETCH(qint64, time);
    // The time is narrowed to 32 unsigned bits, so a row's time must not be negative or above
    // 4294967295.
    QTEST(PaymentCode::compute(step, length, secret, std::uint32_t(time)), "code");
}

// One code for the whole step, its validity counting down to 1, and a new code sent when the
// step changes.
void TestQrHandler::codeFollowsItsTimeStep()
{
    // Neither length nor validity is set, so the expected 8 characters and 30 seconds also pin
    // down the defaults.
    _configure({{"adhoc/WebPaymentsURLTemplate", "https://pay.test/{evse}?c={totp}"},
                {"adhoc/WebPaymentsSharedSecret", Secret}});
    QrHandler handler(1);
    QTRY_COMPARE(_calls(), QStringList{sent("https://pay.test/1?c=bUPhmDgt", 0, 30)});
    // The validity sent is what is left of the step, 30 minus the second: 29, 15 and then 1, while
    // the code stays the same.
    for (const int second : {1, 15, 29}) {
        QVERIFY(succeeded(m_display.control().ClearCalls()));
        m_clock.now = StepStart + second;
        // Sends at once with the time just set, without waiting for the refresh timer.
        handler.reload();
        QTRY_COMPARE(_calls(), QStringList{sent("https://pay.test/1?c=bUPhmDgt", 0, 30 - second)});
    }
    // The refresh fires one (real) second after the last send; by then the step has changed.
    QVERIFY(succeeded(m_display.control().ClearCalls()));
    m_clock.now = StepStart + 30;
    // No reload() here: the handler's own timer has to bring the new code. The timeout leaves room
    // beyond the one real second it takes.
    QTRY_COMPARE_WITH_TIMEOUT(_calls(), QStringList{sent("https://pay.test/1?c=i2jPRQbX", 0, 30)},
                              3000);
}

void TestQrHandler::resentWhenTheDisplayReturns()
{
    // A template without a code needs no renewal, so a second call can only come from the
    // display's return.
    _configure({{"adhoc/WebPaymentsURLTemplate", "https://pay.test/p"}});
    QrHandler handler(1);
    QTRY_COMPARE(_calls().size(), 1);
    QVERIFY(succeeded(m_display.control().ReclaimName()));
    // The record is not cleared in between, so 2 means the first send plus exactly one resend.
    QTRY_COMPARE(_calls().filter(QStringLiteral("SetDataForAuth")).size(), 2);
}

QTEST_GUILESS_MAIN(TestQrHandler)
#include "tst_qrhandler.moc"
