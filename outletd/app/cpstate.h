#pragma once

#include <QMetaType>
#include <QString>

// The control-pilot state of a port. The control unit reports it in a three-bit field, so a
// value above X can arrive; it is passed on as it is and named "invalid" or 'U'.
// Header-only, so that every outlet-daemon library can use it without linking another.
enum class CpState : int {
    A = 0, // no vehicle
    B = 1, // vehicle connected
    C = 2, // charging requested
    D = 3, // charging with ventilation requested
    E = 4, // pilot shorted to PE, or pilot off
    F = 5, // pilot error
    X = 6, // no state available, or a port the platform does not serve
};

// The one-letter form of the published status: 'U' for anything outside A to X.
inline char cpStateLetter(int state)
{
    static constexpr char Letters[] = "ABCDEFX";
    if (state < int(CpState::A) || state > int(CpState::X))
        return 'U';
    return Letters[state];
}

// "A" to "X" for log lines, "invalid" for anything else.
inline QString cpStateText(int state)
{
    if (state < int(CpState::A) || state > int(CpState::X))
        return QStringLiteral("invalid");
    return QString(QLatin1Char(cpStateLetter(state)));
}

inline QString cpStateText(CpState state)
{
    return cpStateText(int(state));
}

Q_DECLARE_METATYPE(CpState)
