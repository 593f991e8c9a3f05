#pragma once

#include <QObject>
#include <QString>

class ComOrvexGuimanagerQrcode1Interface;

// The station's client of the display's QR-code service. The proxy is made whether or not the
// service is on the bus, so calls reach it once it has appeared; nothing is retried here.
class GuiManagerConnection : public QObject {
    Q_OBJECT
public:
    explicit GuiManagerConnection(QObject* parent = nullptr);
    ~GuiManagerConnection() override;

    // Whether the proxy exists; it does not ask the bus.
    bool isAvailable() const;
    // Sent without waiting; the reply is never looked at.
    void setDataForAuth(const QString& data, int outlet, int secondsValid) const;

private:
    ComOrvexGuimanagerQrcode1Interface* m_proxy = nullptr;
};
