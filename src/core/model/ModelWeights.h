#pragma once

#include "model/HrmTextConfig.h"
#include "model/SafeTensors.h"

#include <span>

// One transformer layer's weights, views into the mapped checkpoint.
struct LayerWeights {
    BF16Matrix gqkv;   // attention gate, queries, keys, values: 4w x d
    BF16Matrix out;    // d x w
    BF16Matrix gateUp; // gate then up: 2m x d
    BF16Matrix down;   // d x m
};

// The parts of a loaded model that a backend is made from. The file must
// outlive every backend made from it.
struct ModelWeights {
    const SafeTensorsFile* file = nullptr;
    HrmTextConfig config;
    BF16Matrix embed;
    BF16Matrix lmHead;
    std::span<const LayerWeights> lowStack;
    std::span<const LayerWeights> highStack;
    std::span<const float> zLInit;
    std::span<const float> ropeCos;
    std::span<const float> ropeSin;
};
