#include "anynumber.h"

#include "textutils.h"

#include <cmath>

namespace dto {

void setAnyFloat32(Any& target, double value)
{
    setAnyNumber(target, value);
}

void setAnyFloat64(Any& target, double value)
{
    if (std::isnan(value))
        target = QVariant(QStringLiteral("nan"));
    else
        target = QVariant::fromValue(value);
}

} // namespace dto
