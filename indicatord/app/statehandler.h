#pragma once

#include "boardvariant.h"
#include "indication.h"

#include <QMap>

#include <functional>
#include <memory>
#include <optional>

class Buzzer;
class LedPanel;

// The daemon's vocabulary: a charge state becomes an outlet symbol's persistent indication, an
// outlet code a temporary one, an RFID code the reader's indication and a beep.
class StateHandler {
public:
    enum class Beep { None, TwoTone, Long };

    // The board is asked at every charge state; a test names one.
    explicit StateHandler(std::function<BoardVariant()> board = detectBoardVariant);

    void setState(const std::shared_ptr<LedPanel>& panel, qint32 port, qint32 state);
    void setLedIndication(const std::shared_ptr<LedPanel>& panel, qint32 port, qint32 code);
    void setRfidIndication(const std::shared_ptr<LedPanel>& panel,
                           const std::shared_ptr<Buzzer>& buzzer, qint32 code);

    // The tables, for the handler and its tests.
    static IndicationMap getStateCommon(qint32 state);
    static IndicationMap getStateQuenby(qint32 port, qint32 state);
    static IndicationMap outletIndication(qint32 code);
    // The reader's map (none for the codes that only beep) and the beep of an RFID code.
    static std::optional<IndicationMap> rfidIndication(qint32 code);
    static Beep rfidBeep(qint32 code);

    const QMap<qint32, qint32>& chargeStates() const { return m_chargeStates; }

private:
    void restoreSharedCrossError(const std::shared_ptr<LedPanel>& panel, qint32 port, qint32 state);

    std::function<BoardVariant()> m_board;
    QMap<qint32, qint32> m_chargeStates;
};
