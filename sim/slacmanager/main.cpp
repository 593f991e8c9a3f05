#include "busnames.h"
#include "portoption.h"
#include "simhost.h"
#include "slacmanagerobject.h"

#include <QCoreApplication>

// Stands in for the SLAC manager of one outlet's PLC link on a private bus: "--port N"
// (default 1) picks the outlet, whose manager owns com.orvex.slacmanager.ev<N>, for example
//   simctl --service com.orvex.slacmanager.ev1 calls
//   simctl --service com.orvex.slacmanager.ev1 emit /com/orvex/slacmanager \
//       com.orvex.slacmanager DlinkReadyIND NO_LINK
// "simctl ... hang on" leaves its calls unanswered.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);

    const std::optional<int> port = portOption(app.arguments().mid(1), "vt-sim-slacmanager");
    if (!port)
        return 2;

    SimHost host(SlacNames::service(*port));
    if (!host.addObject(SlacNames::ObjectPath, new SlacManagerObject))
        return 1;
    return host.exec();
}
