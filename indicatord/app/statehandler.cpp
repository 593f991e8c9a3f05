/*
 * Turns numeric states and codes into LED maps and beeps by table lookup, then hands the maps to
 * the panel. Charge states and RFID codes set persistent indications, outlet codes temporary ones.
 * Only charge states depend on the board, and only they are remembered, per port, so that a shared
 * red LED can be given back to a port still in Error. Numbers outside a table are accepted and
 * give an empty map, or on Quenby an all-dark one.
 */
#include "statehandler.h"

#include "buzzer.h"
#include "flarionlogging.h"
#include "flarionsettings.h"
#include "ledpanel.h"

#include <array>
#include <optional>

namespace {

// Colour keys: an outlet symbol's, then the RFID reader's.
enum Key : qint32 { Green = 0, Blue = 1, Red = 2, RfidRed = 3, RfidGreen = 4, RfidBlue = 5 };

constexpr Indication Steady{On, 0, 0, 1000, Off};
constexpr Indication Dark = OffIndication;
constexpr Indication SlowBlink{Blink, 0, 0, 1000, Off};
constexpr Indication FastBlink{Blink, 0, 0, 500, Off};
constexpr Indication Fading{Fade, 0, 0, 2000, Off};
constexpr Indication ThreeBlinksThenSteady{Blink, 0, 3, 500, On};
constexpr Indication FourBlinks{Blink, 0, 4, 500, Off};
constexpr Indication EightBlinks{Blink, 0, 8, 500, Off};
constexpr Indication OneBlink{Blink, 0, 1, 500, Off};
constexpr Indication SteadyAfter250{On, 250, 0, 1000, Off};
constexpr Indication SteadyAfter500{On, 500, 0, 1000, Off};

// ChargeState values named where the rules need them.
constexpr qint32 Disabled = 5;
// Also the last index of CommonTable; adding a state means extending that table.
constexpr qint32 Error = 16;

// The Tarvik and Belcor boards, by ChargeState 0..16; Disabled is decided by a setting.
const std::array<IndicationMap, 17> CommonTable = {{
    {{Green, Steady}},                // Available
    {{Blue, Fading}},                 // ActiveCharging
    {{Blue, Steady}},                 // Pause
    {{Blue, Steady}},                 // EvReady
    {{Red, Steady}},                  // Faulty
    {},                               // Disabled
    {{Green, ThreeBlinksThenSteady}}, // Connected
    {{Blue, Steady}},                 // Penalty
    {{Blue, Steady}},                 // EvseReady
    {{Green, FastBlink}},             // Authorized
    {{Red, Steady}},                  // Invalid
    {{Blue, Steady}},                 // VehicleMissing
    {{Green, Steady}},                // Finished
    {{Blue, Steady}},                 // SuspendHoldTimeContactor
    {{Blue, Steady}},                 // StopHoldTimeContactor
    {},                               // Initializing
    {{Red, SlowBlink}},               // Error
}};

// indicateOutlet codes 0..7.
const std::array<IndicationMap, 8> OutletCodes = {{
    {{Red, FourBlinks}},
    {},
    {{Blue, EightBlinks}},
    {{Red, EightBlinks}},
    {{Green, EightBlinks}},
    {{Green, FourBlinks}},
    {{Red, FourBlinks}},
    {{Green, Fading}},
}};

// An absent map and an empty one differ: with none, setRfidIndication leaves the panel alone,
// while an empty map is still passed to it.
struct RfidRow {
    std::optional<IndicationMap> map; // none: the LEDs keep what they show
    StateHandler::Beep beep;
};
// indicateRfid codes 0..6.
const std::array<RfidRow, 7> RfidCodes = {{
    {IndicationMap{{RfidRed, Steady}, {RfidGreen, Steady}}, StateHandler::Beep::None},
    {IndicationMap{{RfidGreen, SteadyAfter250}}, StateHandler::Beep::TwoTone},
    {IndicationMap{{RfidRed, OneBlink}, {RfidGreen, SteadyAfter500}}, StateHandler::Beep::Long},
    {IndicationMap{{RfidRed, Steady}, {RfidGreen, Steady}, {RfidBlue, Steady}},
     StateHandler::Beep::TwoTone},
    {IndicationMap{{RfidGreen, Steady}}, StateHandler::Beep::Long},
    {std::nullopt, StateHandler::Beep::TwoTone},
    {std::nullopt, StateHandler::Beep::Long},
}};

// The size is cast to signed so that a negative index compares as negative. For the 17 rows of
// CommonTable, 0 to 16 pass while -1 and 17 fail.
template <typename Table> bool inTable(const Table& table, qint32 index)
{
    return index >= 0 && index < qint32(table.size());
}

} // namespace

// The function must not be empty: setState calls it without a check, and an empty std::function
// throws.
StateHandler::StateHandler(std::function<BoardVariant()> board)
    : m_board(std::move(board))
{}

IndicationMap StateHandler::getStateCommon(qint32 state)
{
    // Decided ahead of the table, whose row for it is only a placeholder. The setting is read on
    // each call, so a change shows at the next setState, not on LEDs already set.
    if (state == Disabled) {
        if (FlarionSettings::instance().keepGreenPlugLitWhenUnavailable())
            return {{Green, Steady}};
        return {};
    }
    return inTable(CommonTable, state) ? CommonTable[state] : IndicationMap{};
}

// The port only goes into the log. Unlike getStateCommon, Disabled (5) is steady green here
// without asking the setting.
IndicationMap StateHandler::getStateQuenby(qint32 port, qint32 state)
{
    qCDebug(lcStateHandler) << "getStateQuenby"
                            << "Setting LED state for port " << port << " to state: " << state;
    IndicationMap map;
    switch (state) {
    case 0:
    case 3:
    case 5:
    case 6:
    case 9:
    case 12:
        map = {{Green, Steady}};
        break;
    case 1:
    case 2:
    case 7:
    case 8:
        // The other two colours are named as Dark, whereas the green group above leaves them out
        // of its map.
        map = {{Blue, Fading}, {Green, Dark}, {Red, Dark}};
        break;
    case 4:
    case 10:
    case 16:
        map = {{Red, Dark}, {Green, Dark}, {Blue, Dark}};
        break;
    // Reached by 11, 13, 14 and 15 as well as by numbers outside 0 to 16.
    default:
        qCDebug(lcStateHandler) << "getStateQuenby"
                                << "Unknown state: " << state << " - setting all LEDs off for port "
                                << port;
        map = {{Red, Dark}, {Green, Dark}, {Blue, Dark}};
        break;
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        qCDebug(lcStateHandler) << "getStateQuenby"
                                << "Indicator set: " << it.key() << " with effect: " << it->effect;
    return map;
}

// An unknown code gives the same empty map as code 1.
IndicationMap StateHandler::outletIndication(qint32 code)
{
    return inTable(OutletCodes, code) ? OutletCodes[code] : IndicationMap{};
}

// An unknown code gives a present but empty map, not none, so the panel is still called for it,
// without a beep. None is kept for codes 5 and 6.
std::optional<IndicationMap> StateHandler::rfidIndication(qint32 code)
{
    return inTable(RfidCodes, code) ? RfidCodes[code].map : IndicationMap{};
}

StateHandler::Beep StateHandler::rfidBeep(qint32 code)
{
    return inTable(RfidCodes, code) ? RfidCodes[code].beep : Beep::None;
}

void StateHandler::setState(const std::shared_ptr<LedPanel>& panel, qint32 port, qint32 state)
{
    const BoardVariant board = m_board();
    // Stored on every board and for unknown states too, replacing the port's earlier value; an old
    // Error therefore no longer counts when another port changes.
    m_chargeStates.insert(port, state);
    IndicationMap map;
    if (board == BoardVariant::Quenby) {
        map = getStateQuenby(port, state);
    } else {
        // Must come before this port's own map is set, so that the port's new indication is the
        // last one the panel receives. With port 2 in state 16 and port 1 going from 16 to 0, port
        // 2's red blink is set again, then port 1's steady green.
        if (board == BoardVariant::Tarvik)
            restoreSharedCrossError(panel, port, state);
        map = getStateCommon(state);
    }
    qCDebug(lcStateHandler) << "setState"
                            << "Setting LEDs for port" << port << "to ChargeState" << state;
    panel->setPersistentIndication(port, map);
}

// Both Tarvik outlets share one red cross: a port leaving red must not leave the other port's
// Error blink lost, so that port's claim is set again first.
void StateHandler::restoreSharedCrossError(const std::shared_ptr<LedPanel>& panel, qint32 port,
                                           qint32 state)
{
    // A port in Error claims the red cross through its own map, so there is nothing to give back.
    if (state == Error)
        return;
    for (auto it = m_chargeStates.cbegin(); it != m_chargeStates.cend(); ++it) {
        if (it.key() != port && it.value() == Error) {
            // The same indication as the Error row of CommonTable; change both together. One claim
            // is enough for the one cross, so the search stops at the first port found, the lowest
            // number as QMap is sorted.
            panel->setPersistentIndication(it.key(), {{Red, SlowBlink}});
            return;
        }
    }
}

void StateHandler::setLedIndication(const std::shared_ptr<LedPanel>& panel, qint32 port,
                                    qint32 code)
{
    const IndicationMap map = outletIndication(code);
    qCDebug(lcFlarion) << "setLedIndication"
                       << "Setting LEDs for port" << port << "to indication" << code;
    // m_chargeStates is left as it is, so a temporary indication does not affect which port counts
    // as being in Error.
    panel->setTemporaryIndication(port, map);
}

void StateHandler::setRfidIndication(const std::shared_ptr<LedPanel>& panel,
                                     const std::shared_ptr<Buzzer>& buzzer, qint32 code)
{
    // Beeps before the map is looked at, as codes 5 and 6 have a beep but return early below. The
    // buzzer is dereferenced unchecked for codes 1 to 6, so it must not be null.
    switch (rfidBeep(code)) {
    case Beep::TwoTone:
        buzzer->twoToneBeep();
        break;
    case Beep::Long:
        buzzer->longBeep();
        break;
    case Beep::None:
        break;
    }
    const std::optional<IndicationMap> map = rfidIndication(code);
    if (!map)
        return;
    qCDebug(lcFlarion) << "setRfidIndication"
                       << "Setting LEDs for RFID to indication" << code;
    // The reader has no port of its own: its map goes to port 0, told apart by the keys 3 to 5,
    // where outlet maps use 0 to 2.
    panel->setPersistentIndication(0, *map);
}
