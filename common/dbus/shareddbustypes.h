#pragma once

// Registers the meta-types and D-Bus marshalling of the value types the programs exchange
// (enumerations, schedules, generic containers). Safe to call more than once.
void registerSharedDBusTypes();

// The two cost records travel only in the session manager's signals and are registered on
// their own when it is created. Safe to call more than once.
void registerCostInformationDBusTypes();
