#pragma once

#include "guimanagerconnection.h"

#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The web-payment QR code of each outlet: the payment URL from the configured template, with
// a time-based one-time code where the template asks for one, handed to the display's QR-code
// service and renewed at every step of the code and whenever the service registers again.
class QrHandler : public QObject {
    Q_OBJECT
public:
    // outletCount is at least 1.
    explicit QrHandler(int outletCount, QObject* parent = nullptr);
    ~QrHandler() override;

    // Reads the settings again and sends the URLs.
    void reload();
    // The prepared URL of the outlet (index 0 the first) with the code in place of "{totp}".
    QString generateQrCodeUrl(const QString& totp, int index) const;
    // False while the settings contradict each other; nothing is sent then.
    bool isEnabled() const { return m_enabled; }

private Q_SLOTS:
    void _sendQrCodes();

private:
    void _initVariables();
    bool _usesCode() const;

    QStringList m_urls;
    // Only in memory, never logged.
    QString m_secret;
    int m_validityTime = 0;
    int m_codeLength = 0;
    int m_outletCount = 1;
    bool m_enabled = false;
    GuiManagerConnection m_display;
    QTimer m_refreshTimer;
    QDBusServiceWatcher m_serviceWatcher;
};
