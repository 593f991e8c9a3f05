#pragma once

// Lets EmitSignal take the outlet daemon's signal arguments as simctl writes them: alarm lists
// as "2,4" (or "[2, 4]", "" for none), maps as a JSON object, meter states as a number; and as
// the bus delivers them inside a variant (structures and maps as QDBusArgument).
void registerSignalArgumentConverters();
