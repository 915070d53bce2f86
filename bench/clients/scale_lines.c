/*
 * Opens raw pseudo-terminals, links their slave sides as COM<n>, and forks a child that writes one
 * frame to each master in turn until it is killed. StartScaleLines leaves the slave paths, the
 * count and the child's pid in the struct; StopScaleLines needs that same struct and the same
 * first number to end the child and unlink the right names.
 */
#define _GNU_SOURCE
#include "scale_lines.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* 1 + 3 + 6 + 6 + 1 = 17 bytes go out; the eighteenth is the terminating NUL, which the write
   leaves off. */
const char kScaleFrame[18] =
    "\002"
    "2"
    "0"
    " "
    "001234"
    "000000"
    "\r";

int StartScaleLines(struct ScaleLines* lines, int count, int first) {
    int masters[SCALE_LINES_MAX];
    int slaves[SCALE_LINES_MAX];
    if (count > SCALE_LINES_MAX) return -1;
    lines->count = count;
    for (int i = 0; i < count; ++i) {
        struct termios raw;
        memset(&raw, 0, sizeof raw);
        cfmakeraw(&raw);
        if (openpty(&masters[i], &slaves[i], lines->slavePath[i], &raw, NULL) != 0) {
            perror("openpty");
            return -1;
        }
        char link[32];
        snprintf(link, sizeof link, "COM%d", first + i);
        unlink(link);
        if (symlink(lines->slavePath[i], link) != 0) {
            perror("symlink");
            return -1;
        }
    }
    lines->feeder = fork();
    if (lines->feeder < 0) return -1;
    if (lines->feeder == 0) {
        /* The feeder keeps the slave sides open too, so the lines keep their settings while
           the measured program opens and closes them. */
        for (int i = 0; i < count; ++i) fcntl(masters[i], F_SETFL, O_NONBLOCK);
        const struct timespec pause = {0, 5 * 1000 * 1000};
        for (;;) {
            for (int i = 0; i < count; ++i) {
                /* A line nobody reads fills up and drops frames, as a scale does not wait. */
                if (write(masters[i], kScaleFrame, 17) < 0 && errno != EAGAIN && errno != EIO) {
                    _exit(1);
                }
            }
            nanosleep(&pause, NULL);
        }
    }
    /* The child holds its own copies of both sides, so the lines stay open after these closes. */
    for (int i = 0; i < count; ++i) {
        close(masters[i]);
        close(slaves[i]);
    }
    return 0;
}

void StopScaleLines(struct ScaleLines* lines, int first) {
    if (lines->feeder > 0) {
        kill(lines->feeder, SIGKILL);
        waitpid(lines->feeder, NULL, 0);
        /* Zero makes a second call skip the kill, so a pid the system has reused is not hit. */
        lines->feeder = 0;
    }
    for (int i = 0; i < lines->count; ++i) {
        char link[32];
        snprintf(link, sizeof link, "COM%d", first + i);
        unlink(link);
    }
}
