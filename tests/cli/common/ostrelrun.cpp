#include "ostrelrun.h"

#include "childguard.h"
#include "testpaths.h"

#include <QProcess>

OstrelRun ostrelOnce(const QStringList& arguments, const QProcessEnvironment& environment,
                     const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    ChildGuard::guard(process);
    process.start(TestPaths::program(QStringLiteral("Ostrel")), arguments);
    OstrelRun run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}
