#pragma once

#include "statehandler.h"

#include <QObject>

class QDBusConnection;

class Flarion;

namespace dbus {

// The LED manager service: "com.halvern.ledmanager" at "/LedManager". Every call takes the
// current panel (and buzzer) for its duration; no argument is checked, nothing is answered.
class DBusFlarion : public QObject {
    Q_OBJECT
public:
    DBusFlarion(Flarion* app, QObject* parent = nullptr);
    ~DBusFlarion() override;

    const StateHandler& stateHandler() const { return m_stateHandler; }

public Q_SLOTS:
    void setOutletState(int port, int stateEnum);
    void setOutletBrightness(int port, int brightness);
    void indicateOutlet(int port, int indication);
    void setRfidBrightness(int percentage);
    void indicateRfid(int indication);
    void enableRfid();
    void disableRfid();

private:
    bool _claimName(QDBusConnection& bus);

    Flarion* m_app;
    StateHandler m_stateHandler;
};

} // namespace dbus
