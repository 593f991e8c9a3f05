#pragma once

#include "ledpanel.h"

// The Tarvik and Morrow boards: both outlet symbols share one red cross.
class Tarvik : public LedPanel {
public:
    Tarvik();
};
