#pragma once

#include <QObject>
#include <QString>

class SlacManagerIf;

// The station's client of one outlet's SLAC manager: switches its listening for a vehicle's
// SLAC requests and relays what it reports.
class SlacConnection : public QObject {
    Q_OBJECT
public:
    explicit SlacConnection(int evseId, QObject* parent = nullptr);
    ~SlacConnection() override;

    // Sent without waiting; the one bus connection keeps the requests in order, and a refusal
    // is logged when its answer comes.
    void setSlacListen(bool on);

Q_SIGNALS:
    void slacParamRequestReceived();
    void noLink();
    void authorizeEvReceived();
    void macUpdated(QString macAddress);

private Q_SLOTS:
    void SlacParamRequestReceived();
    void DlinkReadyInd(QString DLinkStatus);
    void AuthorizeEv(QString macAddress);

private:
    SlacManagerIf* m_manager;
    int m_evseId;
};
