#pragma once

#include "energymetersessiontypes.h"
#include "sessionparameters.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <optional>

class IdToken;
class OutletConnection;

// The station controller's side of one outlet meter's signed-metering session: it builds the
// session parameters from the station identity and the authorizing token, asks the outlet
// daemon to start and stop the meter's session, follows the state the daemon reports, and
// fetches and acknowledges the signed record (OCMF) when the meter announces it.
// Without "signedMeterData/SignedMeterCapable" at construction every operation does nothing
// and answers false.
class EnergyMeterSession : public QObject {
    Q_OBJECT
public:
    using EnergyMeterState = EnergyMeterSessionTypes::EnergyMeterState;

    EnergyMeterSession(uchar port, OutletConnection* connection, QObject* parent = nullptr);

    // Fresh parameters for a new session from the token; the previous record is dropped.
    bool setInfoFromToken(const IdToken& token);
    // Repeated calls before the meter reports Started send one request.
    bool start();
    // Repeated calls before the next start send one request.
    bool stop();

    // Absent until the outlet daemon reported one.
    std::optional<EnergyMeterState> meterState() const { return m_meterState; }
    // The signed record last retrieved; empty when none.
    QString ocmfFile() const { return m_ocmfFile; }
    // Absent until the first setInfoFromToken.
    const std::optional<OcmfTypes::SessionParameters>& parameters() const { return m_parameters; }

    // "Unknown" for an absent state and any value outside the enumeration.
    static QString stateName(std::optional<EnergyMeterState> state);

private Q_SLOTS:
    void _handleMeterStateChanged(uchar port, EnergyMeterSessionTypes::EnergyMeterState state);
    void _handleOcmfFileReady(uchar port);

private:
    bool _reset();
    void _clearOcmfFile();
    bool _setIdentification(const IdToken& token);
    void _setOcppAssignment(int value);
    bool _setDefaultPriceString();
    void _setOcppRemoteStart();
    void _setOcppAuthorize();
    void _setOcppCache();
    void _setOcppWhitelist();
    void _setOcppNone();

    // The category keeps a pointer to its name, so the name lives beside it.
    char m_categoryName[64];
    QLoggingCategory m_category;
    uchar m_port;
    bool m_sessionCapable;
    OutletConnection* m_connection;
    std::optional<OcmfTypes::SessionParameters> m_parameters;
    std::optional<EnergyMeterState> m_meterState;
    QString m_ocmfFile;
    bool m_startPending = false;
    bool m_stopPending = false;
    bool m_ocmfExpected = false;
};
