/*
 * Derives the payment code from the time step, the secret and an HMAC, and tells how long that
 * code still holds.
 */
#include "paymentcode.h"

#include "constants.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace PaymentCode {

QString compute(int step, int length, const QString& secret, std::uint32_t unixTime)
{
    if (length <= 0 || step <= 0)
        return QString();
    const std::uint64_t counter = unixTime / std::uint32_t(step);
    QByteArray message(8, '\0');
    // Big-endian, as TOTP wants it: counter 258 puts 2 into byte 7 and 1 into byte 6.
    for (int i = 0; i < 8; ++i)
        message[7 - i] = char((counter >> (8 * i)) & 0xff);
    const QByteArray mac =
        QMessageAuthenticationCode::hash(message, secret.toUtf8(), QCryptographicHash::Sha256);
    constexpr int Symbols = int(sizeof(Constants::CodeAlphabet)) - 1;
    // The low four bits of the last byte pick the start, 0 to 15. Reading wraps around the 32
    // bytes: from offset 15, the character at i = 17 uses byte 0.
    const int offset = uchar(mac.back()) & 0x0f;
    QString code;
    code.reserve(length);
    for (int i = 0; i < length; ++i) {
        const uchar byte = uchar(mac.at((offset + i) % mac.size()));
        code += QLatin1Char(Constants::CodeAlphabet[byte % Symbols]);
    }
    return code;
}

int secondsLeft(int step, std::uint32_t unixTime)
{
    if (step <= 0)
        return 0;
    // With a step of 30, time 65 leaves 25 seconds; time 60 leaves the full 30, so the result is
    // never 0 for a valid step.
    return step - int(unixTime % std::uint32_t(step));
}

} // namespace PaymentCode
