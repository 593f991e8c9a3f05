#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// curl as a child process with an argument list, never through a shell. The location goes to
// curl on its standard input (-K -), so a password is neither on its command line nor in a log.
// The firmware download and the diagnostics upload both run through it.
class CurlTransfer : public QObject {
    Q_OBJECT
public:
    static inline const QString Program = QStringLiteral("/usr/bin/curl");
    // The schemes a transfer may use; "file" only where a local path is meant.
    static inline const QString NetworkProtocols = QStringLiteral("=http,https,ftp,ftps,scp,sftp");
    static inline const QString FileProtocol = QStringLiteral("=file");

    explicit CurlTransfer(QObject* parent = nullptr);
    ~CurlTransfer() override;

    // arguments are curl's options; --fail, --show-error and the protocol limits are added.
    void start(const QStringList& arguments, const QString& url, const QString& protocols);
    bool isRunning() const;
    // For an owner that is going away: kills a running curl, and finished is emitted neither
    // for it nor for any later transfer.
    void abandon();
    // What curl wrote to its standard error, for the log.
    QString errorOutput();
    // The command line as started, without the location.
    QStringList arguments() const { return m_process.arguments(); }

    // The options of a transfer to or from a file of the station: resumed, 60 s to connect,
    // an hour at most, retried as asked, quiet. fileOption is "--output" or "--upload-file".
    static QStringList transferArguments(const QString& fileOption, const QString& file,
                                         int retries, int retryIntervalSeconds);
    // Whether the location begins with one of the network schemes, in any letter case.
    static bool isNetworkLocation(const QString& location);
    // The location for a log line: any password left out.
    static QString printable(const QString& url);

Q_SIGNALS:
    void finished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    QProcess m_process;
};
