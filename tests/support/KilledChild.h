#pragma once

#include <functional>
#include <random>

// Runs work in a forked child and kills it with SIGKILL after a random moment
// of up to maxMicros, as a crash or a kill -9 would stop the program. work
// should loop until killed. Returns false when the child ended by itself.
bool killMidway(const std::function<void()>& work, std::mt19937& random, unsigned maxMicros);
