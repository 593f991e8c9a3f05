#pragma once

#include "programrunner.h"

#include <memory>

// Starts a built program below the root and waits for its READY; on failure gives its output.
inline bool startProgram(std::unique_ptr<ProgramRunner>& slot, const QString& program,
                         const QString& root, NotifyListener* notify, QString* error)
{
    slot = std::make_unique<ProgramRunner>(program, root, notify);
    slot->start();
    if (slot->waitForReady())
        return true;
    *error = program + QStringLiteral(": ") + slot->errorOutput();
    return false;
}
