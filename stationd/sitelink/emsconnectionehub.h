#pragma once

#include "emsconnection.h"
#include "phase.h"

#include <QList>

#include <cstdint>

// An energy hub's external API: it publishes the current still available on each phase; that
// plus the fuse's measured current, filtered over a time window, becomes the fuse's limit.
class EmsConnectionEhub : public EmsConnection {
public:
    EmsConnectionEhub(const QString& address, ExternalLimit* limit, const QVariantMap& settings);

    // Rises by 1 A while the whole window lies above the limit, falls to the window's mean
    // when all of it lies below.
    void _updateLimit(const PhaseCurrents& available);

    std::int64_t filterWindowMs() const { return m_filterWindowMs; }
    int sampleCount() const { return int(m_samples.size()); }

    // The password the hub takes when none is configured.
    static QString defaultPassword();

protected:
    void _onConnected() override;
    void _prepareConnect() override;
    void _onReceived(const QByteArray& message, const QString& topic) override;

private:
    void _setupClient(const QString& address);
    void _rejectMessage(const char* warning);

    QList<PhaseCurrents> m_samples;
    bool m_dataValid = false;
    std::int64_t m_filterWindowMs = 10000;
};
