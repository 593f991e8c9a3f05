/*
 * Turns station data into web objects: a JSON status text through knStatus, and lists of keyed
 * records through breaches and locks. The three functions share no state, and each builds a fresh
 * result. Record values are looked up by exact key, so a missing text ends as an empty text, while
 * input that cannot be represented ends the whole call with an HttpError.
 */
#include "kirnetdtos.h"

#include "httperror.h"
#include "jsonmembers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace dto {

std::shared_ptr<knstatusDto> knStatus(const QByteArray& statusText)
{
    QString error;
    const std::optional<std::vector<QByteArray>> elements = jsonArrayElements(statusText, &error);
    if (!elements)
        throw HttpError(500,
                        "The load-balancing status is not a JSON array: " + error.toStdString());
    auto status = knstatusDto::createShared();
    // Makes the array exist before the loop, so "[]" gives an empty array, not a null one.
    status->knstatus.emplace();
    for (const QByteArray& text : *elements) {
        // Objects and arrays as written, so their members keep the station controller's order.
        if (text.startsWith('{') || text.startsWith('[')) {
            status->knstatus->push_back(QVariant::fromValue(RawJson{text}));
            continue;
        }
        // A bare value is wrapped in brackets to parse as a one-element document: 12 becomes [12],
        // and at(0) gives the number back.
        const QJsonValue element = QJsonDocument::fromJson("[" + text + "]").array().at(0);
        if (element.isString())
            status->knstatus->emplace_back(element.toString());
        else if (element.isBool())
            status->knstatus->emplace_back(element.toBool());
        else if (element.isDouble())
            status->knstatus->emplace_back(element.toDouble());
        else
            status->knstatus->emplace_back();
    }
    return status;
}

Vector<Object<breachinfoDto>> breaches(const QList<QVariantMap>& records)
{
    std::vector<Object<breachinfoDto>> result;
    for (const QVariantMap& record : records) {
        auto breach = breachinfoDto::createShared();
        breach->endtime = record.value(QStringLiteral("endTime")).toString();
        const QVariant duration = record.value(QStringLiteral("duration"));
        if (!duration.isValid()) {
            breach->duration = 0;
        } else {
            bool ok = false;
            const double value = duration.toDouble(&ok);
            // Checked before the cast, which is undefined for a double outside the target range:
            // 30.0 passes, 2.5 and 2147483648 throw, and NaN fails the comparison with its own
            // truncation.
            if (!ok || value != std::trunc(value) ||
                value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())
                throw HttpError(500, "Breach duration out of range");
            breach->duration = static_cast<std::int32_t>(value);
        }
        result.push_back(breach);
    }
    return result;
}

Vector<Object<lockinfoDto>> locks(const QList<QVariantMap>& records)
{
    std::vector<Object<lockinfoDto>> result;
    for (const QVariantMap& record : records) {
        auto lock = lockinfoDto::createShared();
        // Member names differ from the record's keys here: breachtime becomes timeadded and
        // resolvetime becomes timecleared.
        lock->timeadded = record.value(QStringLiteral("breachtime")).toString();
        lock->timecleared = record.value(QStringLiteral("resolvetime")).toString();
        lock->status = record.value(QStringLiteral("status")).toString();
        lock->cause = record.value(QStringLiteral("cause")).toString();
        result.push_back(lock);
    }
    return result;
}

} // namespace dto
