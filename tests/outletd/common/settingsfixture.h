/*
 * Gives a test its own temporary directory as VT_ROOT and writes settings files at absolute paths
 * taken below it. The constructor changes the environment of the whole process, so it has to run
 * before the code under test looks up its paths. After that the write helpers work in any order,
 * each replacing its file's whole content.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A fresh VT_ROOT per test with the settings files written into it, and the path overrides
// cleared, so a test sees only what it wrote.
class SettingsFixture {
public:
    SettingsFixture()
        : m_root(std::make_unique<QTemporaryDir>())
    {
        qputenv("VT_ROOT", m_root->path().toLocal8Bit());
        qunsetenv("VT_VANTRELCONFIG");
        qunsetenv("VT_PLATFORMINI");
        qunsetenv("VT_PLATFORMCONFIG");
    }

    QString root() const { return m_root->path(); }
    QString path(const QString& absolute) const { return m_root->path() + absolute; }

    // Creates missing parent folders first, since QFile does not. False if the file cannot be
    // opened or takes fewer bytes than given.
    bool write(const QString& absolute, const QByteArray& content) const
    {
        const QString name = path(absolute);
        QDir().mkpath(QFileInfo(name).path());
        QFile file(name);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }
    bool writeVantrelIni(const QByteArray& content) const
    {
        return write(QStringLiteral("/mnt/data/etc/vantrel.ini"), content);
    }
    bool writePlatformIni(const QByteArray& content) const
    {
        return write(QStringLiteral("/mnt/data/etc/platform.ini"), content);
    }
    bool writePlatformConf(const QByteArray& content) const
    {
        return write(QStringLiteral("/var/tmp/platform.conf"), content);
    }
    bool writeKirnetIni() const
    {
        return write(QStringLiteral("/mnt/data/etc/kirnet.ini"), "[General]\n");
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
};
