#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QtDebug>

#include <optional>

// The station's session table as a system test reads it beside the running station: read-only,
// and waiting while the station writes, so that a read never sees a busy file.
namespace SessionTable {
// The query over the file's accounting table, ordered as the sessions started; none when the
// file cannot be read. The connection "sessions" stays open for the test's next read.
inline std::optional<QSqlQuery> select(const QString& file, const QString& columns)
{
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("sessions"), false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sessions"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.isOpen() && !db.open())
        return std::nullopt;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT %1 FROM accounting ORDER BY startTimestamp, rowid")
                        .arg(columns))) {
        qWarning() << "session table not read:" << query.lastError().text();
        return std::nullopt;
    }
    return query;
}
} // namespace SessionTable
