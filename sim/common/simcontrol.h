#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantList>

class SimHost;

// The control interface of a stand-in at /sim; answered on the main thread, so it stays
// reachable while the stand-in's own objects are hung.
class SimControl : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit SimControl(SimHost* host, QObject* parent = nullptr);

public Q_SLOTS:
    QStringList Calls();
    void ClearCalls();
    void SetProperty(const QString& path, const QString& interface, const QString& name,
                     const QDBusVariant& value);
    void EmitSignal(const QString& path, const QString& interface, const QString& name,
                    const QVariantList& arguments);
    void SetHung(bool hung);
    void ReclaimName();
    void SetAnswer(const QString& path, const QString& interface, const QString& member,
                   const QString& errorName, const QString& errorMessage,
                   const QVariantList& values, uint delayMs);
    void ClearAnswer(const QString& path, const QString& interface, const QString& member);

private:
    void _failWith(const QString& reason);

    SimHost* m_host;
};
