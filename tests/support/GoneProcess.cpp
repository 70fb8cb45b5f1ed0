#include "GoneProcess.h"

#include <sys/wait.h>
#include <unistd.h>

qint64 goneProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
