/*
 * Runs one program until it ends or its time is up, while QProcess collects its output.
 */
#include "commandrunner.h"

#include <QProcess>
#include <QStringList>

#include <stdexcept>

std::string runCommand(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds timeout)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted())
        throw std::runtime_error("popen() failed!");
    // It reads nothing from us.
    process.closeWriteChannel();
    // After the time limit the process is killed and waited for, so it is gone before its QProcess
    // is destroyed. Whatever it had printed is still returned, with no sign of the timeout.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput().toStdString();
}
