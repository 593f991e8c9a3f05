#pragma once

#include <QObject>

// Known to the meta-object system like the other type families; it declares no enumeration.
namespace GenericTypes {
Q_NAMESPACE
} // namespace GenericTypes
