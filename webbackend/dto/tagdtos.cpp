/*
 * Shapes stored RFID ids for display and reads the outlet number of a request. Both builders pass
 * ids through shownTagId, so an id looks the same in either result.
 */
#include "tagdtos.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace dto {

QString shownTagId(const QString& token)
{
    return token.startsWith(QLatin1String("VID:")) ? token : QStringLiteral("0x") + token;
}

std::shared_ptr<IdTagDTO> tagListEntry(const QString& token, int evseId)
{
    auto entry = IdTagDTO::createShared();
    entry->uid = shownTagId(token);
    entry->evseid = QString::number(evseId);
    return entry;
}

std::shared_ptr<GetProgTagListDTO> progTagList(const QString& progtags)
{
    auto list = GetProgTagListDTO::createShared();
    list->tags.emplace();
    for (const QString& piece : progtags.split(QLatin1Char(','))) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty())
            list->tags->push_back(shownTagId(tag));
    }
    return list;
}

std::optional<int> evseIdOf(const Any& evseid)
{
    // Text and number are the two accepted kinds: " 3 " gives 3, the text "3.0" gives nothing, and
    // other kinds fall through to nothing.
    if (evseid.metaType().id() == QMetaType::QString) {
        bool ok = false;
        const int value = evseid.toString().trimmed().toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    }
    if (evseid.metaType().id() == QMetaType::Double) {
        const double value = evseid.toDouble();
        // The range is tested before the cast, which is undefined outside it; 2.5 is refused, 2.0
        // gives 2.
        if (value == std::trunc(value) && value >= std::numeric_limits<int>::min() &&
            value <= std::numeric_limits<int>::max())
            return static_cast<int>(value);
    }
    return std::nullopt;
}

} // namespace dto
