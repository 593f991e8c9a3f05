#include "tagcommands.h"

#include "clibus.h"
#include "clients.h"
#include "replydecoding.h"
#include "requeststatus.h"

#include <QtEndian>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int UidWidth = 18;

bool isDecimal(const QString& word)
{
    return !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// A decimal 32-bit signed integer, as the outlet and EVSE words must be.
std::optional<int> decimalInteger(const QString& word)
{
    const QString digits = word.startsWith(QLatin1Char('-')) ? word.mid(1) : word;
    if (!isDecimal(digits))
        return std::nullopt;
    bool ok = false;
    const int value = word.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// A station with a backend takes its tags from there; a failed read counts as connected. No
// value when the station controller did not answer.
std::optional<bool> isConnectedStation()
{
    const auto configuration = createConfigManagerIf();
    const std::optional<QString> protocol = ReplyDecoding::answer<QString>(
        *configuration, configuration->valueString(QStringLiteral("protocol")));
    if (!protocol)
        return std::nullopt;
    return protocol->compare(QLatin1String("NONE"), Qt::CaseInsensitive) != 0;
}

// True when the command must end here: refused, or the station controller did not answer.
bool refusedOnConnectedStation(QTextStream& out)
{
    const std::optional<bool> connected = isConnectedStation();
    if (!connected)
        return true;
    if (!*connected)
        return false;
    out << "No local tag management for a connected station (protocol == NONE).\n";
    return true;
}

// A peer that did not answer is named after the command; one that refused is reported here.
bool confirmed(const QDBusAbstractInterface& client, QDBusPendingCall call, QTextStream& out)
{
    const std::optional<bool> confirmation = CliBus::confirmed(client, call);
    if (confirmation == false)
        RequestStatus::reportFailure(out, RequestStatus::Peer::StationController);
    return confirmation.value_or(false);
}

bool sessionRequest(const QStringList& arguments, bool start)
{
    if (arguments.size() != 1)
        return false;
    const std::optional<int> outlet = decimalInteger(arguments.first());
    if (!outlet)
        return false;
    QTextStream out(stdout);
    const auto sessions = createSessionManagerIf();
    confirmed(*sessions, start ? sessions->startSession(*outlet) : sessions->stopSession(*outlet),
              out);
    return true;
}
} // namespace

std::optional<QString> normalisedTag(const QString& word)
{
    if (word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return word.mid(2);
    if (!isDecimal(word))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = word.toULongLong(&ok, 10);
    if (!ok || value > 0xffffffffULL)
        return std::nullopt;
    return QString::number(qbswap(quint32(value)), 16);
}

bool addTagCommand(QStringList, QStringList arguments)
{
    QTextStream out(stdout);
    if (refusedOnConnectedStation(out))
        return true;
    if (arguments.size() != 2)
        return false;
    const std::optional<QString> tag = normalisedTag(arguments.at(0));
    const std::optional<int> evse = decimalInteger(arguments.at(1));
    if (!tag || !evse)
        return false;
    const auto tokens = createTokenDatabaseIf();
    if (confirmed(*tokens, tokens->addTag(*tag, *evse), out))
        out << "Create RFID TAG @ EVSE Id: " << arguments.at(0) << " @ " << arguments.at(1) << '\n';
    return true;
}

bool delTagCommand(QStringList, QStringList arguments)
{
    QTextStream out(stdout);
    if (refusedOnConnectedStation(out))
        return true;
    if (arguments.size() != 1)
        return false;
    const std::optional<QString> tag = normalisedTag(arguments.at(0));
    if (!tag)
        return false;
    const auto tokens = createTokenDatabaseIf();
    if (confirmed(*tokens, tokens->removeTag(*tag), out))
        out << "Delete RFID TAG: " << arguments.at(0) << '\n';
    return true;
}

bool showTags(QStringList, QStringList arguments)
{
    if (!arguments.isEmpty())
        return false;
    QTextStream out(stdout);
    const auto tokens = createTokenDatabaseIf();
    // Page by page: one answer of a large list would hold the station and the bus up.
    constexpr int PageSize = 1000;
    QVariantList tags;
    for (int first = 0;; first += PageSize) {
        const std::optional<QVariantList> page =
            ReplyDecoding::answer<QVariantList>(*tokens, tokens->getTagPage(first, PageSize));
        if (!page)
            return true;
        tags += *page;
        if (page->size() < PageSize)
            break;
    }
    out << "Whitelist: \n";
    out << QStringLiteral("UID").rightJustified(UidWidth) << " @ EVSE Id\n";
    for (const QVariant& element : std::as_const(tags)) {
        const QVariantMap entry = ReplyDecoding::as<QVariantMap>(element);
        const QString uid =
            ReplyDecoding::text(ReplyDecoding::lookup(entry, QStringLiteral("uid")));
        out << (QStringLiteral("0x") + uid).rightJustified(UidWidth) << " @ "
            << ReplyDecoding::text(ReplyDecoding::lookup(entry, QStringLiteral("evseid"))) << '\n';
    }
    return true;
}

bool clearTagsCommand(QStringList, QStringList arguments)
{
    QTextStream out(stdout);
    if (refusedOnConnectedStation(out))
        return true;
    if (!arguments.isEmpty())
        return false;
    // Waited for, so that a following command sees the empty list; its outcome is not shown.
    const auto tokens = createTokenDatabaseIf();
    CliBus::await(*tokens, tokens->clearTags());
    return true;
}

bool startSessionCommand(QStringList, QStringList arguments)
{
    return sessionRequest(arguments, true);
}

bool stopSessionCommand(QStringList, QStringList arguments)
{
    return sessionRequest(arguments, false);
}
