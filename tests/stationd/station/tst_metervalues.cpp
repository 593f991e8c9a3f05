/*
 * Checks how meter readings are turned into text, units and phases, how a record orders its
 * values, and how a signed OCMF record is wrapped into a record of one value. Each slot with a
 * _data partner runs once per row of that table, and the row supplies both the input and the
 * expected result. Most tests work on local values alone. The OCMF test also needs a configuration
 * and a station provider installed in ConfigurationManager, which it has to take out again before
 * its local station goes away.
 */
#include "configurationmanager.h"
#include "metervalues.h"
#include "stationconfig.h"
#include "stationlink.h"
#include "textutil.h"

#include <QTest>

// Lets a SampledValue live in a QVariant. The QList<SampledValue> column of recordText_data
// depends on it, and Qt wants the macro outside any namespace and ahead of that use.
Q_DECLARE_METATYPE(SampledValue)

using M = SampledValue::Measurand;

namespace {
// A station whose outlets' meters have the given public keys.
class KeyedStation : public StationLink {
public:
    // Public key by outlet number, counted from 1; fromOcmf fills it.
    QMap<int, QString> keys;

    int heartbeatInterval() const override { return 0; }
    void setHeartbeatInterval(int) override {}
    int outletCount() const override { return 2; }
    std::optional<EvseManagerTypes::ChargeState> chargeState(int) const override
    {
        return std::nullopt;
    }
    // A port without an entry gives an engaged optional holding a null string, not nullopt,
    // because QMap::value falls back to a default QString.
    std::optional<QString> meterPublicKey(int port) const override { return keys.value(port); }
    std::optional<QList<int>> contactorCycleCounts(int) const override { return std::nullopt; }
    int phaseSequence(int) override { return 0; }
    bool hasOperativeOutlet() const override { return true; }
    std::optional<QString> connectedControllerIdentity() const override { return std::nullopt; }
    void reboot() override {}
    void upgradeFirmware(const QString&) override {}
    void debugAlwaysFail(bool) override {}
    void forceConnectionLost() override {}
    void reloadChargingProfiles() override {}
};

SampledValue sampled(M measurand, double value)
{
    return SampledValue(measurand, value);
}
} // namespace

// Holds no fixture state: every slot builds what it needs, so the tests can run singly or in any
// order.
class TestMeterValues : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sampledValueText_data();
    void sampledValueText();
    void unitsAndPhases_data();
    void unitsAndPhases();
    void defaults();
    void sortingKeepsInsertionOrder();
    void recordText_data();
    void recordText();
    void fromOcmf_data();
    void fromOcmf();
};

void TestMeterValues::sampledValueText_data()
{
    // Kept as int rather than the enum so that rows can also carry numbers outside it, such as 40.
    QTest::addColumn<int>("measurand");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("frequency has one decimal") << int(M::Frequency) << 50.04 << "50.0 [Hz]";
    // Active energy is shown in whole units with halves going up: 1234.5 gives 1235, where
    // rounding half to even would give 1234.
    QTest::newRow("register rounds up")
        << int(M::EnergyActiveImportRegister) << 1234.5 << "1235 [Wh (T)]";
    // Tells rounding away from zero from adding a half and flooring, which would turn -0.5 into 0.
    QTest::newRow("negative half away from zero")
        << int(M::EnergyActiveImportRegister) << -0.5 << "-1 [Wh (T)]";
    // Rounding -0.4 yields a floating-point negative zero, which would print as "-0" if it were
    // formatted as it is.
    QTest::newRow("no negative zero") << int(M::EnergyActiveImportRegister) << -0.4 << "0 [Wh (T)]";
    // The minus sign belongs to the unit and marks export; the value itself stays positive, 2.5
    // becoming 3.
    QTest::newRow("export interval") << int(M::EnergyActiveExportInterval) << 2.5 << "3 [-Wh (I)]";
    QTest::newRow("reactive energy keeps a decimal")
        << int(M::EnergyReactiveImportRegister) << 12.34 << "12.3 [Varh (T)]";
    QTest::newRow("phase current") << int(M::CurrentImportL1) << 16.0 << "16.0 [A1]";
    QTest::newRow("export phase current") << int(M::CurrentExportL3) << 6.26 << "6.3 [-A3]";
    // One decimal applies here too, so 0.98 reads 1.0. Having no unit, the text doesn't show the
    // phase either.
    QTest::newRow("phase power factor") << int(M::PowerFactorL2) << 0.98 << "1.0 [N/A]";
    QTest::newRow("offered current") << int(M::CurrentOffered) << 32.0 << "32.0 [A (PWM)]";
    QTest::newRow("offered power") << int(M::PowerOffered) << 7400.0 << "7400.0 [W (PWM)]";
    QTest::newRow("temperature") << int(M::Temperature) << 41.3 << "41.3 [C]";
    QTest::newRow("state of charge") << int(M::SoC) << 80.0 << "80.0 [%]";
    QTest::newRow("no measurand") << int(M::NoMeasurand) << 5.0 << "5.0 [N/A]";
    QTest::newRow("beyond the table") << 40 << 1.0 << "1.0 [N/A]";
}

void TestMeterValues::sampledValueText()
{
    QFETCH(int, measurand);
    QFETCH(double, value);
    // QTEST compares with the current row's "text" column itself, so that column needs no QFETCH.
    QTEST(sampled(M(measurand), value).toString(), "text");
}

void TestMeterValues::unitsAndPhases_data()
{
    using S = SampledValue;
    QTest::addColumn<int>("measurand");
    QTest::addColumn<int>("unit");
    // 1 to 3 for L1 to L3, and 0 for a measurand that isn't tied to a single phase.
    QTest::addColumn<int>("phase");
    QTest::newRow("export register") << int(M::EnergyActiveExportRegister) << int(S::UnitWh) << 0;
    QTest::newRow("reactive register")
        << int(M::EnergyReactiveExportRegister) << int(S::UnitVarh) << 0;
    QTest::newRow("active power") << int(M::PowerActiveExport) << int(S::UnitW) << 0;
    QTest::newRow("reactive power") << int(M::PowerReactiveImport) << int(S::UnitVar) << 0;
    QTest::newRow("power factor") << int(M::PowerFactor) << int(S::UnitNone) << 0;
    QTest::newRow("power factor L1") << int(M::PowerFactorL1) << int(S::UnitNone) << 1;
    QTest::newRow("power factor L3") << int(M::PowerFactorL3) << int(S::UnitNone) << 3;
    QTest::newRow("export current") << int(M::CurrentExport) << int(S::UnitA) << 0;
    QTest::newRow("export current L2") << int(M::CurrentExportL2) << int(S::UnitA) << 2;
    QTest::newRow("import current L1") << int(M::CurrentImportL1) << int(S::UnitA) << 1;
    QTest::newRow("import current L3") << int(M::CurrentImportL3) << int(S::UnitA) << 3;
    QTest::newRow("voltage") << int(M::Voltage) << int(S::UnitV) << 0;
    QTest::newRow("voltage L2") << int(M::VoltageL2) << int(S::UnitV) << 2;
    QTest::newRow("temperature") << int(M::Temperature) << int(S::UnitCelsius) << 0;
    QTest::newRow("offered current") << int(M::CurrentOffered) << int(S::UnitA) << 0;
    // unit() has nothing for frequency although toString() prints [Hz], so the printed label can't
    // be derived from unit() alone.
    QTest::newRow("frequency") << int(M::Frequency) << int(S::UnitNone) << 0;
    QTest::newRow("no measurand") << int(M::NoMeasurand) << int(S::UnitNone) << 0;
    QTest::newRow("beyond the table") << 99 << int(S::UnitNone) << 0;
    // With the row above, this covers both ends of the lookup: a number below the range must fall
    // back just like one past it.
    QTest::newRow("negative") << -1 << int(S::UnitNone) << 0;
}

void TestMeterValues::unitsAndPhases()
{
    QFETCH(int, measurand);
    const SampledValue value = sampled(M(measurand), 0);
    QTEST(int(value.unit()), "unit");
    QTEST(value.phase(), "phase");
    // Checked on every row, so export currents and out-of-range numbers must give false. The
    // expected value relies on the import phases L1 to L3 being adjacent in the enum.
    QCOMPARE(value.isCurrentImportPhase(),
             measurand >= M::CurrentImportL1 && measurand <= M::CurrentImportL3);
}

void TestMeterValues::defaults()
{
    const SampledValue value;
    QCOMPARE(value.value(), 0.0);
    QVERIFY(!value.signedMeterValue());
    QCOMPARE(value.context(), ReadingContext::SamplePeriodic);
    QCOMPARE(value.measurand(), M::EnergyActiveImportRegister);
    QCOMPARE(value.location(), SampledValue::Outlet);
    QCOMPARE(value.format(), SampledValue::Raw);

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const MeterValues values;
    QCOMPARE(values.connectorId(), 0);
    QCOMPARE(values.transactionId(), 0);
    QCOMPARE(values.sampledValueCount(), 0);
    // Checked separately because QDateTime compares instants: a local-time stamp would pass the
    // two comparisons below.
    QCOMPARE(values.timestamp().timeSpec(), Qt::UTC);
    // The second of slack allows a stamp cut to whole seconds: created at 12:00:00.700 but stored
    // as 12:00:00.000, it lies before the time taken above.
    QVERIFY(values.timestamp() >= before.addSecs(-1));
    QVERIFY(values.timestamp() <= QDateTime::currentDateTimeUtc());
}

void TestMeterValues::sortingKeepsInsertionOrder()
{
    MeterValues values;
    values.setSampledValues({sampled(M::VoltageL1, 230), sampled(M::EnergyActiveImportRegister, 1),
                             sampled(M::CurrentImportL1, 16)});
    // Same measurand as a value already present, added last. The values 1 and 2 tell the two
    // apart, so an unstable sort that swapped them would be noticed.
    values.addSampledValue(sampled(M::EnergyActiveImportRegister, 2));
    const QList<SampledValue> sorted = values.sortedSampledValues();
    QCOMPARE(sorted.size(), 4);
    QCOMPARE(sorted[0].value(), 1.0);
    QCOMPARE(sorted[1].value(), 2.0);
    QCOMPARE(sorted[2].measurand(), M::CurrentImportL1);
    QCOMPARE(sorted[3].measurand(), M::VoltageL1);
    // The record itself stays in the order of insertion.
    QCOMPARE(values.sampledValues().first().measurand(), M::VoltageL1);
}

void TestMeterValues::recordText_data()
{
    QTest::addColumn<int>("connector");
    QTest::addColumn<QList<SampledValue>>("values");
    QTest::addColumn<QString>("text");
    // Voltage goes in first but the register is printed first, so the text follows the sorted
    // order. Each value keeps its own rounding: 12345.4 to 12345, 230.04 to 230.0.
    QTest::newRow("sorted values")
        << 1
        << QList<SampledValue>{sampled(M::VoltageL1, 230.04),
                               sampled(M::EnergyActiveImportRegister, 12345.4)}
        << "Outlet: 1 12345 [Wh (T)] 230.0 [V1]";
    QTest::newRow("no values, no trailing blank") << 2 << QList<SampledValue>{} << "Outlet: 2";
}

void TestMeterValues::recordText()
{
    QFETCH(int, connector);
    QFETCH(QList<SampledValue>, values);
    MeterValues record;
    record.setConnectorId(connector);
    record.setSampledValues(values);
    QTEST(record.toString(), "text");
}

void TestMeterValues::fromOcmf_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<int>("connector");
    QTest::addColumn<QString>("ocmf");
    // The key as readable text, before base64; null where the policy keeps it out.
    QTest::addColumn<QString>("publicKey");

    const QString valid = QStringLiteral(
        R"(OCMF|{"FV":"1.0","GI":"METER","GS":"0815","PG":"T12","RD":[{"TM":"2024-03-01T10:15:00,000+0100 S","TX":"E","RV":12.345,"RU":"kWh","ST":"G"}]}|{"SD":"3045022100AB"})");
    QTest::newRow("key never sent") << "Never" << 1 << valid << QString();
    QTest::newRow("key of the first meter") << "OncePerTransaction" << 1 << valid << "KEY-ONE";
    QTest::newRow("key of the second meter") << "OncePerTransaction" << 2 << valid << "KEY-TWO";
    QTest::newRow("any other connector uses the second")
        << "OncePerTransaction" << 3 << valid << "KEY-TWO";
    // The record is the meter's; the station passes it on as it is for the central system to
    // verify, whatever it holds.
    QTest::newRow("malformed record") << "Never" << 1 << "OCMF|{not json" << QString();
    QTest::newRow("record missing its signature")
        << "Never" << 1 << R"(OCMF|{"FV":"1.0","RD":[]})" << QString();
    // Even an empty record yields one signed value, and the key still comes with it: the policy
    // decides that, not the content.
    QTest::newRow("empty record") << "OncePerTransaction" << 1 << ""
                                  << "KEY-ONE";
    // The characters take several bytes in UTF-8, and the euro sign doesn't exist in Latin-1, so
    // encoding the record any other way would show.
    QTest::newRow("text outside ASCII")
        << "Never" << 2 << R"(OCMF|{"US":"Gräf €"}|{})" << QString();
}

void TestMeterValues::fromOcmf()
{
    QFETCH(QString, policy);
    QFETCH(int, connector);
    QFETCH(QString, ocmf);
    QFETCH(QString, publicKey);

    StationConfig config;
    // A refused policy ends the row here, before a provider is installed, instead of testing under
    // some other policy.
    QVERIFY(config.set(Setting::SignedMeterDataPublicKeyWithSignedMeterValue, policy));
    KeyedStation station;
    station.keys = {{1, QStringLiteral("KEY-ONE")}, {2, QStringLiteral("KEY-TWO")}};
    ConfigurationManager::setStationProvider([&station] { return &station; });

    // The same instant as 10:15 +0100 in the valid record. The malformed and empty rows expect it
    // too, so the timestamp has to come from the argument.
    const QDateTime time(QDate(2024, 3, 1), QTime(9, 15), Qt::UTC);
    const MeterValues values = MeterValues::fromOcmf(ocmf, connector, time);
    // Removed before the first check: a failing QCOMPARE returns from the function at once, and
    // the provider would be left pointing at a destroyed local station.
    ConfigurationManager::setStationProvider({});

    // The connector argument only selects the key; the record's own connector and transaction stay
    // 0 for the caller to set.
    QCOMPARE(values.connectorId(), 0);
    QCOMPARE(values.transactionId(), 0);
    QCOMPARE(values.timestamp(), time);
    QCOMPARE(values.sampledValueCount(), 1);
    const SampledValue value = values.sampledValues().first();
    // Stays 0 even for the record that carries a reading of 12.345 kWh: the energy is found only
    // inside the signed data.
    QCOMPARE(value.value(), 0.0);
    QCOMPARE(value.context(), ReadingContext::TransactionEnd);
    QCOMPARE(value.measurand(), M::EnergyActiveImportRegister);
    QCOMPARE(value.location(), SampledValue::Outlet);
    QCOMPARE(value.format(), SampledValue::SignedData);
    QVERIFY(value.signedMeterValue());
    const SignedMeterValue& signedValue = *value.signedMeterValue();
    QCOMPARE(signedValue.signedMeterData, QString::fromLatin1(ocmf.toUtf8().toBase64()));
    QCOMPARE(fromBase64(signedValue.signedMeterData), ocmf);
    QCOMPARE(signedValue.signingMethod, QString());
    QCOMPARE(signedValue.encodingMethod, QStringLiteral("OCMF"));
    QCOMPARE(fromBase64(signedValue.publicKey), publicKey);
    // Looks at the stored text itself, since a non-empty string that decodes to nothing would pass
    // the line above.
    QCOMPARE(signedValue.publicKey.isEmpty(), publicKey.isEmpty());
}

QTEST_GUILESS_MAIN(TestMeterValues)
#include "tst_metervalues.moc"
