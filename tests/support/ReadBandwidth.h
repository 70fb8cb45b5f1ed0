#pragma once

// A STREAM-like read of 1 GiB on all cores, in GB/s: the better of summing
// every value and touching one value per cache line, best of several passes.
// Decoding streams every weight once per token, so this is its ceiling.
double readBandwidth();
