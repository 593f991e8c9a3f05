#pragma once

#include <QStringList>

// The sessions the station controller holds as running, one block of labelled lines each.
bool showSessions(QStringList words, QStringList arguments);
