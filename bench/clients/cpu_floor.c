/* cpu_floor: the least a program can spend reading continuous scales: one thread per line,
   each blocking in read() of up to 200 bytes and picking the 17-byte frames (STX ... CR) out
   of what arrives, parsing their weight digits. The floor that the library's reading CPU is
   compared with (reading_cpu).
     cpu_floor DEVICE...   runs until killed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static atomic_long g_weights[16];

static void* ReadLine(void* arg) {
    const char* path = ((const char**)arg)[0];
    const long index = (long)((const char**)arg)[1];
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return NULL;
    }
    struct termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    char frame[17];
    int have = 0;
    for (;;) {
        unsigned char buffer[200];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == 0x02) have = 0;
            if (have < 17) frame[have++] = (char)buffer[i];
            if (have == 17 && frame[0] == 0x02 && frame[16] == '\r') {
                long weight = 0;
                for (int d = 4; d < 10; ++d) weight = weight * 10 + (frame[d] - '0');
                atomic_store(&g_weights[index], weight);
                have = 0;
            }
        }
    }
    close(fd);
    return NULL;
}

int main(int argc, char** argv) {
    const int lines = argc - 1 < 16 ? argc - 1 : 16;
    pthread_t threads[16];
    const char* args[16][2];
    for (int i = 0; i < lines; ++i) {
        args[i][0] = argv[i + 1];
        args[i][1] = (const char*)(long)i;
        pthread_create(&threads[i], NULL, ReadLine, args[i]);
    }
    for (int i = 0; i < lines; ++i) pthread_join(threads[i], NULL);
    return 0;
}
