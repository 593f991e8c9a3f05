#pragma once

#include <QLoggingCategory>

// The settings log under the configuration store's category, also in a program that links only
// the settings.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
