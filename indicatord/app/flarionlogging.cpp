/*
 * Defines the logging categories; filter rules match the quoted names, so "flarion.*" does not
 * reach "dbus.interface" or "status.led".
 */
#include "flarionlogging.h"

Q_LOGGING_CATEGORY(lcFlarion, "flarion")
Q_LOGGING_CATEGORY(lcLedPanel, "flarion.ledpanel")
Q_LOGGING_CATEGORY(lcLedSegment, "flarion.ledsegment")
Q_LOGGING_CATEGORY(lcFlarionDbus, "flarion.dbus")
Q_LOGGING_CATEGORY(lcDbusInterface, "dbus.interface")
Q_LOGGING_CATEGORY(lcBuzzer, "flarion.buzzer")
Q_LOGGING_CATEGORY(lcUiType, "flarion.ui-type")
Q_LOGGING_CATEGORY(lcStatusLed, "status.led")
Q_LOGGING_CATEGORY(lcStateHandler, "flarion.statehandler")
