#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class FirmwareInfo;
class QTcpServer;

// Serves the controller's own firmware image to the other stations of the site: raw TCP on the
// firmware port, the bytes of the image file and then the end of the connection.
class FirmwareServer : public QObject {
    Q_OBJECT
public:
    explicit FirmwareServer(QObject* parent = nullptr);
    ~FirmwareServer() override;

    // The one the start-up installed (see RootInstalled).
    static FirmwareServer& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(FirmwareServer* server);

    // Reads the image again and serves it while it is valid; an invalid one stops the port.
    void addFirmware(int platform);
    // Empty when no valid image is registered for the platform.
    QString firmwareVersion(int platform) const;
    // The listening port for the platform, 0 when not serving.
    int port(int platform) const;

private Q_SLOTS:
    void _onNewConnection();

private:
    std::map<int, std::unique_ptr<FirmwareInfo>> m_images;
    std::map<int, std::unique_ptr<QTcpServer>> m_servers;
};
