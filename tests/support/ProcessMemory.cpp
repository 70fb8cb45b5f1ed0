/*
 * Reads this process's memory figures and resets its peak through Linux's /proc.
 */
#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>
#include <cstring>

namespace ProcessMemory {

long statusKB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Skips the field and the tab after it, so "VmRSS:" followed by "1234 kB" gives 1234.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 makes the kernel reset the peak; if the file cannot be opened, the old peak stays.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace ProcessMemory
