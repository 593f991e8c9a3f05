/*
 * Reads a firmware image in place, without unpacking it: the image is a tar archive whose member
 * upgrade.tar is itself a tar archive holding meta-data.json. findMember walks the headers of a
 * byte range and returns where a member's data lies, so the range it finds for the inner archive
 * can be searched by a second call. The constructor loads the description once, and version() and
 * platform() answer from that copy. _verifyEmbeddedMd5 opens the file again and compares the MD5
 * of upgrade.tar with the one stored beside it in upgrade.tar.md5.
 */
#include "firmwareinfo.h"

#include "stationpaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <optional>

Q_LOGGING_CATEGORY(lcFirmwareInfo, "fw.info")

namespace {
// Tar works in blocks of 512 bytes: a header fills one, and a member's data is padded to a whole
// number of them.
constexpr qint64 Block = 512;
// The description is small; anything larger is not one.
constexpr qint64 MaxMetaDataSize = 1024 * 1024;
// A larger digest file is read as empty, which fails the check.
constexpr qint64 MaxDigestFileSize = 4096;

// The offset counts from the start of the file, also for a member of the inner archive, so it can
// be passed to seek as it is.
struct Member {
    qint64 offset = 0;
    qint64 size = 0;
};

// A name ends at its first NUL or fills its whole field. Leading "./" is dropped, so
// "./upgrade.tar" is found as "upgrade.tar".
QString cleanName(QByteArray name)
{
    const int end = name.indexOf('\0');
    if (end >= 0)
        name.truncate(end);
    QString text = QString::fromUtf8(name);
    while (text.startsWith(QLatin1String("./")))
        text.remove(0, 2);
    return text;
}

// Reads a number field of a tar header: "00000001750" gives 1000 and an empty field 0. Anything
// but octal digits gives none, and so does the binary form that some archives use for very large
// sizes.
std::optional<qint64> octal(const QByteArray& field)
{
    bool ok = false;
    const QByteArray digits =
        field.left(field.indexOf('\0') < 0 ? field.size() : field.indexOf('\0')).trimmed();
    if (digits.isEmpty())
        return 0;
    const qint64 value = digits.toLongLong(&ok, 8);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

// The named member of the tar archive that occupies [start, end) of the file.
std::optional<Member> findMember(QFile& file, qint64 start, qint64 end, const QString& wanted)
{
    // Carries a long name from its own entry to the header that follows.
    QString longName;
    for (qint64 at = start; at + Block <= end;) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray header = file.read(Block);
        // A block of zeros marks the end of an archive; a short read means that the file is cut
        // off.
        if (header.size() != Block || header.count('\0') == Block)
            return std::nullopt;
        // Fields have fixed places in the header: name at 0, size at 124, type at 156, "ustar" at
        // 257, prefix at 345.
        const std::optional<qint64> size = octal(header.mid(124, 12));
        if (!size)
            return std::nullopt;
        const char type = header.at(156);
        const qint64 data = at + Block;
        // A member that claims to reach past the range ends the search, so a returned member lies
        // wholly inside it. The sum cannot overflow, as twelve octal digits stay below 2 to the
        // power of 36.
        if (data + *size > end)
            return std::nullopt;
        QString name = cleanName(header.left(100));
        if (header.mid(257, 5) == "ustar") {
            const QString prefix = cleanName(header.mid(345, 155));
            if (!prefix.isEmpty())
                name = prefix + QLatin1Char('/') + name;
        }
        // The long name replaces the header's own, which has room for only 100 characters, and is
        // cleared so that it serves one header only.
        if (!longName.isEmpty()) {
            name = longName;
            longName.clear();
        }
        if (type == 'L' || type == 'x') {
            // A long name of the next member: GNU's as plain text, pax's as a "path" record.
            if (*size <= MaxMetaDataSize && file.seek(data)) {
                const QByteArray text = file.read(*size);
                if (type == 'L') {
                    longName = cleanName(text);
                } else {
                    // A pax record is a length, a space, key=value and a line feed. The space in
                    // the search text keeps "linkpath=" from matching, and 6 is the length of "
                    // path=".
                    const int path = text.indexOf(" path=");
                    if (path >= 0)
                        longName =
                            cleanName(text.mid(path + 6, text.indexOf('\n', path) - path - 6));
                }
            }
        } else if ((type == '0' || type == '\0') && name == wanted) {
            // Only a regular file counts, so a folder or link of that name is passed over. The
            // first match wins.
            return Member{data, *size};
        }
        // Rounds the size up to whole blocks: 513 bytes take 1024, 512 take 512 and none take 0.
        // The position moves on by at least the header, so the loop ends.
        at = data + (*size + Block - 1) / Block * Block;
    }
    return std::nullopt;
}

// The limit is checked before reading, so a huge size in a header does not lead to a huge
// allocation. An empty result can mean too large, unreadable or really empty.
QByteArray readMember(QFile& file, const Member& member, qint64 limit)
{
    if (member.size > limit || !file.seek(member.offset))
        return QByteArray();
    return file.read(member.size);
}
} // namespace

FirmwareInfo::FirmwareInfo(const QString& filePath)
    : m_filePath(filePath)
{
    m_valid = _readMetaData();
    if (!m_valid)
        qCCritical(lcFirmwareInfo) << "FirmwareInfo"
                                   << "Couldn't read meta-data";
}

bool FirmwareInfo::exists() const
{
    return QFileInfo::exists(m_filePath);
}

bool FirmwareInfo::_readMetaData()
{
    qCDebug(lcFirmwareInfo) << "_readMetaData"
                            << "Trying to extract the FW files meta-data.json";
    QFile file(m_filePath);
    std::optional<Member> payload;
    std::optional<Member> metaData;
    if (file.open(QIODevice::ReadOnly))
        payload = findMember(file, 0, file.size(), QStringLiteral("upgrade.tar"));
    // The second search is confined to the data of upgrade.tar; a meta-data.json beside it in the
    // outer archive is not considered.
    if (payload)
        metaData = findMember(file, payload->offset, payload->offset + payload->size,
                              QStringLiteral("meta-data.json"));
    if (!metaData) {
        qCCritical(lcFirmwareInfo) << "_readMetaData"
                                   << "Failed to extract meta-data.json from FW file," << 1;
        return false;
    }
    const QByteArray content = readMember(file, *metaData, MaxMetaDataSize);
    // Content that is not a JSON object leaves m_metaData empty, and version() and platform() then
    // find no entry. The return value only tells that the member was found.
    m_metaData = QJsonDocument::fromJson(content).object();
    qCDebug(lcFirmwareInfo) << "_readMetaData"
                            << "Read meta-data object:" << m_metaData;
    return true;
}

QString FirmwareInfo::version()
{
    const auto entry = m_metaData.constFind(QLatin1String("version"));
    if (entry == m_metaData.constEnd()) {
        qCCritical(lcFirmwareInfo) << "firmwareVersion"
                                   << "No version string in meta-data";
        m_version.clear();
        return m_version;
    }
    // A value that is not a string gives an empty version here, while platform() treats one like a
    // missing entry.
    m_version = entry->toString();
    qCInfo(lcFirmwareInfo) << "firmwareVersion"
                           << "Version" << m_version;
    return m_version;
}

ClientType FirmwareInfo::platform() const
{
    const auto entry = m_metaData.constFind(QLatin1String("platform"));
    if (entry == m_metaData.constEnd() || !entry->isString()) {
        qCCritical(lcFirmwareInfo) << "platform"
                                   << "No platform string in meta-data";
        return ClientType::Unknown;
    }
    return clientTypeFromString(entry->toString());
}

// True only when both digests could be obtained and are equal; a file that cannot be opened or
// lacks either member gives false.
bool FirmwareInfo::_verifyEmbeddedMd5() const
{
    qCDebug(lcFirmwareInfo) << "_verifyEmbeddedMd5"
                            << "Parsing fw file: " << m_filePath;
    QFile file(m_filePath);
    QString calculated;
    QString embedded;
    if (file.open(QIODevice::ReadOnly)) {
        if (const std::optional<Member> payload =
                findMember(file, 0, file.size(), QStringLiteral("upgrade.tar"))) {
            QCryptographicHash hash(QCryptographicHash::Md5);
            if (file.seek(payload->offset)) {
                qint64 left = payload->size;
                // Hashed in pieces of at most 1 MiB, so the payload is never held in memory as a
                // whole.
                while (left > 0) {
                    const QByteArray chunk = file.read(std::min<qint64>(left, 1 << 20));
                    if (chunk.isEmpty())
                        break;
                    hash.addData(chunk);
                    left -= chunk.size();
                }
                // After a read that stopped early the digest stays empty and the check fails,
                // instead of comparing the hash of a part.
                if (left == 0)
                    calculated = QString::fromLatin1(hash.result().toHex());
            }
        }
        // The file is expected to start with the digest, followed by a space; the text after it is
        // ignored.
        if (const std::optional<Member> digest =
                findMember(file, 0, file.size(), QStringLiteral("upgrade.tar.md5")))
            embedded = QString::fromUtf8(readMember(file, *digest, MaxDigestFileSize))
                           .split(QLatin1Char(' '))
                           .constFirst();
    }
    if (embedded.isEmpty() || calculated.isEmpty()) {
        qCWarning(lcFirmwareInfo).nospace()
            << "_verifyEmbeddedMd5 md5 can't be empty! md5sum=" << embedded
            << " md5calculated=" << calculated;
        return false;
    }
    // Letter case counts: toHex() gives lower-case digits, so the stored digest has to use them
    // too.
    if (embedded != calculated) {
        qCWarning(lcFirmwareInfo) << "_verifyEmbeddedMd5"
                                  << "embedded md5 does not match calculated md5! " << embedded
                                  << "=!" << calculated;
        return false;
    }
    return true;
}

// Letter case is ignored, so "ZEV" and "zev" are the same; any other text, an empty one included,
// gives Unknown.
ClientType FirmwareInfo::clientTypeFromString(const QString& text)
{
    return text.toLower() == QLatin1String("zev") ? ClientType::Zev : ClientType::Unknown;
}

QString FirmwareInfo::clientTypeToString(ClientType type)
{
    return type == ClientType::Zev ? QStringLiteral("zev") : QStringLiteral("unknown");
}

QString FirmwareInfo::defaultFilePath()
{
    return StationPaths::firmwareImage();
}
