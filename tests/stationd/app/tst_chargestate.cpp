// The charge-state vocabulary: texts, OCPP status and the questions the station asks, for every
// state and for numbers outside the enumeration.

#include "chargestate.h"

#include <QTest>

#include <sstream>

using EvseManagerTypes::ChargeState;

namespace {
// Collects the Qt messages logged during its lifetime and puts the previous handler back at the
// end, also when a failed check leaves the test early. The lines are static, so only one capture
// may be in use at a time: a second one would clear the first one's lines.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer that carries no object. A critical message
    // "x" in the default category becomes "critical default: x"; the other levels are all written
    // as "other".
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        const char* level = type == QtCriticalMsg ? "critical" : "other";
        s_lines.append(QStringLiteral("%1 %2: %3").arg(level, context.category, message));
    }
    // Outlives the capture object and is therefore emptied by the constructor.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// Asks each predicate about the state and returns the names of those that say yes. The names come
// in table order, and the lists are compared in order, so the expected lists must keep it too:
// Connected gives available, authorizable, occupied.
QStringList truePredicates(ChargeState state)
{
    const QList<QPair<const char*, bool (*)(ChargeState)>> predicates = {
        {"available", isAvailable},   {"authorizable", isAuthorizable},
        {"authorized", isAuthorized}, {"occupied", isOccupied},
        {"active", isActive},         {"charging", isCharging},
        {"evReady", isEvReady},       {"evseReady", isEvseReady},
        {"disabled", isDisabled},     {"faulted", isFaulted},
    };
    QStringList names;
    for (const auto& [name, predicate] : predicates) {
        if (predicate(state))
            names.append(QString::fromLatin1(name));
    }
    return names;
}
} // namespace

class TestChargeState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void vocabulary_data();
    void vocabulary();
    void standardStream();
};

void TestChargeState::vocabulary_data()
{
    // The raw number is kept instead of the enumerator, so that rows can hold values the
    // enumeration does not have.
    QTest::addColumn<int>("number");
    // A string literal streamed into a row is stored as QString, so the text columns need that
    // type.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("cpState");
    QTest::addColumn<QString>("ocppStatus"); // empty: not reachable, logs and reports Available
    QTest::addColumn<QStringList>("predicates");

    using L = QStringList;
    QTest::newRow("Available") << 0 << "Available"
                               << "AVAL"
                               << "State A"
                               << "Available" << L{"available"};
    // The row title is the enumerator, the first text what the station prints; here they differ,
    // ActiveCharging against "Charging". It is the only row in which the charging predicate holds.
    QTest::newRow("ActiveCharging") << 1 << "Charging"
                                    << "CHRG"
                                    << "State C2"
                                    << "Charging" << L{"occupied", "active", "charging"};
    QTest::newRow("Pause") << 2 << "Pause"
                           << "PAUS"
                           << "State B1"
                           << "SuspendedEVSE" << L{"occupied", "active"};
    // The OCPP status names the side that holds back: with the vehicle ready it is SuspendedEVSE,
    // and with the station ready, in the EvseReady row, it is SuspendedEV.
    QTest::newRow("EvReady") << 3 << "EvReady"
                             << "EVRD"
                             << "State B1"
                             << "SuspendedEVSE" << L{"occupied", "active", "evReady"};
    QTest::newRow("Faulty") << 4 << "Faulty"
                            << "FLTY"
                            << "State F"
                            << "Faulted" << L{"faulted"};
    // Disabled is not counted as faulted, and it is neither available nor occupied.
    QTest::newRow("Disabled") << 5 << "Disabled"
                              << "DSBL"
                              << "State N/A"
                              << "Unavailable" << L{"disabled"};
    // Available and occupied hold together here, so neither may be taken as the opposite of the
    // other.
    QTest::newRow("Connected") << 6 << "Connected"
                               << "CONN"
                               << "State B1"
                               << "Preparing" << L{"available", "authorizable", "occupied"};
    QTest::newRow("Penalty") << 7 << "Penalty"
                             << "PNTY"
                             << "State B1"
                             << "SuspendedEVSE" << L{"occupied", "active"};
    QTest::newRow("EvseReady") << 8 << "EvseReady"
                               << "NCRQ"
                               << "State B2"
                               << "SuspendedEV" << L{"occupied", "active", "evseReady"};
    // Occupied although the control pilot text is State A. Being authorized, it is no longer
    // authorizable, and it reports Preparing just as Connected does.
    QTest::newRow("Authorized") << 9 << "Authorized"
                                << "AUTH"
                                << "State A"
                                << "Preparing" << L{"authorized", "occupied"};
    // Reported as Faulted over OCPP while the faulted predicate says no, so the two cannot replace
    // each other.
    QTest::newRow("Invalid") << 10 << "Invalid"
                             << "INVL"
                             << "State B1"
                             << "Faulted" << L{};
    // The one row that is active without being occupied.
    QTest::newRow("VehicleMissing") << 11 << "VehicleMissing"
                                    << "GONE"
                                    << "State N/A"
                                    << "SuspendedEV" << L{"active"};
    // Can be authorized again without counting as occupied, unlike Connected.
    QTest::newRow("Finished") << 12 << "Finished"
                              << "DONE"
                              << "State N/A"
                              << "Finishing" << L{"available", "authorizable"};
    // Both hold-time states report Charging over OCPP and State C2, yet the charging predicate is
    // false for them. Their printed names also leave out the "Time" of the enumerator.
    QTest::newRow("SuspendHoldTimeContactor") << 13 << "SuspendHoldContactor"
                                              << "SUHT"
                                              << "State C2"
                                              << "Charging" << L{"occupied", "active"};
    QTest::newRow("StopHoldTimeContactor") << 14 << "StopHoldContactor"
                                           << "STHT"
                                           << "State C2"
                                           << "Charging" << L{"occupied", "active"};
    // Shares the Unavailable status with Disabled, but no predicate holds, not even disabled.
    QTest::newRow("Initializing") << 15 << "Initializing"
                                  << "INIT"
                                  << "State N/A"
                                  << "Unavailable" << L{};
    QTest::newRow("Error") << 16 << "Error"
                           << "ERRO"
                           << "State E"
                           << "Faulted" << L{"faulted"};
    // A real enumerator that gets the same answers as a number outside the enumeration.
    QTest::newRow("Unknown") << 17 << "Unknown"
                             << "UKNW"
                             << "State N/A"
                             << "" << L{};
    // Bare numbers from the bus.
    QTest::newRow("18") << 18 << "Unknown"
                        << "UKNW"
                        << "State N/A"
                        << "" << L{};
    // A value below the range must take the same fallback as one above it.
    QTest::newRow("-1") << -1 << "Unknown"
                        << "UKNW"
                        << "State N/A"
                        << "" << L{};
    QTest::newRow("max int") << 2147483647 << "Unknown"
                             << "UKNW"
                             << "State N/A"
                             << "" << L{};
}

void TestChargeState::vocabulary()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QString, cpState);
    QFETCH(QString, ocppStatus);
    QFETCH(QStringList, predicates);
    // The cast does no range check, so 18 or -1 reaches the functions under test as it is.
    const ChargeState state = ChargeState(number);

    QCOMPARE(toChargeStateString(state), name);
    QCOMPARE(toChargeStateCode(state), code);
    QCOMPARE(toCpStateString(state), cpState);
    // The number must survive the round trip unchanged: 18 comes back as 18, although its text is
    // "Unknown".
    QCOMPARE(chargeStateToInt(state), number);
    QCOMPARE(truePredicates(state), predicates);

    // Installed only now, so that the captured lines come from the OCPP conversion and not from
    // the calls above.
    LogCapture log;
    const Ocpp::ChargePointStatus status = toChargePointStatus(state);
    // Available is also a regular result, so the log line is what tells the fallback from state 0.
    // It is compared whole, including the function signature; a changed signature or wording has
    // to be carried over here. The state appears by name, so 18 and -1 also log "Unknown".
    if (ocppStatus.isEmpty()) {
        QCOMPARE(int(status), int(Ocpp::ChargePointStatus::Available));
        QCOMPARE(
            log.lines(),
            QStringList{"critical default: Ocpp::ChargePointStatus toChargePointStatus(const "
                        "EvseManagerTypes::ChargeState&) Should not be reachable: \"Unknown\""});
    } else {
        // A state with a mapping must convert without logging anything.
        QCOMPARE(Ocpp::statusToString(status), ocppStatus);
        QCOMPARE(log.lines(), QStringList());
    }
}

void TestChargeState::standardStream()
{
    std::ostringstream stream;
    // The stream operator must print the state's text, not its number, and cope with a value
    // outside the enumeration.
    stream << ChargeState::ActiveCharging << '|' << ChargeState::StopHoldTimeContactor << '|'
           << ChargeState(18);
    QCOMPARE(stream.str(), std::string("Charging|StopHoldContactor|Unknown"));
}

QTEST_GUILESS_MAIN(TestChargeState)
#include "tst_chargestate.moc"
