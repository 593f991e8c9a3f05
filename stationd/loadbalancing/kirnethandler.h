/*
 * Declares the bus object whose getters all read one property store, while the private helpers
 * write to it and send error replies. Every getter depends on the constructor having registered
 * its name.
 */
#pragma once

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>

// Only declared here, so the destructor has to be defined in the source file, where unique_ptr can
// see the complete type.
class PropertyHelper;

// The load-balancing status on the bus, on every station: whether it is the site's controller,
// the import limiter's lock state and its resets, its history and the external meters.
class KirnetHandler : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(bool IsController READ isController)
    Q_PROPERTY(bool UsesMil READ usesMil)
    Q_PROPERTY(bool MilIsLocked READ milIsLocked)
    Q_PROPERTY(bool MilIsPermanentLocked READ milIsPermanentLocked)
    Q_PROPERTY(bool MilCanReset READ milCanReset)
public:
    explicit KirnetHandler(QObject* parent = nullptr);
    ~KirnetHandler() override;

    bool isController() const { return _read(QStringLiteral("IsController")); }
    bool usesMil() const { return _read(QStringLiteral("UsesMil")); }
    bool milIsLocked() const { return _read(QStringLiteral("MilIsLocked")); }
    bool milIsPermanentLocked() const { return _read(QStringLiteral("MilIsPermanentLocked")); }
    bool milCanReset() const { return _read(QStringLiteral("MilCanReset")); }

public slots:
    void G100ResetFailure();
    void G100ResetPermanentLock();
    int G100TimeUntilReset();
    QList<QVariantMap> G100Breaches();
    QList<QVariantMap> G100Locks();
    QList<QVariantMap> ExternalMetersStatus();

private:
    bool _read(const QString& name) const;
    // Also refreshes MilCanReset, so lock changes should go through here and not straight to the
    // store.
    void _setLockProperty(const QString& name, bool value);
    void _refreshCanReset();
    void _fail(const QString& text);

    std::unique_ptr<PropertyHelper> m_properties;
    // Fixed in the constructor; when false, neither the history signals nor the timer are
    // connected.
    bool m_usesMil = false;
    QTimer m_refreshTimer;
};
