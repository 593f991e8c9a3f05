#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

// Control-unit firmware images made by the test: Intel HEX lines with their checksums, and
// the image and version files where the daemon looks for them below a root.
namespace FirmwareFixture {

inline QByteArray recordLine(quint16 address, quint8 type, const QByteArray& bytes)
{
    QByteArray body;
    body.append(char(bytes.size()));
    body.append(char(address >> 8));
    body.append(char(address & 0xff));
    body.append(char(type));
    body.append(bytes);
    quint8 sum = 0;
    for (const char byte : body)
        sum += quint8(byte);
    body.append(char(quint8(0x100 - sum)));
    return ':' + body.toHex().toUpper();
}

// Data records of the sizes given, filled with a running byte count, then the end-of-file
// record; each line ends with a line break.
inline QByteArray image(const QList<int>& recordSizes, bool endOfFile = true)
{
    QByteArray text;
    quint16 address = 0;
    int next = 0;
    for (const int size : recordSizes) {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes.append(char(next++ & 0xff));
        text += recordLine(address, 0, bytes) + '\n';
        address += quint16(size);
    }
    if (endOfFile)
        text += recordLine(0, 1, {}) + '\n';
    return text;
}

// The words the image's data forms, in file order, as the unit must receive them.
inline QList<quint16> imageWords(const QList<int>& recordSizes)
{
    QList<quint16> words;
    int next = 0;
    for (const int size : recordSizes) {
        for (int i = 0; i < size; i += 2) {
            const quint16 high = quint16(next++ & 0xff);
            words << (i + 1 < size ? quint16(high << 8 | (next++ & 0xff)) : high);
        }
    }
    return words;
}

inline QString imagePath(const QString& root)
{
    return root + QStringLiteral("/usr/share/firmware/qlb_firmware.hex");
}

inline QString versionPath(const QString& root)
{
    return root + QStringLiteral("/usr/share/firmware/qlb_firmware.version");
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

} // namespace FirmwareFixture
