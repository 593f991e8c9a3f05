#include "sessionlist.h"

#include "clients.h"
#include "replydecoding.h"

#include <QTextStream>

#include <cstdio>

namespace {
enum class Form { Text, Energy, Seconds };

struct Row {
    const char* key;
    const char* label;
    Form form;
    const char* unit;
};

// The key "outledid" is spelled as peers send it.
constexpr Row Rows[] = {
    {"startdate", "Session Start: ", Form::Text, ""},
    {"energy", "Energy: ", Form::Energy, " kWh"},
    {"chargetime", "Charge time: ", Form::Seconds, " S"},
    {"tag", "RFID Tag: ", Form::Text, ""},
    {"outledid", "Outletcontroller: ", Form::Text, ""},
    {"current1", "Active Current Phase 1: ", Form::Text, "A"},
    {"current2", "Active Current Phase 2: ", Form::Text, "A"},
    {"current3", "Active Current Phase 3: ", Form::Text, "A"},
    {"temperature", "Start temperature: ", Form::Text, ""},
    {"ocpptransaction", "OCPP Transaction ID: ", Form::Text, ""},
    {"ocppreservation", "OCPP Reservation ID: ", Form::Text, ""},
};

QString printed(const QVariant& value, Form form)
{
    switch (form) {
    case Form::Energy:
        // Single precision, six significant digits, as the station's display shows it.
        return QString::number(double(float(ReplyDecoding::number(value))), 'g', 6);
    case Form::Seconds:
        return QString::number(qint32(ReplyDecoding::integer(value)));
    case Form::Text:
        break;
    }
    return ReplyDecoding::text(value);
}
} // namespace

bool showSessions(QStringList, QStringList)
{
    QTextStream out(stdout);
    const auto sessions = createSessionManagerIf();
    const QStringList ids = ReplyDecoding::decode<QStringList>(sessions->sessions());
    for (const QString& id : ids) {
        out << "Session: " << id << '\n';
        const QVariantMap map = ReplyDecoding::decode<QVariantMap>(sessions->getSession(id));
        for (const Row& row : Rows) {
            const QString key = QString::fromLatin1(row.key);
            if (!map.contains(key))
                continue;
            out << row.label << printed(ReplyDecoding::lookup(map, key), row.form) << row.unit
                << '\n';
        }
    }
    return true;
}
