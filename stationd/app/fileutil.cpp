/*
 * Reads, hashes, replaces, removes and moves whole files, reporting results through return values
 * and the util log category. Replacing a file goes through AtomicFile, after an optional digest
 * check on the bytes to be written. moveFile() uses removeFile() to clear the destination before
 * it renames.
 */
#include "fileutil.h"

#include "atomicfile.h"
#include "logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // Decoding an empty file can give a null text; swapping it for an empty one keeps null
    // reserved for a file that could not be opened.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

QByteArray fileHash(const QString& path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(algorithm);
    // addData() reads the device to its end piece by piece, so the file is not held in memory
    // whole. A read error gives an empty result, not the digest of a partial file.
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

int writeToFile(const QString& path, const QString& content, const QString& expectedSha256)
{
    // The digest is taken over the UTF-8 bytes that go to disk, so it equals what fileHash() gives
    // for the written file.
    const QByteArray data = content.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    const QString digestText = QString::fromLatin1(digest);
    if (!expectedSha256.isEmpty() && expectedSha256.compare(digestText, Qt::CaseInsensitive) != 0) {
        qCCritical(lcUtil) << "writeToFile"
                           << "sha256 checksum does not match:" << digestText << "vs"
                           << expectedSha256;
        return WriteDigestMismatch;
    }

    // The view carries its length, so zero bytes inside the content do not cut it short.
    if (!AtomicFile::write(QFile::encodeName(path).toStdString(),
                           std::string_view(data.constData(), data.size()))) {
        qCCritical(lcUtil) << "writeToFile"
                           << "could not write to" << path;
        return WriteFailed;
    }
    qCInfo(lcUtil) << "writeToFile"
                   << "wrote to file" << path << "checksum" << digestText;
    return WriteOk;
}

bool removeFile(const QString& path)
{
    // An absent file already meets the goal and counts as success, without a log line or a sync.
    if (!QFileInfo::exists(path))
        return true;
    if (!QFile::remove(path)) {
        qCCritical(lcUtil) << "removeFile"
                           << "failed to remove file" << path;
        return false;
    }
    qCInfo(lcUtil) << "removeFile"
                   << "removed file" << path;
    // A removal changes the folder's entries, so it is the folder that gets synced.
    AtomicFile::syncFolderOf(QFile::encodeName(path).toStdString());
    return true;
}

bool moveFile(const QString& source, const QString& destination)
{
    if (!QFileInfo::exists(source))
        return false;
    // QFile::rename() does not overwrite, so an existing destination has to go first. If that
    // removal fails, the rename below fails and reports it.
    if (QFileInfo::exists(destination))
        removeFile(destination);

    const QString directory = QFileInfo(destination).absolutePath();
    // mkpath() creates missing parents as well: a move to /a/b/c.txt can create both /a and /a/b.
    if (!QDir(directory).exists()) {
        if (!QDir().mkpath(directory)) {
            qCCritical(lcUtil) << "moveFile"
                               << "failed to create destination path" << directory;
            return false;
        }
        qCInfo(lcUtil) << "moveFile"
                       << "created" << directory;
    }

    // When a direct rename is not possible, for instance across file systems, Qt falls back to
    // copying the content and removing the source.
    if (!QFile::rename(source, destination)) {
        qCCritical(lcUtil) << "moveFile"
                           << "failed to move file" << source << "to" << destination;
        return false;
    }
    qCCritical(lcUtil) << "moveFile"
                       << "moved file" << source << "to" << destination;
    // After a successful rename the source path is normally vacant, and removeFile() then returns
    // at once.
    removeFile(source);
    return true;
}
