/*
 * Serves the limiter's flags and lists from values declared in the constructor. The property
 * getters read their flags through _flag, the list calls parse preset text through _records, and
 * the G100 calls and ExternalMetersStatus are recorded before they answer.
 */
#include "kirnetobject.h"

#include "comorvexvantrelkirnetadaptor.h"

namespace {
const QString KirnetInterface = QStringLiteral("com.orvex.vantrel.kirnet");
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Kirnet");
} // namespace

KirnetObject::KirnetObject(QObject* parent)
    : SimObject(parent)
{
    new KirnetAdaptor(this);
    // These names must match those the getters pass to _flag, since both sides look the value up
    // by text.
    for (const char* name :
         {"IsController", "UsesMil", "MilIsLocked", "MilIsPermanentLocked", "MilCanReset"})
        declareProperty(KirnetInterface, QString::fromLatin1(name), false);
    declareProperty(PresetInterface, QStringLiteral("TimeUntilReset"), 0);
    for (const char* name : {"Breaches", "Locks", "ExternalMeters"})
        declareProperty(PresetInterface, QString::fromLatin1(name), QString());
}

bool KirnetObject::_flag(const char* name) const
{
    return readProperty(KirnetInterface, QString::fromLatin1(name)).toBool();
}

bool KirnetObject::isController() const
{
    return _flag("IsController");
}

bool KirnetObject::usesMil() const
{
    return _flag("UsesMil");
}

bool KirnetObject::milIsLocked() const
{
    return _flag("MilIsLocked");
}

bool KirnetObject::milIsPermanentLocked() const
{
    return _flag("MilIsPermanentLocked");
}

bool KirnetObject::milCanReset() const
{
    return _flag("MilCanReset");
}

void KirnetObject::G100ResetFailure()
{
    recordCall();
}

void KirnetObject::G100ResetPermanentLock()
{
    recordCall();
}

int KirnetObject::G100TimeUntilReset()
{
    recordCall();
    return presetValue(PresetInterface, QStringLiteral("TimeUntilReset")).toInt();
}

// Parses on every call, so a changed preset shows in the next answer. The text "id=1,name=x;id=2"
// gives two maps, the first with the number 1 and the text "x"; empty text gives an empty list.
QList<QVariantMap> KirnetObject::_records(const char* preset) const
{
    QList<QVariantMap> records;
    const QString text = presetValue(PresetInterface, QString::fromLatin1(preset)).toString();
    for (const QString& record : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QVariantMap fields;
        for (const QString& field : record.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString key = field.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first "=", so "k=a=b" gives the value "a=b"; a field
            // without "=" becomes a key with empty text.
            const QString value = field.section(QLatin1Char('='), 1);
            bool whole = false;
            const qint64 number = value.toLongLong(&whole);
            // Text such as "1.5" isn't a whole number and stays text. A key repeated within a
            // record keeps its last value.
            fields.insert(key, whole ? QVariant(number) : QVariant(value));
        }
        records.append(fields);
    }
    return records;
}

QList<QVariantMap> KirnetObject::G100Breaches()
{
    recordCall();
    return _records("Breaches");
}

QList<QVariantMap> KirnetObject::G100Locks()
{
    recordCall();
    return _records("Locks");
}

QList<QVariantMap> KirnetObject::ExternalMetersStatus()
{
    recordCall();
    return _records("ExternalMeters");
}
