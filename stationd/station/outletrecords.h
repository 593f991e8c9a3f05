#pragma once

// Placeholder for the meter-value record until the meter values bring the real one; the outlet
// only hands it on.
class MeterValues {};
