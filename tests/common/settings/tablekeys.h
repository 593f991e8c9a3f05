#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One row of a program's settings table in terms both programs share, so that one test can
// hold the two tables side by side.
struct TableKey {
    QString key;
    QString storage;
    QVariant defaultValue; // invalid when the program works it out when asked
    QString ocppKey;
};

QList<TableKey> vantrelKeys();
QList<TableKey> portvaneKeys();

// The program's look-ups, answered by key text so that both tables read alike; empty for no key.
struct TableLookups {
    QString (*fromKey)(const QString& key);
    QString (*fromOcppKey)(const QString& ocppKey);
};
TableLookups vantrelLookups();
TableLookups portvaneLookups();
