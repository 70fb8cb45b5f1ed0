#pragma once

#include "TinyModel.h"

#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A deliberately plain double-precision ZIR-Udar pass over a whole sequence
// from position 0, written from the network's description and sharing nothing
// with the model's code. Every matrix is given as doubles, so quantised weights
// can be checked through their decoded values. Keys and values are rounded to
// bfloat16 as the caches store them, so that only summation order separates it
// from the model.
class ReferencePass {
public:
    using Matrices = std::map<std::string, std::vector<double>>;
    using Rows = std::vector<std::vector<double>>;

    struct Result {
        Rows logits;    // of every row
        Rows finalHigh; // final zH of every row
    };

    ReferencePass(const TinyModelOptions& options, Matrices matrices);

    // Every tensor of a BF16 checkpoint, widened.
    static Matrices checkpoint(const QString& path);

    Result run(const std::vector<int32_t>& tokens, bool prefix) const;

private:
    void layer(const std::string& name, Rows& x, bool prefix) const;

    TinyModelOptions o_;
    Matrices m_;
};
