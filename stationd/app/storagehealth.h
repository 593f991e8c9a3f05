#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// Which of the station's stores (the database, each settings file) cannot write what it has
// accepted. The station's storage alarm follows it: raised with the first store that fails,
// cleared once every store has written again.
class StorageHealth : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The one the start-up installed (see RootInstalled).
    static StorageHealth& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(StorageHealth* health);

    void reportFailure(const QString& store);
    void reportWritten(const QString& store);
    bool isFailing() const { return !m_failing.isEmpty(); }

Q_SIGNALS:
    void failingChanged(bool failing);

private:
    QSet<QString> m_failing;
};
