#pragma once

#include <QMetaMethod>
#include <QObject>

#include <functional>
#include <vector>

class StateMachine;

// One state of a StateMachine: a child of its parent state (the machine at the top), with the
// signal transitions that leave it. A state with child states is entered through its initial
// state. entered() and exited() are emitted as the machine enters and leaves it, outer states
// entered first and left last.
class MachineState : public QObject {
    Q_OBJECT
public:
    explicit MachineState(MachineState* parentState);
    ~MachineState() override;

    MachineState* parentState() const { return m_parentState; }
    StateMachine* machine() const;
    const std::vector<MachineState*>& childStates() const { return m_childStates; }
    // In the machine's active configuration.
    bool active() const;

    // Where the machine goes on entering this state; may change while the machine runs and
    // takes effect at the next entry.
    void setInitialState(MachineState* state);
    MachineState* initialState() const { return m_initialState; }

    // While this state or one of its descendants is active, the signal moves the machine to
    // target, left and entered again where target is this state or one below it. The guard,
    // where given, is asked when the signal is handled: where it says no, the transition is
    // passed over as if it did not exist.
    template <typename Sender, typename Signal>
    void addTransition(const Sender* sender, Signal signal, MachineState* target,
                       std::function<bool()> guard = {})
    {
        _addTransition(
            sender, QMetaMethod::fromSignal(signal), target, std::move(guard),
            [signal](const QObject* from, QObject* context, std::function<void()> handler) {
                return QObject::connect(static_cast<const Sender*>(from), signal, context,
                                        std::move(handler));
            });
    }

signals:
    void entered();
    void exited();

protected:
    // The machine itself, which has no parent state.
    MachineState();

private:
    friend class StateMachine;
    using Connector =
        std::function<QMetaObject::Connection(const QObject*, QObject*, std::function<void()>)>;
    struct Transition {
        const QObject* sender;
        int signalIndex;
        MachineState* target;
        std::function<bool()> guard;
        Connector connect;
    };

    void _addTransition(const QObject* sender, const QMetaMethod& signal, MachineState* target,
                        std::function<bool()> guard, Connector connect);

    MachineState* m_parentState = nullptr;
    MachineState* m_initialState = nullptr;
    std::vector<MachineState*> m_childStates;
    std::vector<Transition> m_transitions;
};
