#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// Results of writeToFile.
enum WriteResult : int {
    WriteOk = 0,
    // The content's digest is not the expected one; the file was left as it was.
    WriteDigestMismatch = 1,
    WriteFailed = 2,
};

// The whole file as UTF-8; a null text when it cannot be read (an empty file gives an empty,
// non-null text).
QString readFile(const QString& path);
// Lower-case hex digest of the whole file, empty when it cannot be read.
QByteArray fileHash(const QString& path,
                    QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256);
// Replaces the file with the content. With an expected SHA-256 digest (hex, any case) the
// content is checked first and the file is replaced only on a match; the replacement is
// atomic, so readers see either the old or the new file.
int writeToFile(const QString& path, const QString& content, const QString& expectedSha256 = {});
// True when the file is gone afterwards; flushes the file systems after a removal.
bool removeFile(const QString& path);
bool moveFile(const QString& source, const QString& destination);
