#include "KilledChild.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

bool killMidway(const std::function<void()>& work, std::mt19937& random, unsigned maxMicros)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        try {
            work();
        } catch (...) {
        }
        ::_exit(1);
    }
    ::usleep(useconds_t(random() % maxMicros));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}
