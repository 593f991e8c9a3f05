#pragma once

class KnNode;
class KnScheduler;
class QSettings;
class QString;

// The tree file kirnet.ini: the site's fuses, measured nodes, import limiter and the outlets of
// its stations, with their external limits, and the scheduler. A file that cannot be used
// gives no tree, and nothing of it is built: no node ticks, no meter polls or listens.
namespace KnTreeReader {
// The root of a new tree, or null. The tree lives without a parent until the process ends.
// fault: why there is no tree, or the first fuse whose outlets' fallbacks were lowered to 0 A
// because they did not fit it; empty for a tree that runs as written.
KnNode* readTree(QSettings& settings, QString* fault = nullptr);
// Never null; the equal-share scheduler for an unknown keyword.
KnScheduler* readScheduler(QSettings& settings);
} // namespace KnTreeReader
