#pragma once

#include "emsconnection.h"

#include <QTimer>

// A generic energy-management system: it sets the fuse's phase limits by message and gets the
// fuse's measured and assigned currents every few seconds, under "ORVEX/<node>".
class EmsConnectionGeneral : public EmsConnection {
public:
    EmsConnectionGeneral(const QString& address, ExternalLimit* limit);

    QString baseTopic() const { return m_baseTopic; }

    void _publishMeasuredCurrent();
    void _publishAssignedCurrent();

protected:
    void _onConnected() override;
    void _onReceived(const QByteArray& message, const QString& topic) override;

private:
    void _setupClient(const QString& address);
    void _publishCurrents(const char* subtopic, const int (&amps)[3]);

    QTimer m_publishTimer;
    QString m_baseTopic;
};
