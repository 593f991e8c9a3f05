#include "standin.h"

#include <QDBusConnection>

StandIn::StandIn(const QString& program, const QString& busName)
    : m_program(program)
    , m_busName(busName)
{}

StandIn::~StandIn() = default;

bool StandIn::start(const QStringList& arguments)
{
    m_runner = std::make_unique<ProgramRunner>(m_program, root(), &m_notify);
    if (!m_busAddress.isEmpty())
        m_runner->setEnvironmentValue(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_busAddress);
    m_runner->start(arguments);
    if (!m_runner->waitForReady())
        return false;
    const QDBusConnection bus = m_busAddress.isEmpty()
                                    ? QDBusConnection::systemBus()
                                    : QDBusConnection::connectToBus(
                                          m_busAddress, QStringLiteral("standin:") + m_busAddress);
    m_control =
        std::make_unique<OrgVantrelSimControlInterface>(m_busName, QStringLiteral("/sim"), bus);
    return true;
}

bool succeeded(QDBusPendingCall call)
{
    call.waitForFinished();
    return !call.isError();
}

bool startStandIns(std::initializer_list<StandInSlot> standIns, QString* error)
{
    for (const StandInSlot& slot : standIns) {
        *slot.standIn = std::make_unique<StandIn>(QString::fromLatin1(slot.program), slot.busName);
        if (!(*slot.standIn)->start()) {
            if (error)
                *error = QString::fromLatin1(slot.program) + QStringLiteral(": ") +
                         (*slot.standIn)->errorOutput();
            return false;
        }
    }
    return true;
}
