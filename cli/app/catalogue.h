#pragma once

class Ostrel;

// Every command of the tool with its texts; the load-balancing commands only when the tree
// file exists at start.
void registerCommands(Ostrel* ostrel);
void registerKirnetCommands(Ostrel* ostrel);
void registerMdnsBrowse(Ostrel* ostrel);
