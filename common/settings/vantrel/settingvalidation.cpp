#include "settingvalidation.h"

#include "sampledvalue.h"
#include "settingslogging.h"
#include "settingtable.h"
#include "settingvalue.h"

#include "settingranges.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

using SettingTable::Rule;

namespace {

SettingReader& settingReader()
{
    static SettingReader reader;
    return reader;
}

const QRegularExpression& listSeparator()
{
    static const QRegularExpression separator(QStringLiteral(",\\s*"));
    return separator;
}

// Compiled once, indexed by rule; rules without a pattern hold an empty expression.
const QRegularExpression& patternOf(Rule rule)
{
    static const auto patterns = [] {
        std::array<QRegularExpression, int(Rule::Measurands)> compiled;
        for (int i = 0; i < int(compiled.size()); ++i) {
            if (const char* pattern = SettingTable::pattern(Rule(i))) {
                // Whole text only: "$" alone would also match before a final newline.
                compiled[i].setPattern(
                    QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
                compiled[i].optimize();
            }
        }
        return compiled;
    }();
    // Matches nothing: a rule without a pattern never passes by one.
    static const QRegularExpression none(QStringLiteral("(?!)"));
    return int(rule) < int(patterns.size()) ? patterns[int(rule)] : none;
}

// A list given as one text is split at commas and trimmed, as a hand-written list would be.
QStringList splitSingleText(QStringList items)
{
    if (items.size() != 1)
        return items;
    QStringList pieces = items.first().split(listSeparator());
    for (QString& piece : pieces)
        piece = piece.trimmed();
    return pieces;
}

bool passesKindChecks(Setting setting, const QVariant& value, const QString& text)
{
    switch (setting.valueKind()) {
    case Setting::BooleanKind:
        return !text.isEmpty();
    case Setting::ListKind:
        if (text.isEmpty() && value.toStringList().join(u',').isEmpty())
            return setting.defaultValue().toString().isEmpty();
        return true;
    case Setting::IntegerKind: {
        if (text.isEmpty() || !value.canConvert<int>())
            return false;
        // Only the text the number is written as: "abc", " 16", "+6", "016" and "16\n" are
        // refused, never read as some number.
        bool ok = false;
        const int number = text.toInt(&ok);
        return ok && QString::number(number) == text;
    }
    case Setting::OtherKind:
        return true;
    }
    return true;
}

bool validMeasurands(const QVariant& value)
{
    for (const QString& item : splitSingleText(value.toStringList())) {
        const QString name = item.trimmed();
        if (SampledValue::measurandFromString(name) == SampledValue::NoMeasurand) {
            qCCritical(lcSettings) << "validateValue"
                                   << "Measurand " << name << " is unknown.";
            return false;
        }
    }
    return true;
}

bool validCustomizations(const QVariant& value, ConfigurationManager* manager)
{
    const QStringList enabled = splitSingleText(value.toStringList());
    if (enabled.isEmpty() || (enabled.size() == 1 && enabled.first().isEmpty()))
        return true;
    const Setting supportedSetting(Setting::CustomizationCtrlSupported);
    const SettingReader& reader = settingReader();
    const QVariant supportedValue =
        manager && reader ? reader(manager, supportedSetting) : supportedSetting.defaultValue();
    const QStringList supported = supportedValue.toString().split(u',');
    for (const QString& customization : enabled) {
        if (!supported.contains(customization))
            return false;
    }
    return true;
}

bool isOfFirstOutlet(Setting setting)
{
    switch (setting.type()) {
    case Setting::Outlet1UserMinAssignment:
    case Setting::Outlet1UserMaxAssignment:
    case Setting::Outlet1FallbackCurrent:
        return true;
    default:
        return false;
    }
}

// The rating the outlet of a user limit or a fallback current runs on: its stored fuse where
// that is valid, else the default the station takes in its place; without a source, the highest
// rating an outlet has.
int ratingFor(Setting limit, ConfigurationManager* manager, const StoredSettingReader& stored)
{
    const Setting fuse(isOfFirstOutlet(limit) ? Setting::Outlet1Fuse : Setting::Outlet2Fuse);
    const SettingReader& reader = settingReader();
    QVariant value;
    if (manager && reader)
        value = reader(manager, fuse);
    else if (stored)
        value = stored(fuse);
    else
        return SettingRanges::MaxOutletFuse;
    return SettingRanges::outletFuseRating(value.toString()).value_or(fuse.defaultValue().toInt());
}

bool validMqttServer(QString text)
{
    if (text.startsWith(u"mqtt://"))
        text.remove(0, 7);
    return SettingRanges::isHost(text);
}

// Rules under which an empty text stands for "not set"; it passes before the kind checks, as
// an integer kind would refuse it.
bool emptyMeansUnset(Rule rule)
{
    switch (rule) {
    case Rule::UserLimit:
    case Rule::HostName:
    case Rule::MqttServer:
    case Rule::WifiChannel:
    case Rule::WifiPassphrase:
    case Rule::Ipv4Address:
    case Rule::Ipv4Netmask:
    case Rule::IpAddress:
    case Rule::Host:
        return true;
    default:
        return false;
    }
}

bool validProtocols(const QVariant& value)
{
    const QStringList protocols = value.toStringList();
    if (!protocols.isEmpty() && protocols.first().toLower() == u"none")
        return true;
    return SettingValue(value).toProtocols().size() == protocols.size();
}

// No text of any kind, nor any entry of a list, holds a control character.
bool holdsControlCharacter(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList items = value.toStringList();
        return std::any_of(items.cbegin(), items.cend(), [](const QString& item) {
            return SettingRanges::hasControlCharacter(item);
        });
    }
    return SettingRanges::hasControlCharacter(value.toString());
}

} // namespace

void setSettingReader(SettingReader reader)
{
    settingReader() = std::move(reader);
}

bool validateValue(Setting setting, const QVariant& value, ConfigurationManager* manager,
                   const StoredSettingReader& stored)
{
    const SettingTable::Row* row = SettingTable::row(setting.type());
    if (!row) {
        if (setting.type() != Setting::KeyRangeEnd && setting.type() != Setting::Invalid)
            qCCritical(lcSettings) << "validateValue"
                                   << "Unimplemented handling of" << setting.keyName();
        return false;
    }
    if (!value.isValid() || value.isNull() || holdsControlCharacter(value))
        return false;
    const QString text = value.toString();
    if (text.isEmpty() && value.typeId() != QMetaType::QStringList && emptyMeansUnset(row->rule))
        return true;
    if (!passesKindChecks(setting, value, text))
        return false;
    using namespace SettingRanges;
    switch (row->rule) {
    case Rule::None:
        return true;
    case Rule::Measurands:
        return validMeasurands(value);
    case Rule::Customizations:
        return validCustomizations(value, manager);
    case Rule::Protocols:
        return validProtocols(value);
    case Rule::NonEmpty:
        return !text.isEmpty();
    case Rule::Languages:
        return isLanguageList(splitSingleText(value.toStringList()));
    case Rule::OutletFuse:
        return outletFuseRating(text).has_value();
    case Rule::UserLimit:
    case Rule::FallbackCurrent:
        return isWholeNumberIn(text, 0, ratingFor(setting, manager, stored));
    case Rule::StationFuse:
        return isWholeNumberIn(text, MinStationFuse, MaxStationFuse);
    case Rule::Ipv4Address:
        return isIpv4Address(text);
    case Rule::Ipv4Netmask:
        return isIpv4Netmask(text);
    case Rule::IpAddress:
        return isIpAddress(text);
    case Rule::Host:
        return isHost(text);
    case Rule::EthernetSpeed:
        return isEthernetSpeed(text);
    case Rule::OutletCount:
        return isWholeNumberIn(text, 0, MaxOutlets);
    case Rule::RfidDevices:
        return isWholeNumberIn(text, 0, MaxRfidDevices);
    case Rule::Port:
        return isPort(text);
    case Rule::PortOrOff:
        return text == u"0" || isPort(text);
    case Rule::HostName:
        return isHostName(text);
    case Rule::MqttServer:
        return validMqttServer(text);
    case Rule::WifiChannel:
        return isWifiChannel(text);
    case Rule::WifiPassphrase:
        return isWpaPassphrase(text);
    default:
        return patternOf(row->rule).match(text).hasMatch();
    }
}
