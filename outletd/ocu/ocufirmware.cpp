#include "ocufirmware.h"

#include "outletlogging.h"
#include "outletpaths.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

namespace {

constexpr int ByteCountAt = 1;
constexpr int AddressAt = 3;
constexpr int TypeAt = 7;
constexpr int DataAt = 9;
constexpr int ChecksumLength = 2;
constexpr int WordDigits = 4;

std::optional<uint> hexValue(const QString& line, qsizetype at, qsizetype digits)
{
    if (at < 0 || at + digits > line.size())
        return std::nullopt;
    const QStringView text = QStringView(line).mid(at, digits);
    // Qt would take a sign or a "0x" prefix; a record has hex digits only.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f || !std::isxdigit(c.toLatin1()))
            return std::nullopt;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? std::optional<uint>(value) : std::nullopt;
}

QString hexByte(uint value)
{
    return QStringLiteral("%1").arg(value & 0xff, 2, 16, QLatin1Char('0')).toUpper();
}

struct VersionCache {
    std::mutex mutex;
    OcuFirmwareVersion metering;
    OcuFirmwareVersion phaseSwitching;
};

VersionCache& versionCache()
{
    static VersionCache cache;
    return cache;
}

} // namespace

namespace OcuFirmware {

QString firmwarePath(OcuProductFamily family)
{
    return family == OcuProductFamily::Metering ? OutletPaths::ocuFirmwareFile() : QString();
}

QString versionPath(const QString& firmwarePath)
{
    static const QLatin1String Hex(".hex");
    QString path = firmwarePath;
    if (path.endsWith(Hex))
        path.chop(Hex.size());
    return path + QStringLiteral(".version");
}

bool firmwareFileValid(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        qCCritical(lcFirmwareOcu) << "firmwareFileValid" << path << "does not exist!";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcFirmwareOcu) << "firmwareFileValid" << path
                                 << "could not open firmware update file for reading!";
        return false;
    }
    if (file.size() > MaxFileSize) {
        qCWarning(lcFirmwareOcu) << "firmwareFileValid" << path
                                 << "file size too large! Max:" << MaxFileSize << "bytes";
        return false;
    }
    if (file.size() == 0) {
        qCWarning(lcFirmwareOcu) << "firmwareFileValid" << path << "is empty!";
        return false;
    }

    QTextStream stream(&file);
    bool endOfFileSeen = false;
    while (!stream.atEnd()) {
        HexRecord record;
        if (!parseHexRecord(stream.readLine(), record)) {
            qCWarning(lcFirmwareOcu) << "firmwareFileValid"
                                     << "got parsing error during test of" << path;
            return false;
        }
        if (record.recordType > HexRecord::EndOfFile) {
            qCWarning(lcFirmwareOcu) << "firmwareFileValid"
                                     << "faulty record type for OCU firmware in" << path;
            return false;
        }
        if (record.recordType == HexRecord::EndOfFile) {
            if (endOfFileSeen) {
                qCWarning(lcFirmwareOcu) << "firmwareFileValid"
                                         << "multiple eof record types in" << path;
                return false;
            }
            endOfFileSeen = true;
        }
    }
    qCInfo(lcFirmwareOcu) << "firmwareFileValid" << path << "validated ok!";
    return true;
}

OcuFirmwareVersion firmwareFileVersion(const QString& path)
{
    const QString version = versionPath(path);
    if (!QFileInfo::exists(version)) {
        qCCritical(lcFirmwareOcu) << "firmwareFileVersion" << version << "does not exist!";
        return {};
    }
    QFile file(version);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCCritical(lcFirmwareOcu) << "firmwareFileVersion" << version
                                  << "could not open firmware version file for reading!";
        return {};
    }
    QTextStream stream(&file);
    bool ok = false;
    const quint16 word = stream.readLine().toUShort(&ok);
    if (!ok) {
        qCCritical(lcFirmwareOcu) << "firmwareFileVersion"
                                  << "could not parse version number from" << version;
        return {};
    }
    if (word <= 0xff)
        return OcuFirmwareVersion::fromRegisters(word);
    const quint16 additional = stream.readLine().toUShort(&ok);
    if (!ok) {
        qCCritical(lcFirmwareOcu) << "firmwareFileVersion"
                                  << "could not parse patch level number from" << version;
        return OcuFirmwareVersion::fromRegisters(word);
    }
    return OcuFirmwareVersion::fromRegisters(word, additional, stream.readLine());
}

OcuFirmwareVersion firmwareFileVersionFor(OcuProductFamily family)
{
    VersionCache& cache = versionCache();
    OcuFirmwareVersion* kept = nullptr;
    switch (family) {
    case OcuProductFamily::Metering:
        kept = &cache.metering;
        break;
    case OcuProductFamily::PhaseSwitching:
        kept = &cache.phaseSwitching;
        break;
    case OcuProductFamily::UnknownProduct:
        return {};
    }
    std::lock_guard lock(cache.mutex);
    if (kept->isNull())
        *kept = firmwareFileVersion(firmwarePath(family));
    return *kept;
}

void clearVersionCache()
{
    VersionCache& cache = versionCache();
    std::lock_guard lock(cache.mutex);
    cache.metering = {};
    cache.phaseSwitching = {};
}

bool parseHexFile(const QString& path, QList<HexRecord>& records)
{
    records.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcFirmwareOcu) << "parseHexFile" << path
                                 << "could not open firmware update file for reading!";
        return false;
    }
    if (!firmwareFileValid(path)) {
        qCWarning(lcFirmwareOcu) << "parseHexFile"
                                 << "Invalid firmware update file" << path;
        return false;
    }
    QTextStream stream(&file);
    quint16 words = 0;
    QList<HexRecord> parsed;
    while (!stream.atEnd()) {
        HexRecord record;
        if (!parseHexRecord(stream.readLine(), record)) {
            qCCritical(lcFirmwareOcu) << "parseHexFile"
                                      << "Failed to parse record";
            return false;
        }
        record.recordNumber = words;
        words += quint16(record.data.size());
        parsed.append(std::move(record));
    }
    records = std::move(parsed);
    return true;
}

bool parseHexRecord(const QString& line, HexRecord& record)
{
    if (!line.startsWith(QLatin1Char(':')))
        return false;
    const std::optional<uint> type = hexValue(line, TypeAt, 2);
    if (!type)
        return false;
    record.recordType = quint8(*type);
    record.data.clear();
    if (*type != HexRecord::Data)
        return true;

    if (!_crcOk(line))
        return false;
    const std::optional<uint> count = hexValue(line, ByteCountAt, 2);
    if (!count || *count > MaxDataBytesPerRecord || !hexValue(line, AddressAt, 4))
        return false;
    // A byte count that disagrees with the line would shift the data.
    if (line.size() != DataAt + 2 * qsizetype(*count) + ChecksumLength)
        return false;
    const QString data = line.mid(DataAt, 2 * *count);
    for (qsizetype at = 0; at < data.size(); at += WordDigits) {
        const qsizetype digits = std::min<qsizetype>(WordDigits, data.size() - at);
        const std::optional<uint> word = hexValue(data, at, digits);
        if (!word)
            return false;
        record.data.append(quint16(*word));
    }
    return true;
}

bool _crcOk(const QString& line)
{
    const qsizetype checksumAt = line.size() - ChecksumLength;
    const std::optional<uint> checksum = hexValue(line, checksumAt, ChecksumLength);
    // The bytes between the colon and the checksum come in whole pairs.
    if (!checksum || checksumAt < 1 || (checksumAt - 1) % 2 != 0) {
        qCCritical(lcFirmwareOcu) << "_crcOk"
                                  << "CRC value parsing error!";
        return false;
    }
    uint sum = 0;
    for (qsizetype at = 1; at < checksumAt; at += 2) {
        const std::optional<uint> byte = hexValue(line, at, 2);
        if (!byte) {
            qCCritical(lcFirmwareOcu) << "_crcOk"
                                      << "CRC value parsing error!";
            return false;
        }
        sum += *byte;
    }
    const uint calculated = (0x100 - (sum & 0xff)) & 0xff;
    if (calculated != *checksum) {
        qCCritical(lcFirmwareOcu) << "_crcOk"
                                  << "CRC calculation error for record" << line
                                  << "calculated:" << qUtf8Printable(hexByte(calculated))
                                  << "vs file" << qUtf8Printable(hexByte(*checksum));
        return false;
    }
    return true;
}

} // namespace OcuFirmware
