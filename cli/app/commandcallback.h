#pragma once

#include <QStringList>

// A command's handler: its own words, then the argument words that followed them. False makes
// the caller print the command's full description.
using CommandCallback = bool (*)(QStringList words, QStringList arguments);
