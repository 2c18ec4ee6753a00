// Preloaded before libfaketime: ppoll's timeout shortened by its speed-up.
// libfaketime 0.9.10 (Debian 12) scales only the whole seconds of that
// timeout, so a program that waits less than a second on ppoll waits it on
// the wall clock: sped up ten times, the game's frames would each last a
// tenth of a second of game time, a whole step interval, and chance would
// bring a tenth of its camels. The speed-up is the "xN" of FAKETIME.
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double g_speed = 1.0;

__attribute__((constructor)) static void read_speed(void) {
    const char* spec = getenv("FAKETIME");
    const char* x = spec != NULL ? strchr(spec, 'x') : NULL;
    const double speed = x != NULL ? strtod(x + 1, NULL) : 1.0;
    if (speed > 0) g_speed = speed;
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    struct timespec scaled;
    if (timeout != NULL) {
        const double ns = ((double)timeout->tv_sec * 1e9 + (double)timeout->tv_nsec) / g_speed;
        scaled.tv_sec = (time_t)(ns / 1e9);
        scaled.tv_nsec = (long)(ns - (double)scaled.tv_sec * 1e9);
    }
    // Straight to the kernel: libfaketime's own ppoll would scale it again.
    return (int)syscall(SYS_ppoll, fds, count, timeout != NULL ? &scaled : NULL, mask,
                        (size_t)(_NSIG / 8));
}
