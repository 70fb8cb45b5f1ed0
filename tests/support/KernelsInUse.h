#pragma once

#include <string>

// The own kernel's levels, the level of the other loops built per
// instruction set, and the BLAS choice this process runs with, on one
// line, as quorin-dev bench and the benchmarks print them so that runs can be
// compared. Waits for the one-time timing if it has not finished.
std::string kernelsInUse();
