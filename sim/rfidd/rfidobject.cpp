/*
 * Answers reader error queries from preset values and the controllers property from a stored list
 * that starts as "1"; GetReaderError looks a preset up under the same built name the constructor
 * declared it with.
 */
#include "rfidobject.h"

#include "busnames.h"

#include "comhalvernrfiddadaptor.h"

namespace {
const QString PresetInterface = QStringLiteral("org.vantrel.sim.Rfid");
constexpr int PresetReaders = 2;

QString readerErrorName(int reader)
{
    return QStringLiteral("ReaderError") + QString::number(reader);
}
} // namespace

RfidObject::RfidObject(QObject* parent)
    : SimObject(parent)
{
    new RfiddAdaptor(this);
    declareProperty(RfiddInterfaces::Rfid, QStringLiteral("controllers"),
                    QStringList{QStringLiteral("1")});
    for (int reader = 1; reader <= PresetReaders; ++reader)
        declareProperty(PresetInterface, readerErrorName(reader), 0);
}

QStringList RfidObject::controllers() const
{
    return readProperty(RfiddInterfaces::Rfid, QStringLiteral("controllers")).toStringList();
}

uchar RfidObject::GetReaderError(uchar port)
{
    recordCall();
    // Only readers 1 and 2 have a preset, so port 0 or 3 gets 0 without a lookup, after the call
    // is recorded.
    if (port < 1 || port > PresetReaders)
        return 0;
    return static_cast<uchar>(presetValue(PresetInterface, readerErrorName(port)).toUInt());
}
