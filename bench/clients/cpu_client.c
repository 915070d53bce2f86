/* cpu_client: a minimal client of the library reading continuous scales: it stores slots
   0 to N-1 for model 0 on COM1 to COM<N> of the working directory, starts them, waits for
   their first readings, then asks for one field per slot once a second. Linked against
   libDalvex.so as clients link it.
     cpu_client N   runs until killed. */
#define _POSIX_C_SOURCE 200809L
#include <dalvex/Dalvex.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    const int slots = argc > 1 ? atoi(argv[1]) : 8;
    for (int slot = 0; slot < slots; ++slot) {
        if (!SalvaParametrosBalanca(slot, 0, slot + 1, 38400) || !InicializaLeitura(slot)) {
            char error[101];
            ObtemMsgErro(error);
            fprintf(stderr, "cpu_client: slot %d: %s\n", slot, error);
            return 1;
        }
    }
    for (int slot = 0; slot < slots; ++slot) ObtemInformacao(slot, 0);
    const struct timespec second = {1, 0};
    for (;;) {
        for (int slot = 0; slot < slots; ++slot) (void)ObtemInformacao(slot, 3);
        nanosleep(&second, NULL);
    }
}
