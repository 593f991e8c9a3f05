#include "sessionlist.h"

#include "clients.h"
#include "labelledlines.h"
#include "replydecoding.h"

#include <QTextStream>

#include <cstdio>

namespace {
// Single precision, six significant digits.
QString energy(const QVariant& value)
{
    return QString::number(double(float(ReplyDecoding::number(value))), 'g', 6);
}

QString seconds(const QVariant& value)
{
    return QString::number(qint32(ReplyDecoding::integer(value)));
}

// The key "outledid" is spelled as peers send it.
constexpr LabelledLine Rows[] = {
    {"startdate", "Session Start: ", ReplyDecoding::text, ""},
    {"energy", "Energy: ", energy, " kWh"},
    {"chargetime", "Charge time: ", seconds, " S"},
    {"tag", "RFID Tag: ", ReplyDecoding::text, ""},
    {"outledid", "Outletcontroller: ", ReplyDecoding::text, ""},
    {"current1", "Active Current Phase 1: ", ReplyDecoding::text, "A"},
    {"current2", "Active Current Phase 2: ", ReplyDecoding::text, "A"},
    {"current3", "Active Current Phase 3: ", ReplyDecoding::text, "A"},
    {"temperature", "Start temperature: ", ReplyDecoding::text, ""},
    {"ocpptransaction", "OCPP Transaction ID: ", ReplyDecoding::text, ""},
    {"ocppreservation", "OCPP Reservation ID: ", ReplyDecoding::text, ""},
};
} // namespace

bool showSessions(QStringList, QStringList)
{
    QTextStream out(stdout);
    const auto sessions = createSessionManagerIf();
    const std::optional<QStringList> ids =
        ReplyDecoding::answer<QStringList>(*sessions, sessions->sessions());
    if (!ids)
        return true;
    for (const QString& id : *ids) {
        const std::optional<QVariantMap> session =
            ReplyDecoding::answer<QVariantMap>(*sessions, sessions->getSession(id));
        if (!session)
            break;
        out << "Session: " << id << '\n';
        printLabelledLines(out, *session, Rows);
    }
    return true;
}
