/* reading_cpu: the CPU the library spends reading eight streaming scales, side by side in
   one run with the floor (cpu_floor: blocking reads and parsing of the same streams).
     reading_cpu [--compare LIBDIR] [ROUNDS [SECONDS]]     (default 9 rounds of 3 s)
   --compare runs a second library client at the same time, on eight more lines, with the
   libDalvex.so.0 found in LIBDIR (e.g. a build before a change), and reports it too.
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
#include <sys/stat.h>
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

static pid_t Spawn(char* const argv[], const char* libraryDir) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (libraryDir != NULL) setenv("LD_LIBRARY_PATH", libraryDir, 1);
        execv(argv[0], argv);
        perror(argv[0]);
        _exit(127);
    }
    return pid;
}

static void Report(const char* what, double* percent, int rounds) {
    qsort(percent, (size_t)rounds, sizeof percent[0], Compare);
    printf("%-16s %5.2f %% of one core (%.3f %% per line; rounds %.2f to %.2f)\n", what,
           percent[rounds / 2], percent[rounds / 2] / SLOTS, percent[0], percent[rounds - 1]);
}

int main(int argc, char** argv) {
    const char* compareDir = NULL;
    if (argc > 2 && strcmp(argv[1], "--compare") == 0) {
        compareDir = argv[2];
        argc -= 2;
        argv += 2;
    }
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    const double seconds = argc > 2 ? atof(argv[2]) : 3.0;
    if (rounds < 1 || rounds > 100 || seconds <= 0) return 2;
    const int clients = compareDir != NULL ? 2 : 1;
    char directory[] = "/tmp/dalvex-reading-cpu-XXXXXX";
    if (mkdtemp(directory) == NULL || chdir(directory) != 0) return 1;
    struct ScaleLines lines;
    /* Lines 1-8 for the library client, 9-16 for the comparison client, then the floor's. */
    if (StartScaleLines(&lines, (clients + 1) * SLOTS, 1) != 0) return 1;

    char slotsText[8];
    snprintf(slotsText, sizeof slotsText, "%d", SLOTS);
    char* clientArgs[] = {(char*)DALVEX_CPU_CLIENT, slotsText, NULL};
    char* compareArgs[] = {(char*)DALVEX_CPU_CLIENT, slotsText, NULL};
    char* floorArgs[SLOTS + 2];
    floorArgs[0] = (char*)DALVEX_CPU_FLOOR;
    for (int i = 0; i < SLOTS; ++i) floorArgs[i + 1] = lines.slavePath[clients * SLOTS + i];
    floorArgs[SLOTS + 1] = NULL;
    /* The two clients store their slots in working directories of their own: the comparison
       client's COM1 to COM8 are lines 9 to 16. */
    if (mkdir("compare", 0700) != 0) return 1;
    for (int i = 0; i < SLOTS && clients == 2; ++i) {
        char link[32];
        snprintf(link, sizeof link, "compare/COM%d", i + 1);
        if (symlink(lines.slavePath[SLOTS + i], link) != 0) return 1;
    }
    pid_t pids[3];
    pids[0] = Spawn(floorArgs, NULL);
    pids[1] = Spawn(clientArgs, NULL);
    if (clients == 2) {
        if (chdir("compare") != 0) return 1;
        pids[2] = Spawn(compareArgs, compareDir);
        if (chdir("..") != 0) return 1;
    }
    sleep(3); /* all reading steadily */

    double percent[3][100];
    for (int round = 0; round < rounds; ++round) {
        double cpu0[3];
        const double wall0 = Now();
        for (int p = 0; p <= clients; ++p) cpu0[p] = CpuSeconds(pids[p]);
        struct timespec pause = {(time_t)seconds,
                                 (long)((seconds - (double)(time_t)seconds) * 1e9)};
        nanosleep(&pause, NULL);
        const double wall = Now() - wall0;
        for (int p = 0; p <= clients; ++p) {
            percent[p][round] = 100.0 * (CpuSeconds(pids[p]) - cpu0[p]) / wall;
        }
    }
    int alive = 1;
    for (int p = 0; p <= clients; ++p) {
        if (waitpid(pids[p], NULL, WNOHANG) != 0) alive = 0;
        kill(pids[p], SIGKILL);
        waitpid(pids[p], NULL, 0);
    }
    StopScaleLines(&lines, 1);
    for (int slot = 0; slot < SLOTS; ++slot) {
        char name[48];
        snprintf(name, sizeof name, "Sclpars%d.sys", slot);
        unlink(name);
        snprintf(name, sizeof name, "compare/Sclpars%d.sys", slot);
        unlink(name);
        snprintf(name, sizeof name, "compare/COM%d", slot + 1);
        unlink(name);
    }
    rmdir("compare");
    if (chdir("/") == 0) rmdir(directory);
    if (!alive) {
        fprintf(stderr, "reading_cpu: a reading program ended early\n");
        return 1;
    }
    printf("eight scales each, streaming at 38400 baud, median of %d rounds of %.1f s\n", rounds,
           seconds);
    Report("floor program", percent[0], rounds);
    Report("library client", percent[1], rounds);
    if (clients == 2) Report("compared library", percent[2], rounds);
    const double floorMedian = percent[0][rounds / 2];
    printf("ratio to floor   %5.2f", floorMedian > 0 ? percent[1][rounds / 2] / floorMedian : 0.0);
    if (clients == 2) {
        printf(" (compared library %.2f)",
               floorMedian > 0 ? percent[2][rounds / 2] / floorMedian : 0.0);
    }
    printf("; goals: ratio <= 1.5, library <= 2 %%\n");
    return 0;
}
