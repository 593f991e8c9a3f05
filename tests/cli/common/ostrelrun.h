#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// The tool run once with its output captured; the environment is the test's own unless given.
struct OstrelRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

OstrelRun
ostrelOnce(const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           const QByteArray& input = {});
