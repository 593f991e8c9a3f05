// The state-machine engine: entry and exit order, which transition wins, guards, when signals
// are handled, and the order against other slots of the same signal.
#include "statemachine.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

class Emitter : public QObject {
    Q_OBJECT
signals:
    void on();
    void off();
    void go();
    void stop();
    void faster();
    void slower();
    void restart();
    void again();
    void reset();
    void pause();
    void level(int value);
};

// machine { Off, On* { Idle*, Busy { Slow*, Fast } } }, * marking initial states.
class Machine {
public:
    explicit Machine(Emitter* e)
        : off(new MachineState(&machine))
        , on(new MachineState(&machine))
        , idle(new MachineState(on))
        , busy(new MachineState(on))
        , slow(new MachineState(busy))
        , fast(new MachineState(busy))
    {
        machine.setInitialState(on);
        on->setInitialState(idle);
        busy->setInitialState(slow);
        const std::pair<MachineState*, const char*> names[] = {{off, "Off"},   {on, "On"},
                                                               {idle, "Idle"}, {busy, "Busy"},
                                                               {slow, "Slow"}, {fast, "Fast"}};
        for (const auto& [state, name] : names) {
            state->setObjectName(QLatin1String(name));
            QObject::connect(state, &MachineState::entered, &machine,
                             [this, name] { log << QStringLiteral("enter ") + name; });
            QObject::connect(state, &MachineState::exited, &machine,
                             [this, name] { log << QStringLiteral("exit ") + name; });
        }
        on->addTransition(e, &Emitter::off, off);
        on->addTransition(e, &Emitter::pause, off);
        off->addTransition(e, &Emitter::on, on);
        idle->addTransition(e, &Emitter::go, busy);
        idle->addTransition(e, &Emitter::again, idle);
        busy->addTransition(e, &Emitter::stop, idle);
        busy->addTransition(e, &Emitter::pause, idle, [this] { return pauseAllowed; });
        slow->addTransition(e, &Emitter::faster, fast);
        slow->addTransition(e, &Emitter::restart, busy);
        fast->addTransition(e, &Emitter::slower, slow);
        fast->addTransition(e, &Emitter::stop, off);
        fast->addTransition(e, &Emitter::reset, on);
    }

    bool start()
    {
        machine.start();
        return QTest::qWaitFor([this] { return !machine.configuration().isEmpty(); });
    }

    QStringList active() const
    {
        QStringList names;
        for (const MachineState* state : machine.configuration())
            names << state->objectName();
        names.sort();
        return names;
    }

    StateMachine machine;
    MachineState* off;
    MachineState* on;
    MachineState* idle;
    MachineState* busy;
    MachineState* slow;
    MachineState* fast;
    QStringList log;
    bool pauseAllowed = false;
};

class TestStateMachine : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void startsOnTheEventLoop();
    void signalFromAnActionWaitsForTheStep();
    void signalBeforeItsStateWasEnteredIsLost();
    void slotsConnectedEarlierRunFirst();
    void initialStateChangedWhileRunning();
    void signalWithArgumentsAndFromAnotherThread();
};

void TestStateMachine::transitions_data()
{
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<bool>("pauseAllowed");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("active");

    const QStringList start{"enter On", "enter Idle"};
    const QStringList toSlow = start + QStringList{"exit Idle", "enter Busy", "enter Slow"};
    QTest::newRow("initial states, outermost first")
        << QStringList{} << false << start << QStringList{"Idle", "On"};
    QTest::newRow("into a compound state")
        << QStringList{"go"} << false << toSlow << QStringList{"Busy", "On", "Slow"};
    QTest::newRow("an ancestor's transition, innermost left first")
        << QStringList{"go", "stop"} << false
        << toSlow + QStringList{"exit Slow", "exit Busy", "enter Idle"}
        << QStringList{"Idle", "On"};
    QTest::newRow("the innermost transition wins")
        << QStringList{"go", "faster", "stop"} << false
        << toSlow + QStringList{"exit Slow", "enter Fast", "exit Fast",
                                "exit Busy", "exit On",    "enter Off"}
        << QStringList{"Off"};
    QTest::newRow("into its own ancestor: left and entered again at its initial state")
        << QStringList{"go", "restart"} << false
        << toSlow + QStringList{"exit Slow", "exit Busy", "enter Busy", "enter Slow"}
        << QStringList{"Busy", "On", "Slow"};
    QTest::newRow("to the top state from deep below")
        << QStringList{"go", "faster", "reset"} << false
        << toSlow + QStringList{"exit Slow", "enter Fast", "exit Fast", "exit Busy",
                                "exit On",   "enter On",   "enter Idle"}
        << QStringList{"Idle", "On"};
    QTest::newRow("to itself") << QStringList{"again"} << false
                               << start + QStringList{"exit Idle", "enter Idle"}
                               << QStringList{"Idle", "On"};
    QTest::newRow("no transition in the active states")
        << QStringList{"faster", "slower", "on"} << false << start << QStringList{"Idle", "On"};
    QTest::newRow("entered again without history")
        << QStringList{"go", "faster", "off", "on"} << false
        << toSlow + QStringList{"exit Slow", "enter Fast", "exit Fast", "exit Busy", "exit On",
                                "enter Off", "exit Off",   "enter On",  "enter Idle"}
        << QStringList{"Idle", "On"};
    QTest::newRow("guard allows") << QStringList{"go", "pause"} << true
                                  << toSlow + QStringList{"exit Slow", "exit Busy", "enter Idle"}
                                  << QStringList{"Idle", "On"};
    QTest::newRow("guard refuses: the ancestor's transition")
        << QStringList{"go", "pause"} << false
        << toSlow + QStringList{"exit Slow", "exit Busy", "exit On", "enter Off"}
        << QStringList{"Off"};
}

void TestStateMachine::transitions()
{
    QFETCH(QStringList, emitted);
    QFETCH(bool, pauseAllowed);
    Emitter emitter;
    Machine m(&emitter);
    m.pauseAllowed = pauseAllowed;
    QVERIFY(m.start());
    for (const QString& signal : std::as_const(emitted))
        QVERIFY(QMetaObject::invokeMethod(&emitter, signal.toLatin1().constData()));
    QTEST(m.log, "log");
    QTEST(m.active(), "active");
}

void TestStateMachine::startsOnTheEventLoop()
{
    Emitter emitter;
    Machine m(&emitter);
    m.machine.start();
    QVERIFY(m.machine.configuration().isEmpty());
    // Nothing listens yet: lost, as no state was active to take it.
    emit emitter.go();
    QVERIFY(QTest::qWaitFor([&] { return m.machine.isRunning(); }));
    QCOMPARE(m.log, (QStringList{"enter On", "enter Idle"}));
}

void TestStateMachine::signalFromAnActionWaitsForTheStep()
{
    Emitter emitter;
    Machine m(&emitter);
    QVERIFY(m.start());
    // Slow entered once: the machine listens to its signals from now on.
    emit emitter.go();
    emit emitter.stop();
    m.log.clear();
    // Handled at once, Busy would still lack its child and the signal would be lost.
    QObject::connect(m.busy, &MachineState::entered, &emitter, &Emitter::faster);
    emit emitter.go();
    QCOMPARE(m.log,
             (QStringList{"exit Idle", "enter Busy", "enter Slow", "exit Slow", "enter Fast"}));
}

void TestStateMachine::signalBeforeItsStateWasEnteredIsLost()
{
    Emitter emitter;
    Machine m(&emitter);
    QObject::connect(m.busy, &MachineState::entered, &emitter, &Emitter::faster);
    QVERIFY(m.start());
    emit emitter.go();
    QCOMPARE(m.active(), (QStringList{"Busy", "On", "Slow"}));
}

void TestStateMachine::slotsConnectedEarlierRunFirst()
{
    Emitter emitter;
    Machine m(&emitter);
    QStringList seen;
    QObject::connect(&emitter, &Emitter::go, &emitter,
                     [&] { seen << QStringLiteral("before: ") + m.active().join(u','); });
    QVERIFY(m.start());
    QObject::connect(&emitter, &Emitter::go, &emitter,
                     [&] { seen << QStringLiteral("after: ") + m.active().join(u','); });
    emit emitter.go();
    QCOMPARE(seen, (QStringList{"before: Idle,On", "after: Busy,On,Slow"}));
}

void TestStateMachine::initialStateChangedWhileRunning()
{
    Emitter emitter;
    Machine m(&emitter);
    QVERIFY(m.start());
    emit emitter.off();
    m.on->setInitialState(m.busy);
    emit emitter.on();
    QCOMPARE(m.active(), (QStringList{"Busy", "On", "Slow"}));
    // Not a child: refused, the old one stays.
    m.on->setInitialState(m.fast);
    QCOMPARE(m.on->initialState(), m.busy);
}

void TestStateMachine::signalWithArgumentsAndFromAnotherThread()
{
    Emitter emitter;
    Machine m(&emitter);
    m.idle->addTransition(&emitter, &Emitter::level, m.busy);
    QThread* enteredOn = nullptr;
    QObject::connect(m.busy, &MachineState::entered, &m.machine,
                     [&] { enteredOn = QThread::currentThread(); });
    QVERIFY(m.start());
    QThread other;
    emitter.moveToThread(&other);
    other.start();
    QMetaObject::invokeMethod(&emitter, [&emitter] { emit emitter.level(3); });
    QVERIFY(QTest::qWaitFor([&] { return enteredOn != nullptr; }));
    QCOMPARE(enteredOn, QThread::currentThread());
    QThread* here = QThread::currentThread();
    QMetaObject::invokeMethod(
        &emitter, [&emitter, here] { emitter.moveToThread(here); }, Qt::BlockingQueuedConnection);
    other.quit();
    other.wait();
}

QTEST_GUILESS_MAIN(TestStateMachine)
#include "tst_statemachine.moc"
