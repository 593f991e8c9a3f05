#pragma once

#include "simobject.h"

// "/DiagnosticManager": knStatus answers the preset text "KnStatus" ("[]") of
// org.vantrel.sim.Diagnostic as it stands, valid JSON or not.
class DiagnosticManagerObject : public SimObject {
    Q_OBJECT
public:
    explicit DiagnosticManagerObject(QObject* parent = nullptr);

public Q_SLOTS:
    int knNumNodes();
    QString knStatus();
};
