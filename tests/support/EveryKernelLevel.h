#pragma once

#include "model/Kernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs `check` once for each kernel level this CPU runs, each in a process of
// its own where QUORIN_KERNEL names the level (and `switches` are set too), so
// that every loop built per instruction set runs, not only the one this CPU
// would choose. The switches are read before the check starts, so a TestEnv
// inside it clearing them changes nothing. `check` answers what went wrong,
// or nothing; its answer fails the calling test. Call it from the test's body.
inline void expectAtEveryKernelLevel(const std::function<std::string()>& check,
                                     const std::vector<std::pair<const char*, const char*>>& switches = {})
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const KernelLevel level : supportedKernelLevels()) {
        const std::string key(kernelLevelKey(level));
        SCOPED_TRACE("QUORIN_KERNEL=" + key);
        EXPECT_EXIT(
            {
                setenv("QUORIN_KERNEL", key.c_str(), 1);
                for (const auto& [name, value] : switches)
                    setenv(name, value, 1);
                std::string fault;
                if (kernelLevel(1) != level || kernelLevel() != level)
                    fault = "the level was not forced";
                if (SystemBLAS::sgemm() != nullptr)
                    SystemBLAS::isFaster();
                if (fault.empty())
                    fault = check();
                if (!fault.empty())
                    std::fprintf(stderr, "%s\n", fault.c_str());
                std::_Exit(fault.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
