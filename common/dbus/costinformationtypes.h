#pragma once

#include <QObject>

// Cost information of a running and a finished session (RunningCost, FinalCost).
namespace CostInformationTypes {
Q_NAMESPACE
} // namespace CostInformationTypes
