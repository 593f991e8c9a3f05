/*
 * Reads a meter through input registers and turns its exponent and mantissa pairs into plain
 * values for meter(). Both public methods select the device first and then go through
 * _readInput(), which logs a failed read and records its reason. A chain of reads stops at the
 * first failure, so the recorded reason is that of the read that failed, and the meter gets no
 * update.
 */
#include "modbuswm3m6.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <cerrno>

using namespace MeterDecoding;

// A reply with fewer registers than asked for counts as a failure, just like an error return of
// -1.
bool ModbusWM3M6::_readInput(modbus_t* context, int address, int count, quint16* destination,
                             const char* operation, const char* what)
{
    if (modbus_read_input_registers(context, address, count, destination) == count)
        return true;
    // Logging and the calls after it can overwrite errno, so it is saved at once for
    // modbus_strerror() and put back for the caller.
    const int error = errno;
    qCCritical(lcModbusMeter) << operation << what;
    setFailureReason(QString::fromLocal8Bit(modbus_strerror(error)));
    errno = error;
    return false;
}

bool ModbusWM3M6::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 software = 0;
    quint16 hardware = 0;
    quint16 model[8] = {};
    quint16 serialWords[4] = {};
    const bool read =
        _readInput(context, 13, 1, &software, "readStatic", "Failure to read REG_SW_REFERENCE") &&
        _readInput(context, 14, 1, &hardware, "readStatic", "Failure to read REG_HW_REFERENCE") &&
        _readInput(context, 1, 8, model, "readStatic", "Failure to read REG_MODEL_NR") &&
        _readInput(context, 9, 4, serialWords, "readStatic", "Failure to read Serial");
    if (!read) {
        reportFailure();
        return false;
    }
    const auto untilZero = [](QByteArray bytes) {
        if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
            bytes.truncate(zero);
        return bytes;
    };
    // One register holds two characters of the hardware reference, and the eight of the model hold
    // up to 16; both texts end at the first zero byte.
    const QString hardwareText = QString::fromLatin1(untilZero(highByteFirst(&hardware, 1)));
    const QString modelText = QString::fromUtf8(untilZero(highByteFirst(model, 8)));
    const QString serial = QString::fromLatin1(highByteFirst(serialWords, 4));
    qCInfo(lcModbusMeter) << "readStatic"
                          << "Software ref:" << software / 100.0 << " Hardware ref:" << hardwareText
                          << " Model ID" << modelText << " Serial:" << serial;
    // No identification code is read from this meter, so 0 is passed for it.
    meter()->updateStatic(modelText, 0, serial, 0);
    return true;
}

bool ModbusWM3M6::readRegisters(modbus_t* context)
{
    selectDevice(context);
    quint16 voltages[6] = {};
    quint16 currents[6] = {};
    quint16 factors[6] = {};
    quint16 frequency[2] = {};
    quint16 power[2] = {};
    quint16 energy[2] = {};
    if (!_readInput(context, 107, 6, voltages, "readRegisters", "Failure to read voltage") ||
        !_readInput(context, 126, 6, currents, "readRegisters", "Failure to read current") ||
        !_readInput(context, 166, 6, factors, "readRegisters", "Failure to read powerfactor") ||
        !_readInput(context, 105, 2, frequency, "readRegisters", "Failure to read freq") ||
        !_readInput(context, 140, 2, power, "readRegisters", "Failure to read power") ||
        !_readInput(context, 434, 2, energy, "readRegisters", "Failure to read energy"))
        return false;
    // This pair arrives in the opposite word order from the one signed32() is given elsewhere, so
    // it is swapped first. The result counts ten-thousandths: 12345 becomes 1.2345. Each power
    // factor is taken from the second word of its pair, where 9500 becomes 0.95.
    const quint16 energyLowFirst[2] = {energy[1], energy[0]};
    meter()->updateReadings(
        exponentMantissa(currents, false), exponentMantissa(currents + 2, false),
        exponentMantissa(currents + 4, false), exponentMantissa(voltages, false),
        exponentMantissa(voltages + 2, false), exponentMantissa(voltages + 4, false),
        factors[1] / 10000.0f, factors[3] / 10000.0f, factors[5] / 10000.0f,
        exponentMantissa(frequency, false), exponentMantissa(power, true),
        signed32(energyLowFirst) / 10000.0, 0.0, 0.0);
    return true;
}
