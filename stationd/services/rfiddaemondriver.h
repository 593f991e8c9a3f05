#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <memory>

class ComHalvernRfiddInterface;
using RfidManagerIf = ComHalvernRfiddInterface;

// The station controller's client of the RFID reader daemon: hands on every tag the daemon
// reads, keeps the last error of each reader and drives the reader's LEDs through the
// indicator daemon. Tags and reader numbers are passed on unchecked; judging them is the
// authorization's business.
class RfidDaemonDriver : public QObject {
    Q_OBJECT
public:
    explicit RfidDaemonDriver(QObject* parent = nullptr);
    ~RfidDaemonDriver() override;

    // Switches the reader's LEDs on or off by whether the configuration uses the reader now;
    // once the settings are loaded.
    void showReaderUse();

    // "RfidEnabled" is set and the daemon's client exists.
    bool isEnabled() const;
    // Forwarded to the indicator daemon only while the reader is in use, counting outlets whose
    // switch of availability is still pending.
    void indicate(int indication);
    void setBrightness(int percentage);
    // The last error of reader 1 or 2; -1 for any other reader.
    int readerError(int reader) const;

Q_SIGNALS:
    // The reader number as port; the tag text as the daemon sent it, "0x" in front.
    void gotRfidTag(int port, QString tag);
    void readerFailure(int port, bool failed);

private Q_SLOTS:
    void _onTagReceived(int controller, const QString& tag, int type);
    // Nothing reports reader errors yet; this is where they enter.
    void _onReaderError(int controller, int error);

private:
    // Released through the event loop: the destructor may run inside one of its signals.
    struct DeferredDelete {
        void operator()(QObject* object) const;
    };

    std::unique_ptr<RfidManagerIf, DeferredDelete> m_proxy;
    std::array<int, 2> m_readerErrors{0, 0};
};
