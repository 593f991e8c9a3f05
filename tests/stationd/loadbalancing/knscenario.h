#pragma once

#include "externallimit.h"
#include "fakemeter.h"
#include "kncontrollerservices.h"
#include "knfuse.h"
#include "knoutlet.h"
#include "knscheduler.h"
#include "kntestsupport.h"
#include "messagelog.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Runs a load-balancing scenario written as text, one step a line ('#' starts a comment):
//   scheduler=EQUAL                    the scheduler of the rounds, the tree file's line
//   fuse F 32 parent=R external=offline|16,16,0 fallback=10 disabled
//   outlet O parent=F station=S evse=1 rating=32 phases=123|switch primary=1 min=6 prio=0
//          state=charging measured=10,nan,0 ev=1 fallback=8 fallbackout=all max=32
//          rotation=2 type=Schuko timeout=30
//   report O state=pause measured=1,2,3 ev=12 max=16 min=6 type=Schuko
//   round | tick | advance 31 | advance 500ms | silent S | heard S
//   external F offline | external F 16,16,16 | disable F | enable F
//   expect O=10,10,10 P=0,0,0          assignments per phase
//   usable O=6                         the current the station is told
//   limit F=28,28,28                   a node's limit per phase
//   held F LIMIT_EXTERNAL=43,-,-       the value held for a reason, '-' for none
//   minimum O=10                       an outlet's minimum current, an override included
//   logged some text | notlogged some text   a line since the last round began
//   fuse M 40 kind=measured|aggregated|mil meter=X power=11000 breach=1
//   meter X 12.7,nan,3 power=9000      the meter's next readings (made on first mention)
// A tick runs every fuse's limit update, the deepest first, and the import limiter's check.
// Stations not silent report at every step that moves the clock. Outlets are created one
// millisecond apart, so their states changed in the order they are written.
class KnScenario {
public:
    KnScenario();
    ~KnScenario();

    // Empty when every step ran and every expectation held; else what failed, with its line.
    QString run(const QString& text);

    KnNode* node(const QString& name) const { return m_nodes.value(name); }
    KnOutlet* outlet(const QString& name) const;
    TestClocks& clocks() { return m_clocks; }
    KnNode* root() const { return m_root; }

    // The scheduler the tree reader chooses for a "scheduler=" line.
    static std::unique_ptr<KnScheduler> readScheduler(const QString& line);
    static QList<double> numbers(const QString& text);

private:
    QString _step(const QStringList& words);
    QString _addFuse(const QStringList& words);
    QString _addOutlet(const QStringList& words);
    QString _report(KnOutlet* outlet, const QHash<QString, QString>& keys);
    QString _expect(const QStringList& words);
    void _hearStations();
    FakeMeter* _meter(const QString& name);

    TestClocks m_clocks;
    // No site link and no history: an import limiter's lock-out lasts as long as the run.
    KnControllerServices m_services;
    MessageLog m_log;
    qsizetype m_logMark = 0;
    std::unique_ptr<KnScheduler> m_scheduler;
    std::vector<std::unique_ptr<KnNode>> m_owned;
    std::vector<std::unique_ptr<ExternalLimit>> m_limits;
    QHash<QString, KnNode*> m_nodes;
    QHash<QString, ExternalLimit*> m_externalLimits;
    QList<KnFuse*> m_fuses;
    QSet<QString> m_silent;
    KnNode* m_root = nullptr;
    std::vector<std::unique_ptr<FakeMeter>> m_ownedMeters;
    QHash<QString, FakeMeter*> m_meters;
};
