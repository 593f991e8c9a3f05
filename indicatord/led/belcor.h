#pragma once

#include "ledpanel.h"

// The Belcor board: a red LED per outlet symbol, a red and a green one on the RFID reader.
class Belcor : public LedPanel {
public:
    Belcor();
};
