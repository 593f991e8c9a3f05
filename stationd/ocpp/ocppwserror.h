#pragma once

#include <QJsonObject>
#include <QString>

#include <stdexcept>

// The errors a received OCPP payload is answered with: the backend catches them around the
// handling of a call and turns code, description and details into a CALLERROR.
namespace Ocpp::OcppWsError {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString())
    {}
    ~Error() override = default;

    virtual QString errorCode() const = 0;
    virtual QString errorDescription() const { return QString::fromUtf8(what()); }
    virtual QJsonObject errorDetails() const { return {}; }
};

// A payload that is no JSON object of the action.
class FormationViolation : public Error {
public:
    using Error::Error;
    QString errorCode() const override { return QStringLiteral("FormationViolation"); }
};

// A required field is missing (OCPP-J spells the code so).
class OccurenceConstraintViolation : public Error {
public:
    using Error::Error;
    QString errorCode() const override { return QStringLiteral("OccurenceConstraintViolation"); }
};

class NotImplemented : public Error {
public:
    NotImplemented()
        : Error(QStringLiteral("Requested Action is not known by receiver"))
    {}
    QString errorCode() const override { return QStringLiteral("NotImplemented"); }
};

// A value of the right type that breaks a rule, such as a date in the past.
class PropertyConstraintViolation : public Error {
public:
    using Error::Error;
    QString errorCode() const override { return QStringLiteral("PropertyConstraintViolation"); }
};

// A value of the wrong JSON type, or an absent one.
class TypeConstraintViolation : public Error {
public:
    using Error::Error;
    QString errorCode() const override { return QStringLiteral("TypeConstraintViolation"); }
};

// The call was understood but the station could not carry it out, such as a file it must
// keep that could not be written.
class InternalError : public Error {
public:
    using Error::Error;
    QString errorCode() const override { return QStringLiteral("InternalError"); }
};

} // namespace Ocpp::OcppWsError
