/*
 * Feeds received text to a backend built on a recording client and judges what the backend sends
 * back. Construction first redirects the process environment, then builds the backend around a
 * client whose raw address is kept aside, and last marks the backend accepted. Each feed clears
 * the recorded frames, decodes one input and hands back the frames that are not calls. The check
 * is static and judges such a list against the input alone, returning a text that is empty when
 * nothing is wrong.
 */
#include "frameharness.h"

#include "chargepoint16.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Set by makeClient while the backend member is being constructed and copied in the constructor's
// body, when the unique_ptr has already been given away. A further harness overwrites it.
RecordingClient* made = nullptr;

std::unique_ptr<Ocpp::WsClient> makeClient()
{
    auto client = std::make_unique<RecordingClient>();
    made = client.get();
    return client;
}

const QStringList ErrorCodes{"NotImplemented",
                             "FormationViolation",
                             "OccurenceConstraintViolation",
                             "PropertyConstraintViolation",
                             "TypeConstraintViolation",
                             "ProtocolError"};
} // namespace

FrameHarness::Sandbox::Sandbox()
{
    qputenv("VT_ROOT", QFile::encodeName(root.path()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(root.filePath(QStringLiteral("no-bus"))));
    // A download or upload the mutations start goes to a proxy on loopback that is not there.
    qputenv("ALL_PROXY", "http://127.0.0.1:9");
    // An inherited exemption list could let hosts bypass the proxy, so both spellings go.
    qunsetenv("NO_PROXY");
    qunsetenv("no_proxy");
}

FrameHarness::FrameHarness()
    : m_client(nullptr)
    , m_backend(makeClient(), std::make_unique<Ocpp::ChargePoint16>(nullptr))
{
    m_client = made;
    // Registered, so that no boot notification mixes with the answers.
    m_backend.updateBackendStatus(Backend::OnlineAccepted);
}

QStringList FrameHarness::feed(const QByteArray& bytes)
{
    m_client->sent.clear();
    m_backend.decodeIncoming(QString::fromUtf8(bytes));
    QStringList answers;
    for (const QString& frame : std::as_const(m_client->sent))
        if (!frame.startsWith(QLatin1String("[2,")))
            answers << frame;
    return answers;
}

QString FrameHarness::check(const QByteArray& input, const QStringList& answers)
{
    // As the backend reads it: invalid UTF-8 already replaced.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(input).toUtf8());
    const QJsonArray frame = document.array();
    // No size check is needed: array() of anything but an array is empty, and at() past the end
    // gives an undefined value that fails these tests. [2,"a"] is answerable, [2,""] and [2,7] are
    // not.
    const bool answerable = document.isArray() && frame.at(0).isDouble() &&
                            frame.at(0).toDouble() == 2 && frame.at(1).isString() &&
                            !frame.at(1).toString().isEmpty();
    if (!answerable)
        return answers.isEmpty() ? QString() : QStringLiteral("answered: ") + answers.join('|');
    if (answers.size() != 1)
        return QStringLiteral("%1 answers").arg(answers.size());
    const QJsonArray answer = QJsonDocument::fromJson(answers.first().toUtf8()).array();
    if (answer.at(1).toString() != frame.at(1).toString())
        return QStringLiteral("id not repeated: ") + answers.first();
    if (answer.size() == 3 && answer.at(0).toInt() == 3 && answer.at(2).isObject())
        return {};
    // The details must be an empty object: [4,"a","ProtocolError","text",{}] passes, the same with
    // {"x":1} does not.
    if (answer.size() == 5 && answer.at(0).toInt() == 4 &&
        ErrorCodes.contains(answer.at(2).toString()) && answer.at(3).isString() &&
        answer.at(4).isObject() && answer.at(4).toObject().isEmpty())
        return {};
    return QStringLiteral("bad answer: ") + answers.first();
}
