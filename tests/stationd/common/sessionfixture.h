/*
 * Sets up the session manager's surroundings for a test: shortened timings, a settings reader and
 * a database in a temporary folder. The manager is not built until startManager() is called, so a
 * test can first fill the table with addSession(). Timings and settings reader are static, shared
 * by the whole process, and the destructor puts them back once the manager is gone.
 */
#pragma once

#include "chargesession.h"
#include "databasemanager.h"
#include "recordingbackend.h"
#include "sessiondbmanager.h"
#include "sessionmanager.h"
#include "sessionsettings.h"
#include "tokendbmanager.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// A session manager on a database of the test's own, with a recording backend that is
// registered with the central system. The waits are short; the retry interval and the answer
// time-out are 300 ms.
class SessionFixture {
public:
    // Handed over as the retry setting, which counts in units of retrySecond: 300 units of 1 ms
    // make 300 ms.
    static constexpr int RetryMs = 300;

    SessionFixture()
    {
        SessionTimings timings;
        timings.soon = 10ms;
        timings.waitPoll = 60ms;
        timings.signedDataWait = 40ms;
        timings.clockCheck = 50ms;
        timings.retrySecond = 1ms;
        timings.minimumRetry = 1ms;
        timings.minimumAnswerTimeout = 1ms;
        SessionManager::setTimings(timings);
        useSettings(RetryMs, false);
        database = std::make_unique<DatabaseManager>(dir.path());
        sessions = std::make_unique<SessionDBManager>(database.get());
        tokens = std::make_unique<TokenDBManager>(database.get());
    }
    ~SessionFixture()
    {
        // The manager goes first, while the short timings and the test's reader are still in
        // place.
        manager.reset();
        SessionManager::setTimings(SessionTimings());
        SessionSettings::setReader({});
    }

    static void useSettings(int retryInterval, bool signedMetering)
    {
        // The two values are captured by copy because the reader is called long after this
        // function returned. A later call replaces both, and every other setting reads as its
        // default.
        SessionSettings::setReader([=](Setting setting) {
            if (setting == Setting::TransactionMessageRetryInterval)
                return SettingValue(retryInterval);
            if (setting == Setting::SignedMeterDataSignedMeterCapable)
                return SettingValue(signedMetering);
            return SettingValue(setting.defaultValue());
        });
    }

    // Built on what the table holds now, like the daemon at its start.
    SessionManager& startManager(bool withBackend = true)
    {
        // On a second call the new manager is built before the assignment destroys the old one;
        // references returned earlier are then no longer valid.
        manager = std::make_unique<SessionManager>(sessions.get(), tokens.get());
        manager->readSettings();
        if (withBackend)
            manager->setBackend(&backend);
        return *manager;
    }

    QString file() const { return database->filePath(); }

    static QUuid uuid(int n)
    {
        // The number is padded to twelve digits: 7 gives an id ending in 000000000007.
        return QUuid::fromString(
            QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QLatin1Char('0')));
    }
    static QDateTime at(int hour, int minute = 0, int year = 2024)
    {
        return QDateTime(QDate(year, 5, 1), QTime(hour, minute), Qt::UTC);
    }

    // A stored session; an invalid stop time leaves it running.
    ChargeSession addSession(int n, const QDateTime& start, const QDateTime& stop = {},
                             int transaction = 0, int port = 1)
    {
        ChargeSession session;
        session.setId(uuid(n));
        session.setConnectorId(port);
        session.setStartTime(start);
        session.setStopTime(stop);
        session.setStartEnergy(Energy(1000));
        // Differs per session, so stored records can be told apart: session 3 stops at 1003.
        session.setStopEnergy(Energy(1000 + n));
        session.setTag(std::make_shared<IdToken>(QStringLiteral("04A2B3C4")));
        session.setOcppTransaction(transaction);
        sessions->addSession(session);
        return session;
    }

    // Declared first and so destroyed last, after the database that keeps its file in it.
    QTemporaryDir dir;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<SessionDBManager> sessions;
    std::unique_ptr<TokenDBManager> tokens;
    RecordingBackend backend;
    std::unique_ptr<SessionManager> manager;
};
