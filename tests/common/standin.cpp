#include "standin.h"

#include <QDBusConnection>

StandIn::StandIn(const QString& program, const QString& busName)
    : m_program(program)
    , m_busName(busName)
{}

StandIn::~StandIn() = default;

bool StandIn::start(const QStringList& arguments)
{
    m_runner = std::make_unique<ProgramRunner>(m_program, m_root.path(), &m_notify);
    m_runner->start(arguments);
    if (!m_runner->waitForReady())
        return false;
    m_control = std::make_unique<OrgVantrelSimControlInterface>(m_busName, QStringLiteral("/sim"),
                                                                QDBusConnection::systemBus());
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
