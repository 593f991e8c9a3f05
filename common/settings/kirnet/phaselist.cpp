#include "phaselist.h"

#include <QStringList>

void applyPhaseRotation(PhaseList& phases, PhaseRotation rotation)
{
    if (rotation == PhaseRotation::RST)
        return;
    const PhaseList old = phases;
    const QString pattern = phaseRotationToString(rotation);
    // Unknown, and numbers outside the enumeration that read as Unknown.
    if (pattern.size() != 3) {
        phases = PhaseList{0, 0, 0};
        return;
    }
    phases = PhaseList(pattern.size(), 0);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const int source = QStringLiteral("RST").indexOf(pattern.at(i));
        phases[i] = source < 0 ? 0 : old.value(source, 0);
    }
}

PhaseList parsePhaseList(const QString& text)
{
    QString digits = text;
    digits.remove(QLatin1Char('L'));
    PhaseList phases;
    for (const QString& part : digits.split(QLatin1Char(','))) {
        bool ok = false;
        const int phase = part.toInt(&ok);
        phases.append(ok ? phase : 0);
    }
    return phases;
}

QString phaseLetters(const PhaseList& phases)
{
    static const QString Letters = QStringLiteral("xRST");
    QString text;
    for (const int phase : phases)
        text += phase >= 0 && phase < Letters.size() ? Letters.at(phase) : QLatin1Char('x');
    return text;
}

void remapPhases(const PhaseList& reference, PhaseList& phases)
{
    for (int& phase : phases) {
        if (phase != 0)
            phase = int(reference.indexOf(phase) + 1);
    }
}
