#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

// The load-balancing tree: its file, and its live state on the site's controller.
bool showKnConfig(QStringList words, QStringList arguments);
bool showKnStatus(QStringList words, QStringList arguments);

// The escape-coloured four-letter code of a charge state; a red "ERR" outside the table.
QString coloredChargeStateCode(int chargeState);
// The tree file's "type" of the node's group upper-cased, and its "meter"; "-" without one.
QString iniNodeType(QSettings& settings, const QString& identity);
QString iniNodeMeter(QSettings& settings, const QString& identity);
