/*
 * Builds the model text; "M1" with version "2" becomes "M1, 2".
 */
#include "platformdtos.h"

namespace dto {

QString modelText(const QString& model, const QString& modelVersion)
{
    if (modelVersion == QLatin1String("N/A"))
        return model;
    return model + QStringLiteral(", ") + modelVersion;
}

} // namespace dto
