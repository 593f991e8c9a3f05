#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

// The sqlite3 command-line tool: builds fixture databases and reads what the program stored,
// independently of the Qt driver under test.
class SqliteTool {
public:
    static QString path() { return QStandardPaths::findExecutable(QStringLiteral("sqlite3")); }

    // Runs the SQL on the file; the output without its final line break, or a null array when
    // the tool failed.
    static QByteArray run(const QString& file, const QString& sql)
    {
        QProcess process;
        process.start(path(), {QStringLiteral("-batch"), file, sql});
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            qWarning("sqlite3 failed: %s", process.readAllStandardError().constData());
            return {};
        }
        QByteArray output = process.readAllStandardOutput();
        if (output.endsWith('\n'))
            output.chop(1);
        return output.isNull() ? QByteArray("") : output;
    }
};
