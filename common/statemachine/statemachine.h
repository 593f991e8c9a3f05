#pragma once

#include "machinestate.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <deque>
#include <vector>

// A hierarchical state machine run by signals, as much of Qt's state-machine framework as this
// system's machines use: exclusive child states, initial states, signal transitions with an
// optional guard, entered() and exited(). It keeps that framework's order of events:
// - start() enters the initial configuration when the event loop next runs;
// - a signal is handled at once, unless the machine is busy with another, which it finishes
//   first (a signal emitted from an entry or exit action waits for that step to end);
// - the innermost active state with a transition for the signal wins;
// - a transition leaves every active state below the nearest common ancestor of its source and
//   target (innermost first) and enters the target and its initial states (outermost first);
// - the machine listens to a signal once a state with a transition for it was first entered,
//   so slots connected to the signal before that run ahead of the transition.
class StateMachine : public MachineState {
    Q_OBJECT
public:
    explicit StateMachine(QObject* parent = nullptr);
    ~StateMachine() override;

    void start();
    bool isRunning() const { return m_running; }
    // The active states, innermost and all its ancestors below the machine.
    QSet<MachineState*> configuration() const;
    bool isActive(const MachineState* state) const;

private:
    friend class MachineState;
    using SignalKey = QPair<const QObject*, int>;

    void _enterInitialConfiguration();
    void _handleSignal(const QObject* sender, int signalIndex);
    void _processQueue();
    bool _select(const SignalKey& event, MachineState** source, MachineState** target) const;
    // The states entered on the way from domain (left out) to target and below it.
    std::vector<MachineState*> _entrySet(const MachineState* domain, MachineState* target) const;
    void _take(const MachineState* source, MachineState* target);
    void _enter(MachineState* state);
    void _listen(const Transition& transition);
    void _transitionAdded(MachineState* source, const Transition& transition);

    bool m_starting = false;
    bool m_running = false;
    bool m_processing = false;
    // Outermost first; without parallel states one chain of ancestors.
    std::vector<MachineState*> m_active;
    std::deque<SignalKey> m_queue;
    QHash<SignalKey, QMetaObject::Connection> m_listening;
    QSet<const QObject*> m_watched;
};
