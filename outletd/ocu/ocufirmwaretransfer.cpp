#include "ocufirmwaretransfer.h"

#include "ocuframes.h"
#include "ocuregistermap.h"
#include "outletlogging.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int Attempts = 3;
constexpr int ExceptionAnswerLength = 5;

int milliseconds(uint32_t seconds, uint32_t microseconds)
{
    return int(seconds * 1000 + (microseconds + 999) / 1000);
}

// The unit's answer to a raw request, read from the line as it comes: libmodbus cannot tell
// the length of a file-record echo. Waits up to the response time-out for the first byte and
// the byte time-out for each further one; an exception answer ends early.
QByteArray receiveEcho(modbus_t* context, int expectedLength, int* error)
{
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    modbus_get_response_timeout(context, &seconds, &microseconds);
    const int responseMs = milliseconds(seconds, microseconds);
    modbus_get_byte_timeout(context, &seconds, &microseconds);
    const int byteMs = milliseconds(seconds, microseconds);

    const int fd = modbus_get_socket(context);
    QByteArray answer;
    char chunk[MODBUS_RTU_MAX_ADU_LENGTH];
    while (answer.size() < expectedLength) {
        const bool exception = answer.size() >= ExceptionAnswerLength && (answer.at(1) & 0x80);
        if (exception)
            break;
        pollfd descriptor{fd, POLLIN, 0};
        const int ready =
            ::poll(&descriptor, 1, answer.isEmpty() || byteMs == 0 ? responseMs : byteMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            *error = ready == 0 ? ETIMEDOUT : errno;
            return answer;
        }
        const ssize_t count =
            ::read(fd, chunk, std::min(sizeof chunk, size_t(expectedLength - answer.size())));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0) {
            *error = count < 0 ? errno : EMBBADDATA;
            return answer;
        }
        answer.append(chunk, count);
    }
    const bool exception = answer.size() >= 3 && (answer.at(1) & 0x80);
    *error = exception ? MODBUS_ENOBASE + quint8(answer.at(2)) : EMBBADDATA;
    return answer;
}

} // namespace

namespace OcuFirmware {

int _transferFirmware(modbus_t* context, QList<HexRecord>& records, int budgetMs)
{
    const int port = modbus_get_slave(context) == OcuRegisterMap::unitAddress(1) ? 1 : 2;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < budgetMs && !records.isEmpty()) {
        if (records.first().recordType != HexRecord::Data) {
            records.removeFirst();
            continue;
        }
        QList<quint16> block = records.first().data;
        const quint16 blockRecord = records.first().recordNumber;
        qsizetype taken = 1;
        while (block.size() < MaxBlockWords && taken < records.size()) {
            HexRecord& next = records[taken];
            if (next.recordType != HexRecord::Data) {
                ++taken;
                continue;
            }
            const qsizetype room = MaxBlockWords - block.size();
            if (next.data.size() <= room) {
                block.append(next.data);
                ++taken;
                continue;
            }
            // The rest of this record starts the next block.
            block.append(next.data.mid(0, room));
            next.data.remove(0, room);
            next.recordNumber += quint16(room);
            break;
        }
        // Data records without data have nothing to send.
        if (!block.isEmpty()) {
            if (!_writeModbusFileRecord(context, ImageFile, blockRecord, quint16(block.size()),
                                        block))
                return TransferFailed;
            const quint16 last = records.last().recordNumber;
            const int percent = last == 0 ? 0 : int(double(blockRecord) / double(last) * 100.0);
            qCDebug(lcFirmwareOcu) << "printUpdateProgress"
                                   << "writing update to OCU" << port << "(address" << blockRecord
                                   << "of" << last << "-" << percent << "%)";
        }
        records.remove(0, taken);
    }
    return records.isEmpty() ? TransferComplete : TransferPending;
}

bool _writeModbusFileRecord(modbus_t* context, quint16 file, quint16 record, quint16 count,
                            const QList<quint16>& words)
{
    const int slave = modbus_get_slave(context);
    const QByteArray request =
        OcuFrames::fileRecordRequest(quint8(slave), file, record, words.mid(0, count));
    int error = EMBBADDATA;
    for (int attempt = 0; !request.isEmpty() && attempt < Attempts; ++attempt) {
        // What a failed attempt left on the line is no answer to the next.
        if (attempt > 0)
            modbus_flush(context);
        if (modbus_send_raw_request(context, reinterpret_cast<const uint8_t*>(request.constData()),
                                    int(request.size())) == -1) {
            error = errno;
            continue;
        }
        const int expected = int(request.size()) + OcuFrames::CrcLength;
        const QByteArray answer = receiveEcho(context, expected, &error);
        if (OcuFrames::fileRecordAnswerOk(request, answer))
            return true;
        if (answer.size() == expected)
            qCCritical(lcFirmwareOcu) << "_writeModbusFileRecord"
                                      << "mismatch between sent/recieved data";
    }
    qCCritical(lcFirmwareOcu) << "_writeModbusFileRecord"
                              << "could not write file record to OCU at address" << slave
                              << "modbus error" << modbus_strerror(error);
    return false;
}

} // namespace OcuFirmware
