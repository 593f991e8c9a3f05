#pragma once

#include "ocufirmwareversion.h"
#include "ocuregistermap.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// One record of the control unit's firmware image. The record number is not the HEX address:
// it counts the data words of every record before it, so that the image's data, in file
// order, is one run of words numbered from 0.
struct HexRecord {
    static constexpr quint8 Data = 0;
    static constexpr quint8 EndOfFile = 1;

    quint16 recordNumber = 0;
    quint8 recordType = Data;
    // Four hex digits per word, the first byte high; an odd last byte is a word of its own.
    QList<quint16> data;

    bool operator==(const HexRecord& other) const = default;
};

// The firmware image that the daemon keeps every control unit on: an Intel HEX file of data
// and end-of-file records only, and a version file beside it (".version" for ".hex") of the
// version word, and for a long-form word the additional patch number and source revision.
namespace OcuFirmware {

constexpr qint64 MaxFileSize = 90000;
constexpr int MaxDataBytesPerRecord = 16;

// The family's image; empty (no image) but for Metering units.
QString firmwarePath(OcuProductFamily family);
QString versionPath(const QString& firmwarePath);

// Every line a well-formed data or end-of-file record, at most one end-of-file record.
bool firmwareFileValid(const QString& path);
// The null version on any failure.
OcuFirmwareVersion firmwareFileVersion(const QString& path);
// The family's image version, kept once known; while unknown it is read again at every call,
// so a version file that appears later is picked up.
OcuFirmwareVersion firmwareFileVersionFor(OcuProductFamily family);
// Forgets the kept versions; for tests that change the files.
void clearVersionCache();

// Replaces the records with the file's; false when the file is not valid.
bool parseHexFile(const QString& path, QList<HexRecord>& records);
// A record other than a data record is taken by its type alone.
bool parseHexRecord(const QString& line, HexRecord& record);
// The line's last byte is the two's complement of the sum of the bytes before it.
bool _crcOk(const QString& line);

} // namespace OcuFirmware
