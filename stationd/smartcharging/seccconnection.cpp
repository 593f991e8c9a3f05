#include "seccconnection.h"

#include "busnames.h"
#include "logging.h"
#include "shareddbustypes.h"

#include "comorvexsecccontrollerinterface.h"

SeccConnection::SeccConnection(const QString& service, const QString& path, int outletId)
    : m_outletId(outletId)
{
    registerSharedDBusTypes();
    m_controller = new ComOrvexSeccControllerInterface(service, path, QDBusConnection::systemBus());
    connect(m_controller, &ComOrvexSeccControllerInterface::EvChargeParametersChanged, this,
            &SeccConnection::_handleEvChargeParametersChanged);
    connect(m_controller, &ComOrvexSeccControllerInterface::PowerDeliveryStart, this,
            &SeccConnection::_handlePowerDeliveryStart);
    connect(m_controller, &ComOrvexSeccControllerInterface::PowerDeliveryStop, this,
            &SeccConnection::_handlePowerDeliveryStop);
    connect(m_controller, &ComOrvexSeccControllerInterface::V2GCommunicationStateUpdated, this,
            &SeccConnection::_handleV2GCommunicationStateUpdated);
}

SeccConnection::~SeccConnection()
{
    delete m_controller;
}

QVariant SeccConnection::evChargeParameter(const QString& key) const
{
    return m_evChargeParameters.value(key);
}

void SeccConnection::setMaxChargeCurrent(int amps)
{
    m_controller->SetAssignedCurrent(QVariantMap{{QStringLiteral("MaxChargeCurrent"), amps}});
}

void SeccConnection::setSaSchedules(const SeccTypes::ChargingSchedules_t& charging,
                                    const SeccTypes::ChargingSchedules_t& discharging)
{
    m_controller->SetSaSchedules(charging, discharging);
}

void SeccConnection::_handleEvChargeParametersChanged(QVariantMap chargeParameters, uint)
{
    m_evChargeParameters = std::move(chargeParameters);
    // The state machine creates the scheduler on the first, which then hears the second.
    Q_EMIT isoEstablished();
    Q_EMIT evChargeParametersChangedReceived();
}

void SeccConnection::_handlePowerDeliveryStart(uchar selectedChargingScheduleId,
                                               SeccTypes::PowerSchedules_t evChargingProfile)
{
    Q_EMIT powerDeliveryStart(selectedChargingScheduleId, evChargingProfile);
}

void SeccConnection::_handlePowerDeliveryStop(uint chargingProgress)
{
    switch (chargingProgress) {
    case uint(SeccTypes::ChargingProgress::Terminate):
        m_evChargeParameters.clear();
        Q_EMIT sessionTerminated();
        return;
    case uint(SeccTypes::ChargingProgress::Pause):
        Q_EMIT sessionPaused();
        return;
    }
    qCCritical(lcSecc) << "_handlePowerDeliveryStop" << m_outletId
                       << "unexpected argument for powerdelivery stop" << chargingProgress;
}

void SeccConnection::_handleV2GCommunicationStateUpdated(uint communicationState)
{
    switch (communicationState) {
    case uint(SeccTypes::V2GCommunicationState::SetupFinished):
        Q_EMIT sessionSetupCompleted();
        return;
    case uint(SeccTypes::V2GCommunicationState::Terminated):
        m_evChargeParameters.clear();
        Q_EMIT CommunicationTerminated();
        return;
    }
    qCCritical(lcSecc) << "_handleV2GCommunicationStateUpdated" << m_outletId
                       << "unexpected argument for communication state update"
                       << communicationState;
}
