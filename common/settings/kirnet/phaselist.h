#pragma once

#include "settingvalue.h"

#include <QList>
#include <QString>

// A phase list names, per conductor in order, the phase it carries: 0 none, 1 to 3. Its
// letter form writes x, R, S, T.
using PhaseList = QList<int>;

// Reorders the list by the rotation's pattern: R takes the first entry, S the second, T the
// third, x none. Unknown clears every entry.
void applyPhaseRotation(PhaseList& phases, PhaseRotation rotation);
// "L1,L2,L3" and "1,2,3" alike; a part that is no number is 0.
PhaseList parsePhaseList(const QString& text);
QString phaseLetters(const PhaseList& phases);
// Each phase of the list by its position (from 1) in the reference list, 0 when absent.
void remapPhases(const PhaseList& reference, PhaseList& phases);
