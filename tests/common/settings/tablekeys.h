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
};

QList<TableKey> vantrelKeys();
QList<TableKey> portvaneKeys();
