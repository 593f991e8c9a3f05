#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QVariant>

class CallLog;

// Base of a stand-in's exported objects. The generated adaptors call the object's methods and
// read its Qt properties; a method records the call with recordCall(), a property accessor
// reads through readProperty(), which records the read as a Properties.Get call.
class SimObject : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit SimObject(QObject* parent = nullptr);

    // Called by the host when the object is exported.
    void attach(CallLog* log, const QDBusConnection& connection, const QString& path);
    QString path() const { return m_path; }

    // Changes a declared property (converted to its declared type) and announces a change
    // with PropertiesChanged. Returns an empty text, or why nothing was changed.
    // Safe from any thread.
    QString setSimProperty(const QString& interface, const QString& name, const QVariant& value);

    // Sends the signal as declared by this object's adaptor for the interface, with the
    // arguments converted to the declared types. Returns an empty text or the failure.
    QString emitSimSignal(const QString& interface, const QString& name, QVariantList arguments);

    // An answer that replaces a member's own: an error, or values sent after a delay.
    struct Answer {
        QString errorName;
        QString errorMessage;
        QVariantList values;
        int delayMs = 0;
    };
    // Safe from any thread; clearAnswer lets the member answer by itself again.
    void setAnswer(const QString& interface, const QString& member, const Answer& answer);
    void clearAnswer(const QString& interface, const QString& member);

protected:
    // Records the call that is being answered, exactly as it arrived; a member given an answer
    // of its own is answered here, and what the method returns is then dropped.
    void recordCall();
    // Records traffic that reached the stand-in by another way than the bus (the frames of a
    // serial line), in order with the calls. Safe from any thread.
    void recordEntry(const QString& entry);
    void declareProperty(const QString& interface, const QString& name, const QVariant& initial);
    QVariant readProperty(const QString& interface, const QString& name) const;
    // A declared value read without recording it: for method answers that tests preset with
    // SetProperty, which are not property reads of the caller.
    QVariant presetValue(const QString& interface, const QString& name) const;
    // Told after setSimProperty changed a value, on the caller's thread; a preset that holds
    // calls back releases them here.
    virtual void presetChanged(const QString& interface, const QString& name);
    // The bus connection the object is exported on, for replies sent after the call.
    QDBusConnection busConnection() const { return m_connection; }

private:
    using Key = QPair<QString, QString>;

    CallLog* m_log = nullptr;
    QDBusConnection m_connection{QString()};
    QString m_path;
    mutable QMutex m_mutex;
    QMap<Key, QVariant> m_properties;
    QMap<Key, Answer> m_answers;
};
