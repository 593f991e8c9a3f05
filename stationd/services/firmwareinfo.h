#pragma once

#include <QJsonObject>
#include <QString>

// The firmware client type of the site link and the vendor data transfers.
enum class ClientType { Zev = 0, Unknown = 1 };

// What a firmware package says about itself: a tar archive holding "upgrade.tar" (the payload,
// itself a tar archive with "meta-data.json") and "upgrade.tar.md5" (the payload's digest as
// md5sum writes it). Both archives are read in process: no shell, no temporary file.
class FirmwareInfo {
public:
    // Reads the description at once; an unreadable one leaves the object invalid.
    explicit FirmwareInfo(const QString& filePath = defaultFilePath());

    bool isValid() const { return m_valid; }
    QString filePath() const { return m_filePath; }
    bool exists() const;
    // Empty, with a critical line, when the description has none.
    QString version();
    ClientType platform() const;
    // True only when the payload's MD5 digest equals the one the package carries, compared
    // exactly (lower-case hexadecimal, as md5sum writes it).
    bool _verifyEmbeddedMd5() const;

    static ClientType clientTypeFromString(const QString& text);
    static QString clientTypeToString(ClientType type);
    static QString defaultFilePath();

private:
    bool _readMetaData();

    bool m_valid = false;
    QJsonObject m_metaData;
    QString m_filePath;
    QString m_version;
};
