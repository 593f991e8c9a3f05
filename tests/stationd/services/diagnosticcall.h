#pragma once

#include "busctl.h"
#include "busnames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// One method of the station's "/DiagnosticManager" called with busctl; its one answer as text,
// or busctl's error output when the call failed.
inline QString diagnosticCall(const Busctl& busctl, const QString& member)
{
    const Busctl::Result result = busctl.run(
        {QStringLiteral("--json=short"), QStringLiteral("call"), BusNames::StationCore,
         StationCorePaths::DiagnosticManager, StationCoreInterfaces::DiagnosticManager, member});
    if (result.exitCode != 0)
        return QString::fromUtf8(result.err);
    const QJsonValue data = QJsonDocument::fromJson(result.out).object().value("data");
    return data.toArray().at(0).toVariant().toString();
}
