/*
 * Answers both queries from presets declared in the constructor and records each call first.
 */
#include "diagnosticmanagerobject.h"

#include "comhalvernstationcorediagnosticmanageradaptor.h"

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Diagnostic");
} // namespace

DiagnosticManagerObject::DiagnosticManagerObject(QObject* parent)
    : SimObject(parent)
{
    new DiagnosticManagerAdaptor(this);
    declareProperty(PresetInterface, QStringLiteral("KnStatus"), QStringLiteral("[]"));
    // The count is a preset of its own and isn't derived from KnStatus, so a test that needs the
    // two to agree must set both.
    declareProperty(PresetInterface, QStringLiteral("KnNumNodes"), 0);
}

int DiagnosticManagerObject::knNumNodes()
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("KnNumNodes")).toInt();
}

QString DiagnosticManagerObject::knStatus()
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("KnStatus")).toString();
}
