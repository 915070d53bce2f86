/* footprint: the resident memory a headless C client pays for the library.
     footprint LIBRARY
   Measures the process's resident size (VmRSS) before loading LIBRARY with dlopen, after
   loading it, and with eight slots reading scales that stream back to back (fed by a child
   process, so the scales cost this process nothing), and lists the Qt libraries mapped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "scale_lines.h"

static long ResidentKb(void) {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, NULL, 10);
    }
    if (status != NULL) fclose(status);
    return kb;
}

static int QtLibrariesMapped(void) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[512];
    char last[512] = "";
    int count = 0;
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
        const char* path = strchr(line, '/');
        if (path == NULL || strstr(path, "libQt") == NULL || strcmp(path, last) == 0) continue;
        snprintf(last, sizeof last, "%s", path);
        ++count;
    }
    if (maps != NULL) fclose(maps);
    return count;
}

/* Stores the address of `name` in the function pointer at `function` (ISO C has no cast from
   dlsym's object pointer to a function pointer). */
static void Resolve(void* library, const char* name, void* function, size_t size) {
    void* address = dlsym(library, name);
    memcpy(function, &address, size);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: footprint LIBRARY\n");
        return 2;
    }
    char directory[] = "/tmp/dalvex-footprint-XXXXXX";
    if (mkdtemp(directory) == NULL || chdir(directory) != 0) return 1;
    struct ScaleLines lines;
    if (StartScaleLines(&lines, 8, 1) != 0) return 1;

    const long before = ResidentKb();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "footprint: %s\n", dlerror());
        return 1;
    }
    const long loaded = ResidentKb();
    const int qtAtLoad = QtLibrariesMapped();

    bool (*save)(int32_t, int32_t, int32_t, int32_t) = NULL;
    bool (*start)(int32_t) = NULL;
    bool (*stop)(int32_t) = NULL;
    double (*get)(int32_t, int32_t) = NULL;
    Resolve(library, "SalvaParametrosBalanca", &save, sizeof save);
    Resolve(library, "InicializaLeitura", &start, sizeof start);
    Resolve(library, "FinalizaLeitura", &stop, sizeof stop);
    Resolve(library, "ObtemInformacao", &get, sizeof get);
    if (save == NULL || start == NULL || stop == NULL || get == NULL) return 1;
    int reading = 0;
    for (int slot = 0; slot < 8; ++slot) {
        if (save(slot, 0, slot + 1, 38400) && start(slot) && get(slot, 0) == 2.0) ++reading;
    }
    const struct timespec settle = {2, 0};
    nanosleep(&settle, NULL);
    const long withSlots = ResidentKb();
    const int qtReading = QtLibrariesMapped();

    printf("resident before loading      %6ld kB\n", before);
    printf("after loading the library    %6ld kB (+%ld kB; Qt libraries mapped: %d)\n", loaded,
           loaded - before, qtAtLoad);
    printf("eight slots reading (%d ok)   %6ld kB (+%ld kB for the readers)\n", reading, withSlots,
           withSlots - loaded);
    printf("over the process baseline    %6ld kB (goal <= 5120 kB); Qt libraries mapped: %d\n",
           withSlots - before, qtReading);

    for (int slot = 0; slot < 8; ++slot) stop(slot);
    StopScaleLines(&lines, 1);
    for (int slot = 0; slot < 8; ++slot) {
        char name[32];
        snprintf(name, sizeof name, "Sclpars%d.sys", slot);
        unlink(name);
    }
    chdir("/");
    rmdir(directory);
    return reading == 8 ? 0 : 1;
}
