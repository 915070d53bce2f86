/* reading_cpu: the CPU the library spends reading eight streaming scales, side by side in
   one run with the floor (cpu_floor: blocking reads and parsing of the same streams).
     reading_cpu [ROUNDS [SECONDS]]     (default 9 rounds of 3 s)
   Sixteen pseudo-terminal lines carry the continuous QMT frame back to back at 38400 baud
   from one feeder process: eight are read by cpu_client through the library, eight by
   cpu_floor. Each round measures both processes' CPU time (from /proc/<pid>/schedstat, in
   nanoseconds) over the same wall-clock time; the medians are reported as percent of one
   core, with their ratio. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "scale_lines.h"

#define SLOTS 8

static double CpuSeconds(pid_t pid) {
    /* schedstat covers one thread: sum every thread's of the process. */
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    char command[128];
    snprintf(command, sizeof command, "cat %s/*/schedstat 2>/dev/null", path);
    FILE* all = popen(command, "r");
    double total = 0;
    unsigned long long ns = 0, wait = 0, slices = 0;
    while (all != NULL && fscanf(all, "%llu %llu %llu", &ns, &wait, &slices) == 3) {
        total += (double)ns / 1e9;
    }
    if (all != NULL) pclose(all);
    return total;
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static pid_t Spawn(char* const argv[]) {
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv);
        perror(argv[0]);
        _exit(127);
    }
    return pid;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    const double seconds = argc > 2 ? atof(argv[2]) : 3.0;
    if (rounds < 1 || rounds > 100 || seconds <= 0) return 2;
    char directory[] = "/tmp/dalvex-reading-cpu-XXXXXX";
    if (mkdtemp(directory) == NULL || chdir(directory) != 0) return 1;
    struct ScaleLines lines;
    if (StartScaleLines(&lines, 2 * SLOTS, 1) != 0) return 1;

    char slotsText[8];
    snprintf(slotsText, sizeof slotsText, "%d", SLOTS);
    char* clientArgs[] = {(char*)DALVEX_CPU_CLIENT, slotsText, NULL};
    char* floorArgs[SLOTS + 2];
    floorArgs[0] = (char*)DALVEX_CPU_FLOOR;
    for (int i = 0; i < SLOTS; ++i) floorArgs[i + 1] = lines.slavePath[SLOTS + i];
    floorArgs[SLOTS + 1] = NULL;
    const pid_t client = Spawn(clientArgs);
    const pid_t floorProgram = Spawn(floorArgs);
    sleep(3);  /* both reading steadily */

    double library[100], floorCpu[100];
    for (int round = 0; round < rounds; ++round) {
        const double wall0 = Now(), lib0 = CpuSeconds(client), floor0 = CpuSeconds(floorProgram);
        struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
        nanosleep(&pause, NULL);
        const double wall = Now() - wall0;
        library[round] = 100.0 * (CpuSeconds(client) - lib0) / wall;
        floorCpu[round] = 100.0 * (CpuSeconds(floorProgram) - floor0) / wall;
    }
    int status = 0;
    const int clientAlive = waitpid(client, &status, WNOHANG) == 0;
    kill(client, SIGKILL);
    kill(floorProgram, SIGKILL);
    waitpid(client, NULL, 0);
    waitpid(floorProgram, NULL, 0);
    StopScaleLines(&lines, 1);
    for (int slot = 0; slot < SLOTS; ++slot) {
        char name[32];
        snprintf(name, sizeof name, "Sclpars%d.sys", slot);
        unlink(name);
    }
    if (chdir("/") == 0) rmdir(directory);
    if (!clientAlive) {
        fprintf(stderr, "reading_cpu: the library client ended early\n");
        return 1;
    }
    qsort(library, (size_t)rounds, sizeof library[0], Compare);
    qsort(floorCpu, (size_t)rounds, sizeof floorCpu[0], Compare);
    const double lib = library[rounds / 2], flo = floorCpu[rounds / 2];
    printf("eight scales streaming at 38400 baud, median of %d rounds of %.1f s\n", rounds, seconds);
    printf("library client  %5.2f %% of one core (%.3f %% per slot; rounds %.2f to %.2f)\n", lib,
           lib / SLOTS, library[0], library[rounds - 1]);
    printf("floor program   %5.2f %% of one core (rounds %.2f to %.2f)\n", flo, floorCpu[0],
           floorCpu[rounds - 1]);
    printf("ratio           %5.2f (goal <= 1.5; total goal <= 2 %%)\n", flo > 0 ? lib / flo : 0.0);
    return 0;
}
