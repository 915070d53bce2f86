// Fuzzes the reader of the parameter files: the input is the whole content of a slot's
// "Sclpars<n>.sys", read through the exports ObtemParametrosBalancaEthernet and PortaJaExiste
// in a working directory of the fuzzer's own.
//
// Checks: a record that reads has every value within its field's width and a terminated
// address in its 16-byte buffer; a failed read leaves every output as it was; and a record
// whose address is printable is written back by SalvaParametrosBalancaEthernet and reads back
// the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dalvex/Dalvex.h"

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "parameter file reader: %s\n", what);
    std::abort();
}

void WriteFile(const char* name, const uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(name, "wb");
    if (file == nullptr) Fault("cannot write the fuzzer's file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        Fault("cannot write the fuzzer's file");
    std::fclose(file);
}

struct Record {
    int32_t modelo = -1, porta = -1, baud = -1, ethernet = -1, tcp = -1;
    std::unique_ptr<char[]> address{new char[16]};
    Record() { std::memset(address.get(), 'x', 16); }

    bool Read(int32_t slot) {
        return ObtemParametrosBalancaEthernet(slot, &modelo, &porta, &baud, &ethernet,
                                              address.get(), &tcp);
    }
};

bool PrintableAddress(const char* address) {
    if (std::strlen(address) != 15) return false;
    for (int i = 0; i < 15; ++i) {
        if (address[i] < 0x20 || address[i] > 0x7E) return false;
    }
    return true;
}

std::string g_workDir;

// Leaves nothing behind when the run ends.
void RemoveWorkDir() {
    std::remove((g_workDir + "/Sclpars0.sys").c_str());
    std::remove((g_workDir + "/Sclpars1.sys").c_str());
    rmdir(g_workDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The files live in the working directory: one of our own, never the caller's. In memory
    // where the system has it, since every save is flushed to its disk.
    char inMemory[] = "/dev/shm/dalvex-fuzz-params-XXXXXX";
    char onDisk[] = "/tmp/dalvex-fuzz-params-XXXXXX";
    const char* directory = mkdtemp(inMemory);
    if (directory == nullptr) directory = mkdtemp(onDisk);
    if (directory == nullptr || chdir(directory) != 0) Fault("no working directory");
    g_workDir = directory;
    std::atexit(RemoveWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::remove("Sclpars1.sys");
    WriteFile("Sclpars0.sys", data, size);

    Record record;
    if (!record.Read(0)) {
        if (record.modelo != -1 || record.porta != -1 || record.baud != -1 ||
            record.ethernet != -1 || record.tcp != -1) {
            Fault("a failed read changed an output");
        }
        for (int i = 0; i < 16; ++i) {
            if (record.address[i] != 'x') Fault("a failed read changed the address");
        }
        return 0;
    }
    if (std::memchr(record.address.get(), 0, 16) == nullptr) Fault("address not terminated");
    if (record.modelo < 0 || record.modelo > 99 || record.porta < 0 || record.porta > 9 ||
        record.baud < 0 || record.baud > 99999 || record.ethernet < 0 || record.ethernet > 9 ||
        record.tcp < 0 || record.tcp > 9999) {
        Fault("a value outside its field's width");
    }
    // Another slot holding this record uses its serial port.
    WriteFile("Sclpars1.sys", data, size);
    if (!PortaJaExiste(record.porta, 0)) Fault("the port of a readable record is not in use");
    std::remove("Sclpars1.sys");

    if (!PrintableAddress(record.address.get())) return 0;
    if (!SalvaParametrosBalancaEthernet(0, record.modelo, record.porta, record.baud,
                                        record.ethernet, record.address.get(), record.tcp)) {
        Fault("a record that reads cannot be written back");
    }
    Record again;
    if (!again.Read(0) || again.modelo != record.modelo || again.porta != record.porta ||
        again.baud != record.baud || again.ethernet != record.ethernet || again.tcp != record.tcp ||
        std::strcmp(again.address.get(), record.address.get()) != 0) {
        Fault("a record written back reads differently");
    }
    return 0;
}
