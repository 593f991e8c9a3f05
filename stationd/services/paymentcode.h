#pragma once

#include <QString>

#include <cstdint>

// The time-based one-time code of the payment QR code: the counter and keyed hash of TOTP with
// HMAC-SHA-256, each code byte mapped onto the 62-character code alphabet.
namespace PaymentCode {
// The key is the secret's text itself (UTF-8), not the bytes its hexadecimal digits spell. A
// length of 0 or less gives the empty code; a step of 0 or less gives it too.
QString compute(int step, int length, const QString& secret, std::uint32_t unixTime);
// Seconds left in the time step that holds unixTime: 1 to step.
int secondsLeft(int step, std::uint32_t unixTime);
} // namespace PaymentCode
