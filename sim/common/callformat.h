#pragma once

#include <QString>
#include <QVariant>

class QDBusMessage;

// The text form of recorded calls: interface.Member(arg1, arg2). Texts are in double quotes
// (with \" and \\ escaped), so an empty text stays visible; booleans are true/false, numbers
// decimal, arrays [a, b], maps {key: value}, structures (a, b).
namespace CallFormat {
QString call(const QDBusMessage& message);
QString value(const QVariant& value);
} // namespace CallFormat
