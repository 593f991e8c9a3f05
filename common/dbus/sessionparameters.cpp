/*
 * Converts session parameters to and from a variant map, driven by one table that ties each bus
 * key to either a text field or an integer member. Both directions walk that table, so a new key
 * needs just one entry there to be written and read. Texts coming from the bus pass through
 * setText and meet the same length limits as those set directly.
 */
#include "sessionparameters.h"

#include <QDebug>

Q_LOGGING_CATEGORY(lcOcmfSessionParameters, "dbus-common.OcmfTypes.SessionParameters")

namespace OcmfTypes {

namespace {
using Field = SessionParameters::TextField;

// One entry per bus key, in the order in which a received map is read: a text field, or
// (member set) an integer code.
struct Key {
    const char* name;
    Field field;
    // Null marks a text entry. The field of an integer entry is value-initialized to 0, which
    // equals TariffText, so this pointer has to be tested before the field is used.
    qint32 SessionParameters::*member;
};

constexpr Key Keys[] = {
    {"tariff_text", SessionParameters::TariffText, nullptr},
    {"identification_data", SessionParameters::IdentificationData, nullptr},
    {"identification_type", {}, &SessionParameters::identificationType},
    {"identification_level", {}, &SessionParameters::identificationLevel},
    {"rfid_assignment", {}, &SessionParameters::rfidAssignment},
    {"ocpp_assignment", {}, &SessionParameters::ocppAssignment},
    {"iso15118_assignment", {}, &SessionParameters::iso15118Assignment},
    {"plmn_assignment", {}, &SessionParameters::plmnAssignment},
    {"cp_identification_type", {}, &SessionParameters::cpIdentificationType},
    {"cp_identification_data", SessionParameters::CpIdentificationData, nullptr},
    {"custom_text_long", SessionParameters::CustomTextLong, nullptr},
    {"custom_text_1", SessionParameters::CustomText1, nullptr},
    {"custom_text_2", SessionParameters::CustomText2, nullptr},
    {"custom_text_3", SessionParameters::CustomText3, nullptr},
};
} // namespace

QString SessionParameters::text(TextField field) const
{
    return m_texts.value(field);
}

int SessionParameters::maxTextLength(TextField field)
{
    switch (field) {
    case TariffText:
        return 250;
    case IdentificationData:
    case CpIdentificationData:
        return 40;
    case CustomTextLong:
        return 66;
    case CustomText1:
    case CustomText2:
    case CustomText3:
        return 18;
    }
    // Reached only by a number outside the enumeration; with no default label above, the compiler
    // can warn when a new field lacks a limit.
    qCWarning(lcOcmfSessionParameters) << "invalid text field:" << int(field);
    return 0;
}

bool SessionParameters::setText(TextField field, const QString& text)
{
    const int limit = maxTextLength(field);
    // The limit itself still fits: a custom text of 18 units is stored, one of 19 is refused.
    if (text.size() > limit) {
        qCWarning(lcOcmfSessionParameters) << "text is too long (expected max" << limit << ")";
        return false;
    }
    m_texts.insert(field, text);
    return true;
}

QVariantMap SessionParameters::toVariantMap() const
{
    QVariantMap map;
    for (const Key& key : Keys) {
        const QString name = QString::fromLatin1(key.name);
        // The explicit qint32 fixes the variant's type, so the code is sent as a 32-bit integer.
        if (key.member)
            map.insert(name, QVariant::fromValue<qint32>(this->*key.member));
        else
            map.insert(name, text(key.field));
    }
    return map;
}

std::unique_ptr<SessionParameters> SessionParameters::fromVariantMap(const QVariantMap& map)
{
    auto parameters = std::make_unique<SessionParameters>();
    for (const Key& key : Keys) {
        // Looking up the known keys, rather than walking the received map, means that unknown keys
        // are ignored.
        const auto it = map.constFind(QString::fromLatin1(key.name));
        if (it == map.constEnd())
            continue;
        if (key.member)
            parameters.get()->*key.member = it->toInt(); // 0 for anything that is no number
        else
            parameters->setText(key.field, it->toString()); // refused when too long
    }
    return parameters;
}

} // namespace OcmfTypes
