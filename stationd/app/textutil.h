#pragma once

#include <QString>

// Standard Base64 (RFC 4648) of the text's UTF-8 bytes, and back.
QString toBase64(const QString& text);
QString fromBase64(const QString& text);
