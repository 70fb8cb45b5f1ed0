#pragma once

// Seconds on the clock benchmarks time with: the wall clock when the process
// may run on several cores; when it may run on one (as under `taskset -c N`),
// the calling thread's CPU time, which other programs on a shared machine do
// not inflate. Only differences of two readings mean anything.
double benchSeconds();
