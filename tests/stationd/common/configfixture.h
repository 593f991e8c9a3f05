#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <sys/stat.h>

// A folder with the station's settings files, and the environment that points the
// configuration manager at them.
class ConfigFixture {
public:
    explicit ConfigFixture(const QByteArray& mainIni = QByteArray(),
                           const QByteArray& platformIni = QByteArrayLiteral("[outlet]\nsize=2\n"))
    {
        mainPath = m_dir.filePath(QStringLiteral("vantrel.ini"));
        platformPath = m_dir.filePath(QStringLiteral("platform.ini"));
        writeOnlyPath = m_dir.filePath(QStringLiteral("writeonly.ini"));
        mapPath = m_dir.filePath(QStringLiteral("platform.conf"));
        write(mainPath, mainIni);
        write(platformPath, platformIni);
        write(mapPath, QByteArrayLiteral("serialno=00:11:22:33:44:55\nhw_rev=B\n"));
        qputenv("VT_VANTRELCONFIG", QFile::encodeName(mainPath));
        qputenv("VT_PLATFORMCONFIGINI", QFile::encodeName(platformPath));
        qputenv("VT_WRITEONLYCONFIGINI", QFile::encodeName(writeOnlyPath));
        qputenv("VT_PLATFORMCONFIG", QFile::encodeName(mapPath));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static void write(const QString& path, const QByteArray& content, int mode = 0640)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static int mode(const QString& path)
    {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0
                   ? int(status.st_mode & 07777)
                   : -1;
    }

    // The file as a new process would read it: a copy under a name never used before, so
    // that the settings objects of this process cannot answer from their memory.
    static QSettings::SettingsMap parse(const QString& path, bool* ok = nullptr)
    {
        static int copies = 0;
        static QTemporaryDir scratch;
        const QString copy = scratch.filePath(QStringLiteral("copy%1.ini").arg(++copies));
        QFile::copy(path, copy);
        QSettings settings(copy, QSettings::IniFormat);
        QSettings::SettingsMap map;
        for (const QString& key : settings.allKeys())
            map.insert(key, settings.value(key));
        if (ok)
            *ok = settings.status() == QSettings::NoError;
        return map;
    }

    static inline const QString Absent = QStringLiteral("<absent>");

    // One stored value as text, lists joined by ","; Absent when the file lacks the key.
    static QString stored(const QString& path, const QString& key)
    {
        const QVariant value = parse(path).value(key);
        if (!value.isValid())
            return Absent;
        if (value.typeId() == QMetaType::QStringList)
            return value.toStringList().join(QLatin1Char(','));
        return value.toString();
    }

    QString mainPath;
    QString platformPath;
    QString writeOnlyPath;
    QString mapPath;

private:
    QTemporaryDir m_dir;
};
