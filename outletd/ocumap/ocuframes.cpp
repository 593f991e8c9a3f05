/*
 * Builds requests to a control unit byte by byte and compares raw answers with them. A caller must
 * keep a write request after sending it, because the matching check needs it to recognise the
 * echo. Nothing is stored between calls.
 */
#include "ocuframes.h"

namespace {
quint8 byteAt(const QByteArray& bytes, int index)
{
    return quint8(bytes.at(index));
}

void appendWord(QByteArray& bytes, quint16 word)
{
    bytes.append(char(word >> 8));
    bytes.append(char(word & 0xff));
}
} // namespace

namespace OcuFrames {

QByteArray commandWriteRequest(quint8 unit, quint8 reg, quint8 value)
{
    QByteArray request;
    request.append(char(unit));
    request.append(char(WriteSingleRegisterFunction));
    request.append(char(0));
    request.append(char(reg));
    request.append(char(0));
    request.append(char(value));
    return request;
}

bool commandWriteAnswerOk(const QByteArray& request, const QByteArray& answer, bool strict)
{
    // The length test comes first so that the indexes below exist: 6 bytes and the CRC make 8. The
    // CRC bytes are counted here, not compared.
    if (request.size() != 6 || answer.size() != 6 + CrcLength)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (answer.at(i) != request.at(i))
            return false;
    }
    return !strict || (byteAt(answer, 4) == 0 && byteAt(answer, 5) == 1);
}

QByteArray exceptionStatusRequest(quint8 unit)
{
    QByteArray request;
    request.append(char(unit));
    request.append(char(ReadExceptionStatusFunction));
    return request;
}

std::optional<quint8> exceptionStatusFromAnswer(quint8 unit, const QByteArray& answer)
{
    if (answer.size() != 3 + CrcLength || byteAt(answer, 0) != unit ||
        byteAt(answer, 1) != ReadExceptionStatusFunction)
        return std::nullopt;
    return byteAt(answer, 2);
}

QByteArray fileRecordRequest(quint8 unit, quint16 file, quint16 record, const QList<quint16>& words)
{
    if (words.isEmpty() || words.size() > MaxFileRecordWords)
        return {};
    QByteArray request;
    request.append(char(unit));
    request.append(char(WriteFileRecordFunction));
    // Counts the bytes that follow: 7 for reference type, file, record and word count, plus two a
    // word. 64 words give 135, which still fits one byte.
    request.append(char(7 + 2 * words.size()));
    request.append(char(FileRecordReferenceType));
    appendWord(request, file);
    appendWord(request, record);
    appendWord(request, quint16(words.size()));
    for (const quint16 word : words)
        appendWord(request, word);
    return request;
}

bool fileRecordAnswerOk(const QByteArray& request, const QByteArray& answer)
{
    // A refused word count gives an empty request, which startsWith finds in any answer; without
    // the first test a 2-byte answer would pass.
    return !request.isEmpty() && answer.size() == request.size() + CrcLength &&
           answer.startsWith(request);
}

} // namespace OcuFrames
