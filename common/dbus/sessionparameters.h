#pragma once

#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcOcmfSessionParameters)

namespace OcmfTypes {

// What a signing energy meter embeds in the signed data of one session. The texts are bound
// by the meter's limits (UTF-16 code units); the integer codes pass through uninterpreted.
// Crosses the bus as a{sv}.
class SessionParameters {
public:
    enum TextField {
        TariffText = 0,
        IdentificationData = 1,
        CpIdentificationData = 2,
        CustomTextLong = 3,
        CustomText1 = 4,
        CustomText2 = 5,
        CustomText3 = 6,
    };

    // Empty when the field is not set.
    QString text(TextField field) const;
    // 0, with a warning, for a number that names no field.
    static int maxTextLength(TextField field);
    // Refuses (false, warning, old value kept) a text longer than the field's limit; a text is
    // never shortened, since a cut identification would be signed as if it were whole.
    bool setText(TextField field, const QString& text);
    bool setTariffText(const QString& text) { return setText(TariffText, text); }
    bool setIdentificationData(const QString& text) { return setText(IdentificationData, text); }
    bool setCpIdentificationData(const QString& text)
    {
        return setText(CpIdentificationData, text);
    }

    // All fourteen keys, unset texts as empty strings.
    QVariantMap toVariantMap() const;
    // Never fails: absent or odd entries leave their field at its default.
    static std::unique_ptr<SessionParameters> fromVariantMap(const QVariantMap& map);

    qint32 identificationType = 0;
    qint32 identificationLevel = 0;
    qint32 rfidAssignment = 0;
    qint32 ocppAssignment = 0;
    qint32 iso15118Assignment = 0;
    qint32 plmnAssignment = 0;
    qint32 cpIdentificationType = 0;

private:
    QMap<TextField, QString> m_texts;
};

} // namespace OcmfTypes
