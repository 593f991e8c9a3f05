#include "machinestate.h"

#include "statemachine.h"

#include <QDebug>

#include <algorithm>

MachineState::MachineState() = default;

MachineState::MachineState(MachineState* parentState)
    : QObject(parentState)
    , m_parentState(parentState)
{
    Q_ASSERT(parentState);
    parentState->m_childStates.push_back(this);
}

MachineState::~MachineState()
{
    // The children go with the QObject part, after this; they must not reach back.
    for (MachineState* child : m_childStates)
        child->m_parentState = nullptr;
    if (m_parentState) {
        std::erase(m_parentState->m_childStates, this);
        if (m_parentState->m_initialState == this)
            m_parentState->m_initialState = nullptr;
        if (StateMachine* top = machine())
            std::erase(top->m_active, this);
    }
}

StateMachine* MachineState::machine() const
{
    const MachineState* state = this;
    while (state->m_parentState)
        state = state->m_parentState;
    return qobject_cast<StateMachine*>(const_cast<MachineState*>(state));
}

bool MachineState::active() const
{
    const StateMachine* top = machine();
    return top && top->isActive(this);
}

void MachineState::setInitialState(MachineState* state)
{
    if (state && state->m_parentState != this) {
        qWarning() << "MachineState::setInitialState: not a child state:" << state;
        return;
    }
    m_initialState = state;
}

void MachineState::_addTransition(const QObject* sender, const QMetaMethod& signal,
                                  MachineState* target, std::function<bool()> guard,
                                  Connector connect)
{
    if (!sender || !signal.isValid() || signal.methodType() != QMetaMethod::Signal || !target) {
        qWarning() << "MachineState::addTransition: no sender, signal or target state";
        return;
    }
    m_transitions.push_back(
        {sender, signal.methodIndex(), target, std::move(guard), std::move(connect)});
    if (StateMachine* top = machine())
        top->_transitionAdded(this, m_transitions.back());
}
