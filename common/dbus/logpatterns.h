#pragma once

#include <string>

// Message patterns shared by the daemons.
// The journal pattern: "<prio>[category] message", the prefix read by systemd's journal.
void installJournalMessagePattern();
// No output at all through the logging framework ("-silent").
void installSilentMessagePattern();
// Application name, time and colour for a terminal.
void installConsoleMessagePattern();

// Copies at most size bytes of source into buffer, zero-filled, and always ends it with a zero
// byte; per-object category names live in such buffers because a category keeps the pointer.
char* copyString(char* buffer, int size, const std::string& source);
