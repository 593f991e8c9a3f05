/*
 * Runs a tree of nested states from signals. A connected signal becomes a (sender, signal index)
 * key in m_queue, and _processQueue works the keys off one at a time: _select finds the
 * transition, _take leaves and enters states. The active states are one chain in m_active,
 * outermost first, so its back is where the search starts. While m_processing is set, new signals
 * only join the queue. Entry and exit signals run foreign slots that may delete the machine, hence
 * the QPointer checks after them.
 */
#include "statemachine.h"

#include <QDebug>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace {

// Strict: the walk begins at the parent, so a state is not its own descendant. _take relies on
// this to leave and enter a state again when it is the target.
bool isDescendant(const MachineState* state, const MachineState* ancestor)
{
    for (const MachineState* s = state->parentState(); s; s = s->parentState()) {
        if (s == ancestor)
            return true;
    }
    return false;
}

} // namespace

StateMachine::StateMachine(QObject* parent)
{
    setParent(parent);
}

// No exit actions: the machine goes with its owner, whose actions may already be gone.
StateMachine::~StateMachine()
{
    m_running = false;
    m_active.clear();
    // The members are destroyed before the QObject base would drop these connections, and their
    // lambda appends to m_queue.
    for (const QMetaObject::Connection& connection : std::as_const(m_listening))
        disconnect(connection);
}

void StateMachine::start()
{
    if (m_starting || m_running) {
        qWarning() << "StateMachine::start: already running" << this;
        return;
    }
    // Covers the time until the event loop runs the queued call, when m_running is still false and
    // a second start() would otherwise get through.
    m_starting = true;
    QMetaObject::invokeMethod(this, &StateMachine::_enterInitialConfiguration,
                              Qt::QueuedConnection);
}

QSet<MachineState*> StateMachine::configuration() const
{
    return QSet<MachineState*>(m_active.begin(), m_active.end());
}

bool StateMachine::isActive(const MachineState* state) const
{
    return std::find(m_active.begin(), m_active.end(), state) != m_active.end();
}

void StateMachine::_enterInitialConfiguration()
{
    // Cleared before the check below, so that start() can be tried again after a missing initial
    // state.
    m_starting = false;
    if (!initialState()) {
        qWarning() << "StateMachine: no initial state" << this;
        return;
    }
    m_running = true;
    // Signals emitted by the first entry actions must wait until the whole initial chain is
    // entered; _processQueue handles them and clears the flag.
    m_processing = true;
    m_queue.clear();
    // The machine's own transitions hold in every state; a signal from another thread could be
    // emitted again before the first one is handled: those are heard from the start.
    std::vector<MachineState*> pending{this};
    while (!pending.empty()) {
        MachineState* state = pending.back();
        pending.pop_back();
        for (const Transition& transition : state->m_transitions) {
            if (state == this || transition.sender->thread() != thread())
                _listen(transition);
        }
        pending.insert(pending.end(), state->childStates().begin(), state->childStates().end());
    }
    QPointer<StateMachine> alive(this);
    for (MachineState* state : _entrySet(this, initialState())) {
        _enter(state);
        if (!alive)
            return;
    }
    _processQueue();
}

void StateMachine::_handleSignal(const QObject* sender, int signalIndex)
{
    // Appended before the test: when the machine is busy, the _processQueue loop already running
    // further up the stack picks the key up after the current step.
    m_queue.emplace_back(sender, signalIndex);
    if (!m_running || m_processing)
        return;
    m_processing = true;
    _processQueue();
}

void StateMachine::_processQueue()
{
    QPointer<StateMachine> alive(this);
    while (!m_queue.empty()) {
        // A copy, as pop_front destroys the element and the actions run below may append more.
        const SignalKey event = m_queue.front();
        m_queue.pop_front();
        MachineState* source = nullptr;
        MachineState* target = nullptr;
        if (_select(event, &source, &target)) {
            _take(source, target);
            if (!alive)
                return;
        }
    }
    m_processing = false;
}

// Searches from the innermost active state up to the machine. Within one state the first matching
// entry of m_transitions whose guard agrees wins. With no match the outputs stay untouched and the
// caller drops the event.
bool StateMachine::_select(const SignalKey& event, MachineState** source,
                           MachineState** target) const
{
    if (m_active.empty())
        return false;
    for (MachineState* state = m_active.back(); state; state = state->parentState()) {
        for (const Transition& transition : state->m_transitions) {
            if (transition.sender != event.first || transition.signalIndex != event.second)
                continue;
            // A refusing guard does not use up the event: later transitions of this state and
            // those of its ancestors still get their turn.
            if (transition.guard && !transition.guard())
                continue;
            *source = state;
            *target = transition.target;
            return true;
        }
    }
    return false;
}

// Walks up from target, inserting at the front to get outermost first, then down through the
// initial states. With A holding the initial state A1, domain the machine and target A, the result
// is A, A1.
std::vector<MachineState*> StateMachine::_entrySet(const MachineState* domain,
                                                   MachineState* target) const
{
    std::vector<MachineState*> states;
    for (MachineState* state = target; state && state != domain; state = state->parentState())
        states.insert(states.begin(), state);
    for (MachineState* state = target; !state->childStates().empty();) {
        state = state->initialState();
        // The chain then ends at a state that has children but none active; the machine stays
        // there.
        if (!state) {
            qWarning() << "StateMachine: no initial state in" << states.back();
            break;
        }
        states.push_back(state);
    }
    return states;
}

void StateMachine::_take(const MachineState* source, MachineState* target)
{
    // The nearest state above the source that holds the target: the source itself is left and
    // entered again where the target is it or below it.
    const MachineState* domain = source->parentState();
    // For siblings A1 and A2 in A, going from A1 to A2 gives domain A, so A stays active. Going
    // from A1 to A itself moves the domain above A, so A1 and A are left and A is entered anew.
    while (domain && !isDescendant(target, domain))
        domain = domain->parentState();
    // A source with no state above it, such as the machine: the whole active chain is left.
    if (!domain)
        domain = this;
    // Both sets before any action runs, as an action may change an initial state.
    const std::vector<MachineState*> entries = _entrySet(domain, target);
    QPointer<StateMachine> alive(this);
    while (!m_active.empty() && m_active.back() != domain) {
        MachineState* state = m_active.back();
        // Removed before exited() is emitted, so an exit action already sees this state as
        // inactive while its ancestors still count as active.
        m_active.pop_back();
        emit state->exited();
        if (!alive)
            return;
    }
    for (MachineState* state : entries) {
        _enter(state);
        if (!alive)
            return;
    }
}

// The state is made active and its signals are connected before entered() goes out, so a signal
// emitted by its own entry action is heard and queued.
void StateMachine::_enter(MachineState* state)
{
    m_active.push_back(state);
    for (const Transition& transition : state->m_transitions)
        _listen(transition);
    emit state->entered();
}

void StateMachine::_listen(const Transition& transition)
{
    const SignalKey key(transition.sender, transition.signalIndex);
    // One connection per key, however many transitions share it; a second would queue the same
    // signal twice. It stays after the state is left, and _select then finds no match.
    if (m_listening.contains(key))
        return;
    m_listening.insert(key, transition.connect(transition.sender, this, [this, key] {
        _handleSignal(key.first, key.second);
    }));
    // Kept apart from m_listening so that a sender with several signals gets one destroyed
    // handler. Keys still queued for a gone sender do no harm by themselves, as _select compares
    // the address without dereferencing it.
    if (!m_watched.contains(key.first)) {
        m_watched.insert(key.first);
        // Another object may later take the address of one that is gone.
        connect(key.first, &QObject::destroyed, this, [this, sender = key.first] {
            m_watched.remove(sender);
            m_listening.removeIf(
                [sender](const auto& entry) { return entry.key().first == sender; });
        });
    }
}

// Connects at once only what would otherwise be missed. Before the start, or for an inactive state
// with a sender in this thread, the connection is made on entry.
void StateMachine::_transitionAdded(MachineState* source, const Transition& transition)
{
    if (m_running &&
        (isActive(source) || source == this || transition.sender->thread() != thread()))
        _listen(transition);
}
