/* Fake scale lines for the measuring programs of bench/: pseudo-terminals linked as COM<n> in
   the working directory, fed by a child process with the continuous QMT frame (17 bytes)
   every 5 ms, back to back at 38400 baud, so that the feeding costs the measured process
   nothing. */
#ifndef DALVEX_BENCH_SCALE_LINES_H
#define DALVEX_BENCH_SCALE_LINES_H

#include <sys/types.h>

#define SCALE_LINES_MAX 32

struct ScaleLines {
    int count;
    char slavePath[SCALE_LINES_MAX][64];
    pid_t feeder;
};

/* Creates `count` lines, linked as COM<first> to COM<first + count - 1> in the working
   directory, and starts feeding them. 0 on success, -1 with a message on standard error. */
int StartScaleLines(struct ScaleLines* lines, int count, int first);

/* Stops the feeder and removes the links. */
void StopScaleLines(struct ScaleLines* lines, int first);

/* The frame the lines carry: weight 12.34 with tare 0.00 (gross and net 12.34). */
extern const char kScaleFrame[18];

#endif
