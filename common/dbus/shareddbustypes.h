#pragma once

// Registers the meta-types and D-Bus marshalling of the value types the programs exchange.
// Safe to call more than once.
void registerSharedDBusTypes();
