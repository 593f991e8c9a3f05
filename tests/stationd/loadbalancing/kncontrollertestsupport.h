/*
 * Replaces the controller's site link and services with in-memory recorders, so a test can read
 * back what was published, alarmed and reported. RecordingServices returns the same shared
 * RecordingLink from createSiteLink() that the test holds, and the link enters itself as
 * connection handler of the outlets added to it. HistoryServices changes just the import limit
 * history and keeps the base class for the rest. charge() prepares an outlet that such a test can
 * balance.
 */
#pragma once

#include "kncontrollerservices.h"
#include "knoutlet.h"

#include <QStringList>

#include <functional>
#include <memory>

class MilDBManager;

// The site link as the controller sees it: records every publication with its outlet.
class RecordingLink : public KnSiteLink {
public:
    int state = Connected;
    QStringList calls;
    QList<KnOutlet*> outlets;
    std::function<void(KnOutlet*)> onSend;
    // The stations apply what they are sent at once and say so.
    bool confirms = true;

    int clientState() const override { return state; }
    void addKnOutlet(KnOutlet* outlet) override
    {
        outlets.append(outlet);
        outlet->setConnectionHandler(this);
    }
    void sendAssignment(KnOutlet* outlet) override
    {
        calls.append(QStringLiteral("%1:%2 %3")
                         .arg(outlet->name())
                         .arg(outlet->evseId())
                         .arg(outlet->usableCurrent()));
        // The confirmation comes before onSend, so a callback already sees the held current equal
        // to the usable one. With confirms off the outlet keeps what it held before.
        if (confirms)
            outlet->setHeldCurrent(outlet->usableCurrent());
        if (onSend)
            onSend(outlet);
    }
    void sendFallback(KnOutlet*) override {}
    void sendCommunicationTimeout(KnOutlet*) override {}

    // Takes the name together with the EVSE id. The space added at the end makes "O:1" match "O:1
    // 16" but not "O:12 16".
    int sends(const QString& outlet) const
    {
        return calls.filter(outlet + QLatin1Char(' ')).size();
    }
};

class RecordingServices : public KnControllerServices {
public:
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    QStringList alarms;
    QList<QStringList> reports;
    int firmwareOffers = 0;
    MilDBManager* history = nullptr;

    std::shared_ptr<KnSiteLink> createSiteLink() override { return link; }
    void addFirmware(int platform) override { firmwareOffers += platform == 0 ? 1 : 0; }
    void raiseAlarm(Alarms::AlarmType type, const QString& info) override
    {
        // Trimming drops the space left behind by an empty info, so type 3 without info is
        // recorded as "3".
        alarms.append(QStringLiteral("%1 %2").arg(int(type)).arg(info).trimmed());
    }
    bool reportLostClients(const QStringList& names) override
    {
        reports.append(names);
        return true;
    }
    MilDBManager* importLimitHistory() override { return history; }
};

// The default services with the import limiter's history of the test.
class HistoryServices : public KnControllerServices {
public:
    explicit HistoryServices(MilDBManager* history)
        : m_history(history)
    {}
    MilDBManager* importLimitHistory() override { return m_history; }

private:
    MilDBManager* m_history;
};

// Calling it again sets a new maximum and keeps the current already held.
inline void charge(KnOutlet* outlet, int maximum)
{
    outlet->setChargeState(EvseManagerTypes::ChargeState::ActiveCharging);
    outlet->setMaxAllowedAssignment(maximum);
    for (Phase phase : allPhases())
        outlet->setEvUsesPhase(phase, true);
    // A station that reports for the first time holds nothing yet.
    if (!outlet->heldCurrent())
        outlet->setHeldCurrent(0);
    outlet->updateLastSeen();
}
