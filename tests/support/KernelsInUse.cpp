#include "KernelsInUse.h"

#include "model/Kernels.h"

std::string kernelsInUse()
{
    std::string line = "kernels: " + std::string(kernelLevelName(kernelLevel(1))) + " for one row, "
        + std::string(kernelLevelName(kernelLevel())) + " for many; attention, speech and log-mel loops "
        + std::string(kernelLevelName(loopLevel())) + "; BLAS ";
    if (SystemBLAS::sgemm() == nullptr)
        line += "off";
    else
        line += std::string(SystemBLAS::library().value_or("")) + (SystemBLAS::isFaster() ? " used" : " slower, not used");
    return line + "; " + std::to_string(workerCount()) + " workers";
}
