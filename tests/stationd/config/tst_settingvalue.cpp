#include "messagelog.h"
#include "sampledvalue.h"
#include "settingvalue.h"

#include <QTest>

using Measurands = QSet<SampledValue::Measurand>;
using Protocols = QList<BackendProtocol>;

namespace {

QVariant text(const char* value)
{
    return QString::fromUtf8(value);
}

// Checks that a critical message holding the given text was logged, or none when it is empty.
bool criticalAsExpected(const MessageLog& log, const QString& expected)
{
    if (!expected.isEmpty())
        return log.contains(QtCriticalMsg, expected);
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.type == QtCriticalMsg)
            return false;
    }
    return true;
}

} // namespace

class TestSettingValue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void integerViews_data();
    void integerViews();
    void textViews_data();
    void textViews();
    void phaseRotation_data();
    void phaseRotation();
    void phaseRotationTexts();
    void measurandNames_data();
    void measurandNames();
    void measurands_data();
    void measurands();
    void protocols_data();
    void protocols();
    void optionalInt_data();
    void optionalInt();
    void plainValue();
    void readerView_data();
    void readerView();
};

// The views that read the value as an integer: result, then the critical message expected.
void TestSettingValue::integerViews_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("critical");
    const auto row = [](const char* name, const char* view, const QVariant& value, int result,
                        const char* critical = "") {
        QTest::newRow(name) << QString::fromLatin1(view) << value << result
                            << QString::fromLatin1(critical);
    };
    row("kirnet 0", "kirnet", 0, 0);
    row("kirnet 1", "kirnet", text("1"), 1);
    row("kirnet 2", "kirnet", 2, 2);
    row("kirnet 3", "kirnet", 3, 0,
        "KirnetType SettingValue::toKirnetType() const Invalid parameter for KirnetType:  3");
    row("kirnet -1", "kirnet", -1, 0, "Invalid parameter for KirnetType: ");
    row("connector 0", "connector", 0, 0);
    row("connector 3", "connector", text("3"), 3);
    row("connector 4", "connector", 4, 0,
        "ConnectorType SettingValue::toConnectorType() const Invalid connector type: 4");
    row("meter -1", "meter", -1, -1);
    row("meter 0", "meter", text("0"), 0);
    row("meter 4", "meter", 4, 4);
    row("meter 5", "meter", 5, -1,
        "EnergyMeterType SettingValue::toEnergyMeterType() const Unknown energy meter type: 5");
    row("meter -2", "meter", -2, -1, "Unknown energy meter type: -2");
    row("meter not a number", "meter", text("modbus"), 0, "Unknown energy meter type: \"modbus\"");
}

void TestSettingValue::integerViews()
{
    QFETCH(QString, view);
    QFETCH(QVariant, value);
    QFETCH(QString, critical);
    const SettingValue setting(value);
    MessageLog log;
    int result = -100;
    if (view == u"kirnet")
        result = int(setting.toKirnetType());
    else if (view == u"connector")
        result = int(setting.toConnectorType());
    else if (view == u"meter")
        result = int(setting.toEnergyMeterType());
    QTEST(result, "result");
    QVERIFY(criticalAsExpected(log, critical));
}

// The views that compare texts.
void TestSettingValue::textViews_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QString>("critical");
    const auto row = [](const char* name, const char* view, const char* value,
                        const QVariant& result, const char* critical = "") {
        QTest::newRow(name) << QString::fromLatin1(view) << QString::fromUtf8(value) << result
                            << QString::fromLatin1(critical);
    };
    row("events all", "events", "all", 0);
    row("events important", "events", "important", 1);
    row("events none", "events", "none", 2);
    row("events capital", "events", "All", 2,
        "SecurityEventSetting SettingValue::toSecurityEventSetting() const Invalid Security "
        "event setting: \"All\" , defaulting to 'none'");
    row("site none", "site", "none", 1);
    row("site PSK", "site", "PSK", 2);
    row("site psk", "site", "psk", 0,
        "KnSecuritySetting SettingValue::toKnSecuritySetting() const Invalid Kirnet security "
        "setting: \"psk\"");
    row("knair", "knair", "knair", true);
    row("knair mixed case", "knair", "KnAiR", true);
    row("knair modbus", "knair", "modbus", false);
    row("public key every", "publickey", "EveryMeterValue", 2);
    row("public key once", "publickey", "OncePerTransaction", 1);
    row("public key never", "publickey", "Never", 0);
    row("public key lower", "publickey", "never", 0);
    row("vendor Velmar", "vendor", "Velmar AB", "se.velmar");
    row("vendor Dunmere", "vendor", "Dunmere AB", "se.dunmere");
    row("vendor Tarsk", "vendor", "Tarsk AB", "se.tarsk");
    row("vendor Halvern", "vendor", "Halvern AB", "se.halvern");
    row("vendor Orvex", "vendor", "Orvex E-Mobility AB", "com.orvex");
    row("vendor lower case", "vendor", "tarsk ab", "com.orvex",
        "QString SettingValue::toVendorRdnsId() const Did not know vendor RDNS:  \"tarsk ab\"");
    row("address v4", "address", "192.168.1.10", "192.168.1.10");
    row("address v6", "address", "::1", "::1");
    row("address text", "address", "gateway", "");
}

void TestSettingValue::textViews()
{
    QFETCH(QString, view);
    QFETCH(QString, value);
    QFETCH(QString, critical);
    const SettingValue setting{QVariant(value)};
    MessageLog log;
    QVariant result;
    if (view == u"events")
        result = int(setting.toSecurityEventSetting());
    else if (view == u"site")
        result = int(setting.toKnSecuritySetting());
    else if (view == u"knair")
        result = setting.isKnAirMeter();
    else if (view == u"publickey")
        result = setting.toPublicKeyWithSignedMeterValue();
    else if (view == u"vendor")
        result = setting.toVendorRdnsId();
    else if (view == u"address")
        result = setting.toHostAddress().toString();
    QTEST(result, "result");
    QVERIFY(criticalAsExpected(log, critical));
    if (view == u"publickey" || view == u"knair")
        QVERIFY(log.isEmpty());
}

void TestSettingValue::phaseRotation_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("rotation");
    QTest::newRow("RST") << "RST" << 1;
    QTest::newRow("rst") << "rst" << 1;
    QTest::newRow("Rxx") << "Rxx" << 13;
    QTest::newRow("RXX") << "RXX" << 13;
    QTest::newRow("rXx") << "rXx" << 13;
    QTest::newRow("TTT before SSS") << "TTT" << 8;
    QTest::newRow("SSS") << "SSS" << 9;
    QTest::newRow("last") << "xTT" << 45;
    QTest::newRow("no phase") << "xxx" << 0;
    QTest::newRow("one phase twice") << "RRS" << 0;
    QTest::newRow("two letters") << "RS" << 0;
    QTest::newRow("four letters") << "RSTx" << 0;
    QTest::newRow("other letters") << "ABC" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestSettingValue::phaseRotation()
{
    QFETCH(QString, value);
    MessageLog log;
    QTEST(int(SettingValue(QVariant(value)).toPhaseRotation()), "rotation");
    QVERIFY(log.isEmpty());
}

void TestSettingValue::phaseRotationTexts()
{
    for (int i = 1; i <= 45; ++i) {
        const QString text = phaseRotationToString(PhaseRotation(i));
        QCOMPARE(text.size(), 3);
        QCOMPARE(int(SettingValue(QVariant(text)).toPhaseRotation()), i);
    }
    QCOMPARE(phaseRotationToString(PhaseRotation::TTT), QStringLiteral("TTT"));
    QCOMPARE(phaseRotationToString(PhaseRotation(8)), QStringLiteral("TTT"));
    QCOMPARE(phaseRotationToString(PhaseRotation(0)), QStringLiteral("Unknown"));
    QCOMPARE(phaseRotationToString(PhaseRotation(46)), QStringLiteral("Unknown"));
    QCOMPARE(phaseRotationToString(PhaseRotation(-1)), QStringLiteral("Unknown"));
    // Of the 64 three-letter texts, "xxx" and the 18 with one phase twice have no value.
    const QString letters = QStringLiteral("RSTx");
    int known = 0;
    for (const QChar a : letters) {
        for (const QChar b : letters) {
            for (const QChar c : letters) {
                const QString text = QString(a) + b + c;
                if (SettingValue(QVariant(text)).toPhaseRotation() != PhaseRotation::Unknown)
                    ++known;
            }
        }
    }
    QCOMPARE(known, 45);
}

void TestSettingValue::measurandNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("measurand");
    QTest::newRow("Current.Export") << "Current.Export" << 16;
    QTest::newRow("Current.Import") << "Current.Import" << 20;
    QTest::newRow("Current.Offered") << "Current.Offered" << 29;
    QTest::newRow("Energy.Active.Export.Register") << "Energy.Active.Export.Register" << 0;
    QTest::newRow("Energy.Active.Import.Register") << "Energy.Active.Import.Register" << 1;
    QTest::newRow("Energy.Reactive.Export.Register") << "Energy.Reactive.Export.Register" << 2;
    QTest::newRow("Energy.Reactive.Import.Register") << "Energy.Reactive.Import.Register" << 3;
    QTest::newRow("Energy.Active.Export.Interval") << "Energy.Active.Export.Interval" << 4;
    QTest::newRow("Energy.Active.Import.Interval") << "Energy.Active.Import.Interval" << 5;
    QTest::newRow("Energy.Reactive.Export.Interval") << "Energy.Reactive.Export.Interval" << 6;
    QTest::newRow("Energy.Reactive.Import.Interval") << "Energy.Reactive.Import.Interval" << 7;
    QTest::newRow("Frequency") << "Frequency" << 31;
    QTest::newRow("Power.Active.Export") << "Power.Active.Export" << 8;
    QTest::newRow("Power.Active.Import") << "Power.Active.Import" << 9;
    QTest::newRow("Power.Factor") << "Power.Factor" << 10;
    QTest::newRow("Power.Reactive.Export") << "Power.Reactive.Export" << 14;
    QTest::newRow("Power.Reactive.Import") << "Power.Reactive.Import" << 15;
    QTest::newRow("RPM") << "RPM" << 32;
    QTest::newRow("SoC") << "SoC" << 33;
    QTest::newRow("Temperature") << "Temperature" << 28;
    QTest::newRow("Voltage") << "Voltage" << 24;
    QTest::newRow("Power.Offered has no name") << "Power.Offered" << 34;
    QTest::newRow("case counts") << "voltage" << 34;
    QTest::newRow("whole text") << " Voltage" << 34;
    QTest::newRow("empty") << "" << 34;
}

void TestSettingValue::measurandNames()
{
    QFETCH(QString, name);
    QTEST(int(SampledValue::measurandFromString(name)), "measurand");
}

void TestSettingValue::measurands_data()
{
    using M = SampledValue::Measurand;
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Measurands>("measurands");
    QTest::newRow("one") << QVariant(QStringList{"Energy.Active.Import.Register"})
                         << Measurands{M::EnergyActiveImportRegister};
    QTest::newRow("phases replace the combined values")
        << QVariant(QStringList{" Current.Import", "Voltage ", "Power.Factor", "Current.Export"})
        << Measurands{M::CurrentImportL1, M::CurrentImportL2, M::CurrentImportL3,
                      M::VoltageL1,       M::VoltageL2,       M::VoltageL3,
                      M::PowerFactorL1,   M::PowerFactorL2,   M::PowerFactorL3,
                      M::CurrentExportL1, M::CurrentExportL2, M::CurrentExportL3};
    QTest::newRow("duplicates collapse")
        << QVariant(QStringList{"Temperature", "Temperature", "SoC"})
        << Measurands{M::Temperature, M::SoC};
    QTest::newRow("unknown name") << QVariant(QStringList{"Power.Offered", "RPM"})
                                  << Measurands{M::NoMeasurand, M::Rpm};
    QTest::newRow("one text listing two")
        << text("Energy.Active.Import.Register,  Power.Active.Import")
        << Measurands{M::EnergyActiveImportRegister, M::PowerActiveImport};
}

void TestSettingValue::measurands()
{
    QFETCH(QVariant, value);
    QTEST(SettingValue(value).toMeasurands(), "measurands");
}

void TestSettingValue::protocols_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Protocols>("protocols");
    QTest::addColumn<QString>("critical");
    const Protocols ocpp16{BackendProtocol::Ocpp16};
    QTest::newRow("lower case") << text("ocpp16") << ocpp16 << QString();
    QTest::newRow("J with spaces") << text(" OCPP16J ") << ocpp16 << QString();
    QTest::newRow("both give one")
        << QVariant(QStringList{"OCPP16", "OCPP16J"}) << ocpp16 << QString();
    QTest::newRow("among others") << QVariant(QStringList{"OCPP20", "ocpp16"}) << ocpp16
                                  << QString();
    QTest::newRow("NONE") << text("NONE") << Protocols{}
                          << "QList<BackendProtocol> SettingValue::toProtocols() const No "
                             "supported protocols (or None-protocol) found (using None): "
                             "QList(\"NONE\")";
    QTest::newRow("one text listing two")
        << text("OCPP16, OCPP16J") << Protocols{} << "No supported protocols";
}

void TestSettingValue::protocols()
{
    QFETCH(QVariant, value);
    QFETCH(QString, critical);
    MessageLog log;
    QTEST(SettingValue(value).toProtocols(), "protocols");
    QVERIFY(criticalAsExpected(log, critical));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Raw protocols:")));
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Parsed protocols:")));
}

void TestSettingValue::optionalInt_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("number");
    QTest::newRow("empty text") << text("") << false << 0;
    QTest::newRow("not a number") << text("sixteen") << false << 0;
    QTest::newRow("no value") << QVariant() << false << 0;
    QTest::newRow("text 0") << text("0") << true << 0;
    QTest::newRow("text 32") << text("32") << true << 32;
    QTest::newRow("number") << QVariant(16) << true << 16;
}

void TestSettingValue::optionalInt()
{
    QFETCH(QVariant, value);
    QFETCH(bool, present);
    const std::optional<int> result = SettingValue(value).toOptionalInt();
    QCOMPARE(result.has_value(), present);
    if (present)
        QTEST(*result, "number");
}

void TestSettingValue::plainValue()
{
    const SettingValue none;
    QVERIFY(!none.isValid());
    QVERIFY(none.variant().isNull());
    QCOMPARE(none.toString(), QString());
    QCOMPARE(none.toInt(), 0);
    QVERIFY(!none.toBool());

    const SettingValue list{QVariant(QStringList{"a", "b"})};
    QCOMPARE(list.toStringList(), (QStringList{"a", "b"}));
    const SettingValue flag{QVariant(QStringLiteral("true"))};
    QVERIFY(flag.toBool());
    bool ok = false;
    QCOMPARE(SettingValue(QVariant(QStringLiteral("42"))).toInt(&ok), 42);
    QVERIFY(ok);

    // Travels in a variant, as the change signal carries it.
    const QVariant wrapped = QVariant::fromValue(list);
    QCOMPARE(wrapped.value<SettingValue>(), list);
}

void TestSettingValue::readerView_data()
{
    QTest::addColumn<Setting::Type>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    const QVariant entries = QStringList{"0.Operative", "1.Operative", "2.Operative"};
    QTest::newRow("list default") << Setting::Availability << QVariant() << entries;
    QTest::newRow("list stored") << Setting::Availability << entries << entries;
    QTest::newRow("list as one text")
        << Setting::Availability << text(" 0.Operative,1.Operative ,  2.Operative") << entries;
    QTest::newRow("list of one text with commas")
        << Setting::Availability << QVariant(QStringList{"0.Operative, 1.Operative, 2.Operative"})
        << entries;
    QTest::newRow("blank pieces stay")
        << Setting::ProgTags << text("aa,,bb") << QVariant(QStringList{"aa", "", "bb"});
    QTest::newRow("empty default") << Setting::ProgTags << QVariant() << QVariant(QStringList{});
    QTest::newRow("single entry") << Setting::KirnetControllerSecurity << text("PSK")
                                  << QVariant(QStringList{"PSK"});
    QTest::newRow("text setting with a comma") << Setting::HostName << text("a, b") << text("a, b");
    QTest::newRow("number default") << Setting::Fuse << QVariant() << QVariant(16);
}

// The default, a stored list and a list given as one text read alike; other kinds unchanged.
void TestSettingValue::readerView()
{
    QFETCH(Setting::Type, type);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    const SettingValue read =
        value.isValid() ? SettingValue::of(type, value) : SettingValue::defaultOf(type);
    QCOMPARE(read.variant(), expected);
}

QTEST_GUILESS_MAIN(TestSettingValue)
#include "tst_settingvalue.moc"
