#pragma once

#include "dbuscall.h"

#include <QDBusConnection>
#include <QString>

#include <QList>
#include <QVariantMap>

#include <exception>
#include <string>

#include <memory>

class QtKirnetIf;

// A refused import-limiter reset, with the station controller's reason.
class KirnetException : public std::exception {
public:
    explicit KirnetException(std::string message)
        : m_message(std::move(message))
    {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The load-balancing controller's role and its import limiter (lock state, resets, history).
class KirnetIf {
public:
    KirnetIf(const QString& service, const QString& path, const QDBusConnection& connection);
    ~KirnetIf();
    KirnetIf(const KirnetIf&) = delete;
    KirnetIf& operator=(const KirnetIf&) = delete;

    bool isController();
    bool usesMil();
    bool milCanReset();
    bool milIsLocked();
    bool milIsPermanentLocked();
    // A refusal throws KirnetException with the controller's reason; nothing is logged.
    void g100ResetFailure();
    // False on any error; nothing is logged.
    bool g100ResetPermanentLock();
    int g100TimeUntilReset();
    QList<QVariantMap> g100Breaches();
    QList<QVariantMap> g100Locks();
    QList<QVariantMap> externalMetersStatus();

private:
    std::unique_ptr<QtKirnetIf> m_proxy;
    DBusPropertyInterface m_properties;
};
