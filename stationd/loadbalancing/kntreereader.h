#pragma once

class KnNode;
class KnScheduler;
class QSettings;

// The tree file kirnet.ini: the site's fuses, measured nodes, import limiter and the outlets of
// its stations, with their external limits, and the scheduler. A file that cannot be used
// gives no tree, and nothing of it is built: no node ticks, no meter polls or listens.
namespace KnTreeReader {
// The root of a new tree, or null. The tree lives without a parent until the process ends.
KnNode* readTree(QSettings& settings);
// Never null; the equal-share scheduler for an unknown keyword.
KnScheduler* readScheduler(QSettings& settings);
} // namespace KnTreeReader
