#pragma once

#include <QtGlobal>

// The LED board found at start.
// Scoped: the panel classes carry the same names.
enum class BoardVariant : qint32 {
    Tarvik = 0, // pca963x drivers, one red cross shared by both outlet symbols
    Belcor = 1, // pca963x drivers, a red LED per outlet symbol
    Quenby = 2, // LEDs on the SPI chain
};

// Probes the devices on the first call and keeps the answer for the life of the process.
BoardVariant detectBoardVariant();
// One probe, not kept: what detectBoardVariant does the first time.
BoardVariant probeBoardVariant();
