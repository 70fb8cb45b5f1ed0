#pragma once

#include <QByteArray>
#include <cstdint>

// Text in the shape of Danish and English prose (words, commas, full stops,
// line breaks, æøå), the same for the same seed: compresses as real text does.
QByteArray sampleText(qsizetype bytes, uint32_t seed);
