#include "curltransfer.h"

#include <QUrl>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace {
// curl's config syntax: a quoted value with backslash escapes.
QByteArray configLine(const QString& url)
{
    QString escaped = url;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.remove(QLatin1Char('\n'));
    escaped.remove(QLatin1Char('\r'));
    return "url = \"" + escaped.toUtf8() + "\"\n";
}
} // namespace

CurlTransfer::CurlTransfer(QObject* parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::finished, this, &CurlTransfer::finished);
    // curl ends with the controller however that ends, or a killed run's transfer would write
    // into the folder the next run has just cleared.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // A program that cannot be started ends as a failed transfer too.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Q_EMIT finished(-1, QProcess::CrashExit);
    });
}

// A transfer cut short ends without a word: its owner is being destroyed, and waiting for curl
// would otherwise deliver finished into it.
CurlTransfer::~CurlTransfer()
{
    abandon();
}

void CurlTransfer::abandon()
{
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void CurlTransfer::start(const QStringList& arguments, const QString& url, const QString& protocols)
{
    QStringList all = arguments;
    all << QStringLiteral("--fail") << QStringLiteral("--show-error") << QStringLiteral("--proto")
        << protocols << QStringLiteral("--proto-redir") << protocols << QStringLiteral("-K")
        << QStringLiteral("-");
    m_process.start(Program, all);
    m_process.write(configLine(url));
    m_process.closeWriteChannel();
}

bool CurlTransfer::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString CurlTransfer::errorOutput()
{
    return QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
}

QStringList CurlTransfer::transferArguments(const QString& fileOption, const QString& file,
                                            int retries, int retryIntervalSeconds)
{
    return {QStringLiteral("-C"),
            QStringLiteral("-"),
            fileOption,
            file,
            QStringLiteral("--connect-timeout"),
            QStringLiteral("60"),
            QStringLiteral("--max-time"),
            QStringLiteral("3600"),
            QStringLiteral("--retry"),
            QString::number(retries),
            QStringLiteral("--retry-delay"),
            QString::number(retryIntervalSeconds),
            QStringLiteral("--silent")};
}

bool CurlTransfer::isNetworkLocation(const QString& location)
{
    static const QStringList schemes{"http://", "https://", "ftp://",
                                     "ftps://", "scp://",   "sftp://"};
    return std::any_of(schemes.cbegin(), schemes.cend(), [&location](const QString& scheme) {
        return location.startsWith(scheme, Qt::CaseInsensitive);
    });
}

QString CurlTransfer::printable(const QString& url)
{
    const QUrl parsed(url);
    // What cannot be read as a location might hide a password anywhere.
    if (!parsed.isValid())
        return QStringLiteral("<unreadable location>");
    return parsed.password().isEmpty() ? url : parsed.toString(QUrl::RemovePassword);
}
