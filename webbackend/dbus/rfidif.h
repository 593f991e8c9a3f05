#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QtRfidIf;

// The RFID reader daemon: a reader's error code, and the last tag read while listening, which
// the main loop stores and a request thread polls.
class RfidIf : public QObject {
    Q_OBJECT
public:
    RfidIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~RfidIf() override;

    // Forgets the last tag; from then on stores tags (listen) or stops storing them.
    void listenForTags(bool listen);
    std::optional<QString> lastTag();
    uchar getReaderError(int port);

private Q_SLOTS:
    void _handleTagsReceived(int controller, const QString& tags, int type);

private:
    std::unique_ptr<QtRfidIf> m_proxy;
    QMutex lastTagMutex;
    std::optional<QString> m_lastTag;
};
