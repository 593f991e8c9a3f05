#pragma once

#include "flarionpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <initializer_list>

// A VT_ROOT with LED class files in it, as the pca963x drivers and the status LEDs offer them.
class LedTree {
public:
    LedTree()
        : m_previousRoot(qgetenv("VT_ROOT"))
    {
        qputenv("VT_ROOT", m_root.path().toLocal8Bit());
    }
    ~LedTree()
    {
        if (m_previousRoot.isEmpty())
            qunsetenv("VT_ROOT");
        else
            qputenv("VT_ROOT", m_previousRoot);
    }

    QString root() const { return m_root.path(); }
    QString path(const QString& absolute) const { return m_root.path() + absolute; }

    // "rfid-red/brightness" and the like, below the pca963x base path.
    QString pcaFile(const QString& file) const { return FlarionPaths::pcaLed(file); }
    void addPca(std::initializer_list<const char*> files) const
    {
        for (const char* file : files)
            write(pcaFile(QLatin1String(file)), "0");
    }
    // Every brightness file of the three boards.
    void addAllPca() const
    {
        addPca({"rfid-red/brightness", "rfid-green/brightness", "rfid-blue/brightness",
                "outlet-red/brightness", "outlet1-red/brightness", "outlet1-green/brightness",
                "outlet1-blue/brightness", "outlet2-red/brightness", "outlet2-green/brightness",
                "outlet2-blue/brightness"});
    }
    void addBelcor() const
    {
        addPca({"rfid-red/brightness", "rfid-green/brightness", "outlet1-red/brightness",
                "outlet1-green/brightness", "outlet1-blue/brightness", "outlet2-red/brightness",
                "outlet2-green/brightness", "outlet2-blue/brightness"});
    }
    void addTarvik() const
    {
        addPca({"rfid-red/brightness", "rfid-green/brightness", "rfid-blue/brightness",
                "outlet-red/brightness", "outlet1-green/brightness", "outlet1-blue/brightness",
                "outlet2-green/brightness", "outlet2-blue/brightness"});
    }
    QString readPca(const QString& file) const { return read(pcaFile(file)); }

    bool writeAbsolute(const QString& absolute, const QByteArray& content) const
    {
        return write(path(absolute), content);
    }
    static bool write(const QString& name, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(name).path());
        QFile file(name);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }
    // The program rewrites a file by emptying it first, which a class file never shows: an
    // empty read is one between the two steps, and is read again for a little while.
    static QString read(const QString& name)
    {
        QByteArray content;
        for (int attempt = 0; attempt < 20 && content.isEmpty(); ++attempt) {
            if (attempt > 0)
                QThread::msleep(1);
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("<missing>");
            content = file.readAll();
        }
        return QString::fromLatin1(content);
    }

private:
    QByteArray m_previousRoot;
    QTemporaryDir m_root;
};
