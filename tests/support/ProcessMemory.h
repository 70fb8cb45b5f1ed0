#pragma once

// This process's memory as /proc/self/status tells it, for the benchmarks.
namespace ProcessMemory {

// A field in kB ("VmRSS:", "VmHWM:"), or -1 when it cannot be read.
long statusKB(const char* field);
// Starts the peak (VmHWM) afresh from the memory in use now.
void resetPeak();

} // namespace ProcessMemory
