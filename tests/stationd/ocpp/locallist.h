/*
 * Points the process-wide authorization handler at token tables in a temporary folder and the
 * session settings at the given configuration, and clears both on destruction. The configuration
 * is captured as a raw pointer, so it must outlive this object.
 */
#pragma once

#include "authorizationhandler.h"
#include "configurationmanager.h"
#include "databasemanager.h"
#include "sessionsettings.h"
#include "tokendbmanager.h"

#include <QTemporaryDir>

// The process-wide authorization handler on token tables of the test.
struct LocalList {
    explicit LocalList(ConfigurationManager* config)
        : database(dir.path())
        , tokens(&database)
    {
        SessionSettings::setReader([config](Setting setting) { return config->value(setting); });
        AuthorizationHandler::instance().setDatabase(&tokens);
    }
    ~LocalList()
    {
        AuthorizationHandler::instance().setDatabase(nullptr);
        SessionSettings::setReader({});
    }
    // Declaration order counts: the database needs the folder's path and the tokens need the
    // database.
    QTemporaryDir dir;
    DatabaseManager database;
    TokenDBManager tokens;
};
