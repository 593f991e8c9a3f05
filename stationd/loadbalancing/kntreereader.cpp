/*
 * Turns settings into running objects: readTree builds the fuses and outlets, readScheduler the
 * object that divides current among them. The tree is first read into plain specs and its
 * fallbacks are fitted, so a file that cannot be read returns null before any node exists. Then
 * come separate passes over the specs: create the fuses, link and name them, attach external
 * limits, and add the outlets. Each pass looks up nodes by name in a map that the first one
 * filled, so the order of the passes matters.
 */
#include "kntreereader.h"

#include "externallimit.h"
#include "knairmeter.h"
#include "knequal2scheduler.h"
#include "knequalsharescheduler.h"
#include "knequalsharewithfeedbackscheduler.h"
#include "knfifoscheduler.h"
#include "knfuse.h"
#include "knmeasuredaggregatedload.h"
#include "knmeasuredfuse.h"
#include "knmil.h"
#include "knoutlet.h"
#include "knsimplefeedbackscheduler.h"
#include "kntreefile.h"
#include "logging.h"
#include "phaseoutput.h"

#include <QMap>
#include <QSettings>

namespace KnTreeReader {

namespace {
using KnTreeFile::FuseSpec;
using KnTreeFile::OutletSpec;
using KnTreeFile::StationSpec;

KnFuse* _makeFuse(const FuseSpec& spec)
{
    using kirnet::energy_meter::createMeter;
    if (spec.type == QLatin1String("measuredfuse"))
        return new KnMeasuredFuse(spec.rating, createMeter(spec.meter));
    if (spec.type == QLatin1String("aggregatedfuse"))
        return new KnMeasuredAggregatedLoad(spec.rating, spec.powerLimit, createMeter(spec.meter),
                                            false);
    if (spec.type == QLatin1String("mil"))
        return new KnMil(spec.rating, spec.breachTime, spec.powerLimit, createMeter(spec.meter));
    // Any other type, including one that is not recognized, becomes a plain fuse without a meter.
    return new KnFuse(spec.rating);
}
} // namespace

KnNode* readTree(QSettings& settings, QString* fault)
{
    QString error;
    std::optional<KnTreeFile::Tree> read = KnTreeFile::read(settings, &error);
    if (fault)
        *fault = error;
    if (!read)
        return nullptr;
    // Load balancing goes on; only falling back could exceed those fuses.
    const QStringList lowered = KnTreeFile::fitFallbacks(*read);
    for (const QString& line : lowered)
        qCCritical(lcKnServerUtil).noquote()
            << "readTree" << line << "- its outlets fall back to 0 A";
    // A lowered fallback is reported through fault although a tree is still returned, so a caller
    // has to tell failure by the null result and not by the text. With several lowered fuses only
    // the first line is passed on; the log has them all.
    if (fault && !lowered.isEmpty())
        *fault = lowered.first();
    const QMap<QString, FuseSpec>& fuses = read->fuses;
    const QString& root = read->root;
    const QList<StationSpec>& stations = read->stations;

    // Everything is known good: only now is anything built that runs.
    QMap<QString, KnFuse*> nodes;
    // All fuses exist before any is linked: the map runs in key order, so a child may come before
    // its parent.
    for (const FuseSpec& spec : std::as_const(fuses)) {
        KnFuse* node = _makeFuse(spec);
        nodes.insert(spec.name, node);
        qCInfo(lcKnServerUtil) << "readTree"
                               << "Added fuse with name:" << spec.name << node->describe();
    }
    for (const FuseSpec& spec : std::as_const(fuses)) {
        KnFuse* node = nodes.value(spec.name);
        // The root is the one fuse without a parent to look up. Every other parent name must be in
        // the map, as the result of the lookup is used without a check.
        if (spec.name != root)
            nodes.value(spec.parent)->addChild(node);
        node->setName(spec.name);
    }
    for (const FuseSpec& spec : std::as_const(fuses)) {
        KnFuse* node = nodes.value(spec.name);
        // A fuse gets at most one external limit: when a spec has both an EMS fallback and Modbus
        // control, the EMS one is taken.
        if (spec.emsFallback) {
            auto* limit = new ExternalLimit(*spec.emsFallback);
            node->setExternalLimit(limit);
            limit->setNodeName(spec.name);
            limit->setNode(node);
            qCDebug(lcKnServerUtil) << "readTree"
                                    << "added EMS on node" << spec.name;
            limit->setEmsEndpoint(spec.ems, spec.keys);
        } else if (spec.modbusControl) {
            auto* limit = new ExternalLimit();
            limit->enableModbusControl();
            // Each phase starts at the fuse's own rating, so the new limit is no tighter than the
            // fuse itself.
            for (Phase phase : allPhases())
                limit->setPhaseLimit(int(phase), node->rating());
            node->setExternalLimit(limit);
            qCDebug(lcKnServerUtil) << "readTree"
                                    << "added ModbusTCP Server control on node" << spec.name;
        }
    }
    for (const StationSpec& station : std::as_const(stations)) {
        for (int i = 0; i < station.outlets.size(); ++i) {
            const OutletSpec& spec = station.outlets.at(i);
            auto* outlet = new KnOutlet(station.rating);
            outlet->setName(station.name);
            // EVSE ids count from 1 within each station, in the order of its outlets: the outlet
            // at index 0 gets id 1.
            outlet->setEvseId(i + 1);
            outlet->setPhaseSwitching(spec.switching);
            outlet->setFallbackOutput(PhaseOutput(spec.fallbackOutput));
            outlet->setFallbackCurrent(spec.fallbackCurrent);
            outlet->setStationPhaseRotation(station.phaseRotation);
            if (spec.priority)
                outlet->setChargingPriority(*spec.priority);
            // Comes before setTreePhases, so that for a fixed outlet the phases from the tree are
            // the last to be set. Wired conductors of 0, 2 and 0 give false, true and false: only
            // L2 is used.
            outlet->readNodeConfig();
            // Where a fixed outlet draws is the tree's, as the fallback check counted it.
            if (!spec.switching)
                outlet->setTreePhases({spec.wiredConductors[0] > 0, spec.wiredConductors[1] > 0,
                                       spec.wiredConductors[2] > 0});
            nodes.value(station.parent)->addChild(outlet);
        }
    }
    KnNode* tree = nodes.value(root);
    qCDebug(lcKnServerUtil) << "readTree" << tree->outlets().size() << "leafs";
    return tree;
}

KnScheduler* readScheduler(QSettings& settings)
{
    const QString value = settings.value(QStringLiteral("scheduler")).toString();
    const QString keyword = value.toUpper();
    // The tests look for parts of the upper-case text, so case does not matter but their order
    // does: "EQUAL" is also part of "EQUALWITHFEEDBACK" and "EQUAL2", and tested first it would
    // catch both. A value that matches nothing is logged and gives the equal share scheduler, so
    // the result is not null.
    if (keyword.contains(QLatin1String("EQUALWITHFEEDBACK")))
        return new KnEqualShareWithFeedbackScheduler(3);
    if (keyword.contains(QLatin1String("EQUAL2")))
        return new KnEqual2Scheduler();
    if (keyword.contains(QLatin1String("TORNVIK")) || keyword.contains(QLatin1String("EQUAL")))
        return new KnEqualShareScheduler();
    if (keyword.contains(QLatin1String("FIFO")))
        return new KnFifoScheduler(true);
    if (keyword.contains(QLatin1String("SFB")) ||
        keyword.contains(QLatin1String("SIMPLEFEEDBACK")) ||
        keyword.contains(QLatin1String("FRENCH")))
        return new KnSimpleFeedbackScheduler();
    qCCritical(lcKnServerUtil) << "readScheduler"
                               << "Unknown scheduler! " << value;
    return new KnEqualShareScheduler();
}

} // namespace KnTreeReader
