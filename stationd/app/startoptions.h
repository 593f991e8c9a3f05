#pragma once

#include <QString>
#include <QStringList>

// What the station controller's command line asks for. Later arguments of one kind win.
struct StartOptions {
    bool configGiven = false;
    QString configPath;
    bool platformGiven = false;
    QString platformPath;
    QString dbPath;

    static StartOptions parse(const QStringList& arguments);
};

// The database directory: "--dbpath=", then VT_DB, then the compiled-in folder (fallback true).
struct DatabaseDir {
    QString path;
    bool fallback = false;
};
DatabaseDir resolveDatabaseDir(const StartOptions& options);
