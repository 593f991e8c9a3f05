/*
 * Runs text scenarios against a tree of load-balancing nodes with fake meters and test clocks, and
 * answers with the first failing line as text. run() cuts each line into words and _step() acts on
 * the first word: some steps build the tree, some change what stations, meters and limits say or
 * move the clock, and some compare results as text. An empty string means success in all of the
 * step methods. A parent has to be declared before its children, and a round needs both a
 * scheduler and a root. State stays in the object between calls of run(), so a later text
 * continues where the last one stopped.
 */
#include "knscenario.h"

#include "knmeasuredaggregatedload.h"
#include "knmeasuredfuse.h"
#include "knmil.h"
#include "kntreereader.h"

#include <QSettings>
#include <QTemporaryFile>

#include <cmath>

using namespace std::chrono_literals;
using State = EvseManagerTypes::ChargeState;

namespace {
// Splits at the first '=', so "kind=mil" gives kind with the value mil. A bare word such as
// "disabled" gets an empty value and is found with contains(). When a key is repeated, the last
// one wins.
QHash<QString, QString> keysOf(const QStringList& words, int from)
{
    QHash<QString, QString> keys;
    for (int i = from; i < words.size(); ++i) {
        const qsizetype equals = words[i].indexOf(QLatin1Char('='));
        if (equals < 0)
            keys.insert(words[i], QString());
        else
            keys.insert(words[i].left(equals), words[i].mid(equals + 1));
    }
    return keys;
}

// Names must match exactly, in lower case. An unknown name gives no value, which lets the caller
// report a typing error instead of setting some default state.
std::optional<State> stateNamed(const QString& name)
{
    static const QHash<QString, State> states{{"available", State::Available},
                                              {"charging", State::ActiveCharging},
                                              {"pause", State::Pause},
                                              {"evready", State::EvReady},
                                              {"faulty", State::Faulty},
                                              {"disabled", State::Disabled},
                                              {"connected", State::Connected},
                                              {"penalty", State::Penalty},
                                              {"evseready", State::EvseReady},
                                              {"authorized", State::Authorized},
                                              {"vehiclemissing", State::VehicleMissing},
                                              {"finished", State::Finished},
                                              {"suspendhold", State::SuspendHoldTimeContactor},
                                              {"stophold", State::StopHoldTimeContactor}};
    const auto found = states.find(name);
    return found == states.end() ? std::nullopt : std::optional<State>(*found);
}

std::optional<PhaseOutput> outputNamed(const QString& name)
{
    static const QHash<QString, PhaseOutput> outputs{{"off", PhaseOutput::Off},
                                                     {"all", PhaseOutput::All},
                                                     {"l1", PhaseOutput::L1},
                                                     {"l2", PhaseOutput::L2},
                                                     {"l3", PhaseOutput::L3}};
    const auto found = outputs.find(name);
    return found == outputs.end() ? std::nullopt : std::optional<PhaseOutput>(*found);
}

// Finds a reason by comparing the name with the text of each value from 0 to 8, so the names in
// scenarios are those of knLimitReasonToString(). A reason numbered above 8 is not found until the
// bound is raised. When ok is false the returned reason means nothing.
KnLimitReason reasonNamed(const QString& name, bool* ok)
{
    for (int value = 0; value <= 8; ++value) {
        if (knLimitReasonToString(KnLimitReason(value)) == name) {
            *ok = true;
            return KnLimitReason(value);
        }
    }
    *ok = false;
    return KnLimitReason::LIMIT_RATING;
}

// Writes no spaces, because expectations are compared as text and a space would split the word in
// the scenario.
QString triple(int a, int b, int c)
{
    return QStringLiteral("%1,%2,%3").arg(a).arg(b).arg(c);
}
} // namespace

// Registers a pointer to a member, which is why the destructor has to take it back before the
// member is gone.
KnScenario::KnScenario()
{
    KnControllerServices::setInstance(&m_services);
}

// Nodes are stored in the order they were created and a parent exists before its children, so
// removing from the back deletes each child before its parent. Letting the vector clear itself
// would not promise that order.
KnScenario::~KnScenario()
{
    // Children first; the nodes go before the meters they read.
    while (!m_owned.empty())
        m_owned.pop_back();
    m_ownedMeters.clear();
    KnControllerServices::setInstance(nullptr);
}

std::unique_ptr<KnScheduler> KnScenario::readScheduler(const QString& line)
{
    // The tree file's own line, read as the controller reads it.
    QTemporaryFile file;
    if (!file.open())
        return nullptr;
    file.write(line.toUtf8() + '\n');
    // Closing writes the buffered bytes to disk, so QSettings finds the line when it opens the
    // file by name. The file itself stays until the QTemporaryFile goes out of scope, after the
    // reader is done.
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    return std::unique_ptr<KnScheduler>(KnTreeReader::readScheduler(settings));
}

// Text that is not a number becomes NaN and keeps its place, so "10,,3" gives 10, NaN, 3 and the
// third value still belongs to the third phase. Empty text gives a list with one NaN, not an empty
// list.
QList<double> KnScenario::numbers(const QString& text)
{
    QList<double> values;
    for (const QString& part : text.split(QLatin1Char(','))) {
        if (part.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0) {
            values.append(std::nan(""));
            continue;
        }
        bool ok = false;
        const double value = part.toDouble(&ok);
        values.append(ok ? value : std::nan(""));
    }
    return values;
}

// Gives null for an unknown name and also for a fuse. The isOutlet() check is what makes the
// static_cast valid.
KnOutlet* KnScenario::outlet(const QString& name) const
{
    KnNode* found = m_nodes.value(name);
    return (found && found->isOutlet()) ? static_cast<KnOutlet*>(found) : nullptr;
}

QString KnScenario::run(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString error = _step(words);
        if (!error.isEmpty())
            return QStringLiteral("line %1 \"%2\": %3").arg(i + 1).arg(line.simplified(), error);
    }
    return QString();
}

QString KnScenario::_step(const QStringList& words)
{
    const QString& verb = words[0];
    if (verb == QLatin1String("meter")) {
        const QList<double> currents = numbers(words.value(2));
        const QHash<QString, QString> keys = keysOf(words, 3);
        // Phases left out are read as NaN, and so is a missing power: "meter X 12.7" gives 12.7 on
        // the first phase and no value for the rest.
        _meter(words.value(1))
            ->read(currents.value(0, std::nan("")), currents.value(1, std::nan("")),
                   currents.value(2, std::nan("")),
                   keys.contains(QStringLiteral("power"))
                       ? keys.value(QStringLiteral("power")).toDouble()
                       : std::nan(""));
        return QString();
    }
    if (verb.startsWith(QLatin1String("scheduler="))) {
        m_scheduler = readScheduler(words.join(QLatin1Char(' ')));
        return m_scheduler ? QString() : QStringLiteral("no scheduler");
    }
    if (verb == QLatin1String("fuse"))
        return _addFuse(words);
    if (verb == QLatin1String("outlet"))
        return _addOutlet(words);
    if (verb == QLatin1String("logged") || verb == QLatin1String("notlogged")) {
        // The words were split at white space and are joined with single spaces, so the text
        // looked for can't contain two spaces in a row. It may be any part of a message.
        const QString text = QStringList(words.mid(1)).join(QLatin1Char(' '));
        bool found = false;
        for (qsizetype i = m_logMark; i < m_log.entries().size() && !found; ++i)
            found = m_log.entries()[i].text.contains(text);
        // One comparison serves both verbs: it fails when the text was found for "notlogged" or
        // missing for "logged". The error then says which of the two really happened.
        if (found != (verb == QLatin1String("logged")))
            return found ? QStringLiteral("logged") : QStringLiteral("not logged");
        return QString();
    }
    if (verb == QLatin1String("round")) {
        // The mark is set before scheduling, so the messages of this round belong to it. Until the
        // first round it is 0 and the whole log of the scenario is searched.
        m_logMark = m_log.entries().size();
        if (!m_scheduler || !m_root)
            return QStringLiteral("no scheduler or no tree");
        return m_scheduler->schedule(m_root) ? QString() : QStringLiteral("schedule failed");
    }
    // Fuses are kept in the order they were created, and a parent has to exist before a child can
    // name it. Walking the list backwards therefore reaches a child before its parent.
    if (verb == QLatin1String("tick")) {
        // The deepest fuses first, so a parent reads its children's new readings.
        for (qsizetype i = m_fuses.size() - 1; i >= 0; --i)
            m_fuses[i]->updateLimit();
        // The check has its own loop so that it starts after all limits are updated. Fuses that
        // are no KnMil are passed over.
        for (KnFuse* fuse : std::as_const(m_fuses)) {
            if (auto* mil = dynamic_cast<KnMil*>(fuse))
                mil->checkCurrentDraw();
        }
        return QString();
    }
    if (verb == QLatin1String("advance")) {
        // A plain number counts seconds and the ending "ms" marks milliseconds: "31" moves the
        // clock by 31000 ms, "500ms" by 500 ms. An amount that can't be parsed counts as 0.
        QString amount = words.value(1);
        const bool millis = amount.endsWith(QLatin1String("ms"));
        if (millis)
            amount.chop(2);
        m_clocks.advance(std::chrono::milliseconds(amount.toLongLong() * (millis ? 1 : 1000)));
        // The stations report after the clock has moved, so their last-seen time is the new time.
        _hearStations();
        return QString();
    }
    // The name is compared with the outlet's own name(), which is the station= value if one was
    // given. Outlets that share a station therefore fall silent together. "heard" makes the
    // station report at once, without waiting for the next advance.
    if (verb == QLatin1String("silent") || verb == QLatin1String("heard")) {
        if (verb == QLatin1String("silent"))
            m_silent.insert(words.value(1));
        else
            m_silent.remove(words.value(1));
        _hearStations();
        return QString();
    }
    if (verb == QLatin1String("report")) {
        KnOutlet* target = outlet(words.value(1));
        if (!target)
            return QStringLiteral("no outlet");
        return _report(target, keysOf(words, 2));
    }
    if (verb == QLatin1String("external")) {
        // Only a fuse declared with external= has an entry here, so an external limit can't be
        // added to a fuse later.
        ExternalLimit* limit = m_externalLimits.value(words.value(1));
        if (!limit)
            return QStringLiteral("no external limit");
        if (words.value(2) == QLatin1String("offline")) {
            limit->setOffline(true);
        } else {
            // Phases left out are set to 0, not to "no value": "external F 16" means 16, 0, 0. The
            // limit goes online after the three values are in place.
            const QList<double> values = numbers(words.value(2));
            for (int phase = 1; phase <= 3; ++phase)
                limit->setPhaseLimit(phase, int(values.value(phase - 1)));
            limit->setOffline(false);
        }
        return QString();
    }
    if (verb == QLatin1String("disable") || verb == QLatin1String("enable")) {
        KnNode* target = node(words.value(1));
        if (!target)
            return QStringLiteral("no node");
        verb == QLatin1String("disable") ? target->disable() : target->enable();
        return QString();
    }
    if (verb == QLatin1String("expect") || verb == QLatin1String("usable") ||
        verb == QLatin1String("minimum") || verb == QLatin1String("limit") ||
        verb == QLatin1String("held"))
        return _expect(words);
    return QStringLiteral("unknown step");
}

// Builds the kind of fuse the keys ask for and enters it into the tree. Without kind= it is a
// plain fuse, and an unknown kind is reported as an error. Meters are made on first mention, so a
// fuse may name one before any "meter" step has given it readings.
QString KnScenario::_addFuse(const QStringList& words)
{
    const QString name = words.value(1);
    const int rating = words.value(2).toInt();
    const QHash<QString, QString> keys = keysOf(words, 3);
    std::unique_ptr<KnFuse> fuse;
    const QString kind = keys.value(QStringLiteral("kind"));
    // Without power= the default text "nan" is parsed to NaN, which keeps "not given" apart from a
    // power of 0.
    const double power = keys.value(QStringLiteral("power"), QStringLiteral("nan")).toDouble();
    if (kind.isEmpty())
        fuse = std::make_unique<KnFuse>(rating);
    else if (kind == QLatin1String("measured"))
        fuse =
            std::make_unique<KnMeasuredFuse>(rating, _meter(keys.value(QStringLiteral("meter"))));
    else if (kind == QLatin1String("aggregated"))
        fuse = std::make_unique<KnMeasuredAggregatedLoad>(
            rating, power, _meter(keys.value(QStringLiteral("meter"))), false);
    else if (kind == QLatin1String("mil"))
        fuse = std::make_unique<KnMil>(rating, keys.value(QStringLiteral("breach"), "1").toInt(),
                                       power, _meter(keys.value(QStringLiteral("meter"))));
    if (!fuse)
        return QStringLiteral("cannot build the fuse");
    fuse->setName(name);
    // The word "offline" leaves the new limit as it was constructed, while phase values are set
    // first and then bring it online. A missing fallback= counts as 0.
    if (keys.contains(QStringLiteral("external"))) {
        auto limit =
            std::make_unique<ExternalLimit>(keys.value(QStringLiteral("fallback")).toInt());
        const QString state = keys.value(QStringLiteral("external"));
        if (state != QLatin1String("offline")) {
            const QList<double> values = numbers(state);
            for (int phase = 1; phase <= 3; ++phase)
                limit->setPhaseLimit(phase, int(values.value(phase - 1)));
            limit->setOffline(false);
        }
        // Fuse and limit know each other by plain pointers, and m_limits owns the limit. Moving
        // the unique_ptr doesn't move the object, so the pointers stay valid.
        limit->setNode(fuse.get());
        fuse->setExternalLimit(limit.get());
        m_externalLimits.insert(name, limit.get());
        m_limits.push_back(std::move(limit));
    }
    if (keys.contains(QStringLiteral("disabled")))
        fuse->disable();
    // The first fuse without a parent becomes the root. A later one without a parent is not part
    // of the tree that rounds schedule, but ticks still update it and steps can name it.
    if (keys.contains(QStringLiteral("parent"))) {
        KnNode* parent = node(keys.value(QStringLiteral("parent")));
        if (!parent)
            return QStringLiteral("no parent");
        parent->addChild(fuse.get());
    } else if (!m_root) {
        m_root = fuse.get();
    }
    // The plain pointers are stored before the move, which leaves fuse empty.
    m_nodes.insert(name, fuse.get());
    m_fuses.append(fuse.get());
    m_owned.push_back(std::move(fuse));
    return QString();
}

// The first word is the name that steps use, while station= and evse= set what the outlet calls
// itself. Two sockets of one station are written as O1 with station=S evse=1 and O2 with station=S
// evse=2. Keys left out get the defaults given here.
QString KnScenario::_addOutlet(const QStringList& words)
{
    const QString name = words.value(1);
    const QHash<QString, QString> keys = keysOf(words, 2);
    auto created = std::make_unique<KnOutlet>(keys.value(QStringLiteral("rating"), "32").toInt());
    KnOutlet* outlet = created.get();
    outlet->setName(keys.value(QStringLiteral("station"), name));
    outlet->setEvseId(keys.value(QStringLiteral("evse"), "1").toInt());
    const QString phases = keys.value(QStringLiteral("phases"), "123");
    // A phase-switching outlet keeps the phase connections it was constructed with. Otherwise each
    // digit names a wired phase, so "23" connects L2 and L3 and disconnects L1.
    if (phases == QLatin1String("switch")) {
        outlet->setPhaseSwitching(true);
    } else {
        for (Phase phase : allPhases())
            outlet->setPhaseConnected(phase, phases.contains(QString::number(int(phase))));
    }
    // A single-phase outlet's primary phase is the one it is wired to, unless told.
    const QString firstWired =
        phases == QLatin1String("switch") ? QStringLiteral("1") : phases.left(1);
    // With phases=23 the primary phase is 2, with phases=switch it is 1, and primary= overrides
    // both.
    outlet->setPrimaryPhase(Phase(keys.value(QStringLiteral("primary"), firstWired).toInt()));
    outlet->setFallbackCurrent(keys.value(QStringLiteral("fallback"), "0").toInt());
    if (keys.contains(QStringLiteral("fallbackout"))) {
        const auto output = outputNamed(keys.value(QStringLiteral("fallbackout")));
        if (!output)
            return QStringLiteral("no such phase output");
        outlet->setFallbackOutput(*output);
    }
    outlet->setStationPhaseRotation(keys.value(QStringLiteral("rotation"), "0").toInt());
    outlet->setChargingPriority(keys.value(QStringLiteral("prio"), "0").toInt());
    outlet->setCommunicationTimeout(keys.value(QStringLiteral("timeout"), "30").toLongLong());
    // Without parent= the outlet hangs directly under the root, so at least one fuse has to come
    // before it. An unknown parent ends in the same error as a missing root.
    KnNode* parent = keys.contains(QStringLiteral("parent"))
                         ? node(keys.value(QStringLiteral("parent")))
                         : m_root;
    if (!parent)
        return QStringLiteral("no parent");
    parent->addChild(outlet);
    m_nodes.insert(name, outlet);
    m_owned.push_back(std::move(created));
    // The same words serve as the outlet's first report, once it is part of the tree. Keys that
    // _report() doesn't know, such as rating, are ignored there.
    const QString error = _report(outlet, keys);
    // Only the steady clock moves, and only after the report. Without this step, outlets written
    // one after the other would have reported at the same instant and their order could not be
    // told from the time.
    m_clocks.steady.advance(1ms);
    return error;
}

// Each key changes its own value, and what is not mentioned stays as it was. A report without keys
// still counts as a sign of life, since the last-seen time is updated first. An unknown state ends
// the report before the later keys are read.
QString KnScenario::_report(KnOutlet* outlet, const QHash<QString, QString>& keys)
{
    outlet->updateLastSeen();
    if (keys.contains(QStringLiteral("state"))) {
        const auto state = stateNamed(keys.value(QStringLiteral("state")));
        if (!state)
            return QStringLiteral("no such state");
        outlet->setChargeState(*state);
    }
    if (keys.contains(QStringLiteral("measured"))) {
        // Phases left out are set to NaN and don't keep their earlier value: "measured=10" gives
        // 10, NaN, NaN.
        const QList<double> values = numbers(keys.value(QStringLiteral("measured")));
        for (Phase phase : allPhases())
            outlet->setMeasuredCurrent(phase, values.value(phaseIndex(phase), std::nan("")));
    }
    if (keys.contains(QStringLiteral("ev"))) {
        // All phases are written, so the new digits replace the old choice: after "ev=12" the car
        // uses L1 and L2 and no longer L3.
        const QString used = keys.value(QStringLiteral("ev"));
        for (Phase phase : allPhases())
            outlet->setEvUsesPhase(phase, used.contains(QString::number(int(phase))));
    }
    if (keys.contains(QStringLiteral("max")))
        outlet->setMaxAllowedAssignment(keys.value(QStringLiteral("max")).toInt());
    if (keys.contains(QStringLiteral("min")))
        outlet->setMinAllowedCurrent(keys.value(QStringLiteral("min")).toInt());
    if (keys.contains(QStringLiteral("type")))
        outlet->setOutletType(keys.value(QStringLiteral("type")));
    return QString();
}

// Collects the mismatches and joins them with "; ", so one line shows all wrong values at once. An
// unknown node or reason returns immediately with its own error.
QString KnScenario::_expect(const QStringList& words)
{
    const QString& verb = words[0];
    QStringList failures;
    int first = 1;
    bool reasonOk = true;
    KnLimitReason reason = KnLimitReason::LIMIT_RATING;
    KnNode* heldNode = nullptr;
    // Here the first word after the verb is the node and the pairs name reasons, so the pairs
    // start at index 2 instead of 1.
    if (verb == QLatin1String("held")) {
        heldNode = node(words.value(1));
        if (!heldNode)
            return QStringLiteral("no node");
        first = 2;
    }
    for (int i = first; i < words.size(); ++i) {
        const QString name = words[i].section(QLatin1Char('='), 0, 0);
        const QString wanted = words[i].section(QLatin1Char('='), 1);
        QString actual;
        if (verb == QLatin1String("held")) {
            reason = reasonNamed(name, &reasonOk);
            if (!reasonOk)
                return QStringLiteral("no such reason");
            QStringList values;
            for (Phase phase : allPhases()) {
                // No held value is written as "-", which keeps it apart from a held limit of 0.
                const std::optional<int> held = heldNode->heldLimit(phase, reason);
                values.append(held ? QString::number(*held) : QStringLiteral("-"));
            }
            actual = values.join(QLatin1Char(','));
        } else {
            KnNode* target = node(name);
            if (!target)
                return QStringLiteral("no node %1").arg(name);
            if (verb == QLatin1String("expect"))
                actual =
                    triple(target->assignedCurrent(Phase::L1), target->assignedCurrent(Phase::L2),
                           target->assignedCurrent(Phase::L3));
            else if (verb == QLatin1String("minimum"))
                actual = target->isOutlet()
                             ? QString::number(static_cast<KnOutlet*>(target)->minAllowedCurrent())
                             : QStringLiteral("no outlet");
            else if (verb == QLatin1String("limit"))
                actual = triple(target->limit(Phase::L1), target->limit(Phase::L2),
                                target->limit(Phase::L3));
            else
                actual = QString::number(target->usableCurrent());
        }
        // Compares text, not numbers, so the expected value must be written just as it is built
        // above: "10,10,10" matches, "10,10" or "010,10,10" does not.
        if (actual != wanted)
            failures.append(QStringLiteral("%1 is %2, expected %3").arg(name, actual, wanted));
    }
    return failures.join(QStringLiteral("; "));
}

// Makes the meter on first use and returns the same one for that name from then on. The vector
// holds unique_ptrs, so the pointers given to fuses and to the hash stay valid when it grows.
FakeMeter* KnScenario::_meter(const QString& name)
{
    if (FakeMeter* meter = m_meters.value(name))
        return meter;
    m_ownedMeters.push_back(std::make_unique<FakeMeter>());
    m_meters.insert(name, m_ownedMeters.back().get());
    return m_ownedMeters.back().get();
}

void KnScenario::_hearStations()
{
    for (KnNode* node : std::as_const(m_nodes)) {
        if (!node->isOutlet() || m_silent.contains(node->name()))
            continue;
        // A station says what it holds: its fallback once it has fallen back, else what it
        // was given.
        auto* outlet = static_cast<KnOutlet*>(node);
        // isOffline() is asked before updateLastSeen(), so the answer is for the time before this
        // report.
        outlet->setHeldCurrent(outlet->isOffline() ? outlet->fallbackCurrent()
                                                   : outlet->usableCurrent());
        outlet->updateLastSeen();
    }
}
