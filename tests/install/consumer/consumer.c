/* A client of an installed Dalvex, written in C11 and built three ways by install_test.sh
   (CMake package, pkg-config, plain cc). It stores slot 0 for a model-0 scale on COM<port>,
   reads it until the scale's net weight is in, and stops the slot.
   Usage: consumer PORT NET; prints the header's version and the reading; exit 0 when a stable
   reading with that net weight came within about ten seconds. */
#define _POSIX_C_SOURCE 200809L

#include <dalvex/Dalvex.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer PORT NET\n");
        return 2;
    }
    const int32_t port = (int32_t)strtol(argv[1], NULL, 10);
    const double expected = strtod(argv[2], NULL);
    printf("version %s %d (%d.%d.%d)\n", DALVEX_VERSION_STRING, DALVEX_VERSION,
           DALVEX_VERSION_MAJOR, DALVEX_VERSION_MINOR, DALVEX_VERSION_PATCH);

    char name[50];
    ObtemNomeBalanca(0, name);
    char error[101];
    if (!SalvaParametrosBalanca(0, 0, port, 9600) || !InicializaLeitura(0)) {
        ObtemMsgErro(error);
        fprintf(stderr, "consumer: %s\n", error);
        return 1;
    }
    double status = 0.0;
    double net = 0.0;
    int found = 0;
    const struct timespec pause = {0, 50 * 1000 * 1000};
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        status = ObtemInformacao(0, 0);
        net = ObtemInformacao(0, 3);
        const double difference = net - expected;
        found = status == 2.0 && difference < 0.0005 && difference > -0.0005;
        if (!found) nanosleep(&pause, NULL);
    }
    FinalizaLeitura(0);
    printf("%s: status %.0f net %.2f\n", name, status, net);
    return found ? 0 : 1;
}
