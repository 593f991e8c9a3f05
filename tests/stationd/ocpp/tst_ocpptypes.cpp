// Protocol texts of the OCPP connector status and error code, with their fallbacks.

#include "ocpptypes.h"

#include <QTest>

class TestOcppTypes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusTexts_data();
    void statusTexts();
    void errorCodeTexts_data();
    void errorCodeTexts();
};

void TestOcppTypes::statusTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    const char* texts[] = {"Available", "Preparing", "Charging", "SuspendedEV", "SuspendedEVSE",
                           "Finishing", "Reserved",  "Faulted",  "Unavailable"};
    // The position in the list is the enum's number, so reordering or inserting an enum value
    // breaks these rows: 3 must give "SuspendedEV" and 4 "SuspendedEVSE".
    for (int i = 0; i < 9; ++i)
        QTest::addRow("%s", texts[i]) << i << QString::fromLatin1(texts[i]);
    // The first number past the end and the one below zero both fall back to the text of value 0.
    QTest::newRow("9") << 9 << "Available";
    QTest::newRow("-1") << -1 << "Available";
}

void TestOcppTypes::statusTexts()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    // The number is cast unchecked, which lets the fallback rows pass values that have no
    // enumerator.
    QCOMPARE(Ocpp::statusToString(Ocpp::ChargePointStatus(number)), text);
}

void TestOcppTypes::errorCodeTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    const char* texts[] = {
        "ConnectorLockFailure", "EVCommunicationError", "GroundFailure",     "HighTemperature",
        "InternalError",        "LocalListConflict",    "NoError",           "OtherError",
        "OverCurrentFailure",   "OverVoltage",          "PowerMeterFailure", "PowerSwitchFailure",
        "ReaderFailure",        "ResetFailure",         "UnderVoltage",      "WeakSignal"};
    for (int i = 0; i < 16; ++i)
        QTest::addRow("%s", texts[i]) << i << QString::fromLatin1(texts[i]);
    // The fallback here is the text of value 7, not of value 0 as for the status: an unknown error
    // is still reported as an error, never as "NoError", which is value 6.
    QTest::newRow("16") << 16 << "OtherError";
    QTest::newRow("-1") << -1 << "OtherError";
}

void TestOcppTypes::errorCodeTexts()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(Ocpp::errorCodeToString(Ocpp::ChargePointErrorCode(number)), text);
}

QTEST_GUILESS_MAIN(TestOcppTypes)
#include "tst_ocpptypes.moc"
