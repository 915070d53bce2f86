// A Windows client of Dalvex.dll, as a till program is one: it loads the DLL with LoadLibraryA,
// finds the exports by their undecorated names and reads the simulated scales that
// tests/windows/com_scales.sh set up on COM ports (pseudo-terminals on the Linux side) and on
// loopback TCP. The scales' ports come in the environment:
//   DALVEX_COM_CONTINUOUS  an IQPLUS 810 (model 1) sending its weight 12.5 (a gross weight)
//   DALVEX_COM_REQUEST     a ZQ indicator (model 13) answering with net 3.25
//   DALVEX_COM_PRICE       an HW price scale (model 9) that acknowledges prices
//   DALVEX_COM_SILENT      a line nobody writes to
//   DALVEX_COM_VANISHING   an IQPLUS 810 whose pseudo-terminal goes once the file
//                          DALVEX_VANISH_CONTROL exists
//   DALVEX_TCP_CONTINUOUS  an IQPLUS 810 on 127.0.0.1
//   DALVEX_TCP_REFUSED     a loopback port nobody listens on
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"

namespace {

int EnvironmentNumber(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        ADD_FAILURE() << name << " is not set (tests/windows/com_scales.sh sets it)";
        return 0;
    }
    return std::atoi(value);
}

// The exports this client calls, found by name as a client of the DLL finds them.
struct Dalvex {
    HMODULE module = nullptr;
    bool(WINAPI* InicializaLeitura)(int32_t) = nullptr;
    bool(WINAPI* FinalizaLeitura)(int32_t) = nullptr;
    double(WINAPI* ObtemInformacao)(int32_t, int32_t) = nullptr;
    bool(WINAPI* ObtemLeitura)(int32_t, DalvexReading*) = nullptr;
    bool(WINAPI* EnviaPrecoHW)(int32_t, double) = nullptr;
    void(WINAPI* ObtemMsgErro)(char*) = nullptr;
    int32_t(WINAPI* ObtemUltimoErro)(char*, int32_t) = nullptr;
    void(WINAPI* ObtemNomeBalanca)(int32_t, char*) = nullptr;
    bool(WINAPI* SalvaParametrosBalanca)(int32_t, int32_t, int32_t, int32_t) = nullptr;
    bool(WINAPI* SalvaParametrosBalancaEthernet)(int32_t, int32_t, int32_t, int32_t, int32_t,
                                                 const char*, int32_t) = nullptr;
    int32_t(WINAPI* AttachScale)(HANDLE*, int32_t, int32_t, uint8_t, uint8_t, uint8_t) = nullptr;
    int32_t(WINAPI* DettachScale)(HANDLE*) = nullptr;
    int32_t(WINAPI* ReadScale)(HANDLE*, int32_t, char*, char*, char*, char*) = nullptr;

    template <typename Function>
    void Find(Function& function, const char* name) {
        function =
            reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        EXPECT_NE(function, nullptr) << name;
    }

    bool Load() {
        module = LoadLibraryA("Dalvex.dll");
        if (module == nullptr) return false;
        Find(InicializaLeitura, "InicializaLeitura");
        Find(FinalizaLeitura, "FinalizaLeitura");
        Find(ObtemInformacao, "ObtemInformacao");
        Find(ObtemLeitura, "ObtemLeitura");
        Find(EnviaPrecoHW, "EnviaPrecoHW");
        Find(ObtemMsgErro, "ObtemMsgErro");
        Find(ObtemUltimoErro, "ObtemUltimoErro");
        Find(ObtemNomeBalanca, "ObtemNomeBalanca");
        Find(SalvaParametrosBalanca, "SalvaParametrosBalanca");
        Find(SalvaParametrosBalancaEthernet, "SalvaParametrosBalancaEthernet");
        Find(AttachScale, "AttachScale");
        Find(DettachScale, "DettachScale");
        Find(ReadScale, "ReadScale");
        return !::testing::Test::HasFailure();
    }

    std::string Error() const {
        char text[256] = {};
        ObtemMsgErro(text);
        return text;
    }
};

// "127.000.000.001" as the parameter store keeps addresses.
constexpr char kLoopback[] = "127.000.000.001";

class DllClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test stores its own slots' parameters.
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            if (entry.path().extension() == ".sys") std::filesystem::remove(entry.path());
        }
        ASSERT_TRUE(dalvex_.Load()) << "LoadLibraryA: " << GetLastError();
    }
    void TearDown() override {
        for (int32_t slot = 0; slot < 8; ++slot) dalvex_.FinalizaLeitura(slot);
        // The DLL stays loaded in the process; each test loads it once more.
        FreeLibrary(dalvex_.module);
    }

    // Field `field` of a started slot's first reading (field 0 waits for it).
    double FirstValue(int32_t slot, int32_t field) {
        const auto status = static_cast<int>(dalvex_.ObtemInformacao(slot, DALVEX_FIELD_STATUS));
        EXPECT_TRUE(status == DALVEX_STATUS_STABLE || status == DALVEX_STATUS_IN_MOTION)
            << status << " " << dalvex_.Error();
        DalvexReading reading{};
        reading.size = sizeof reading;
        dalvex_.ObtemLeitura(slot, &reading);
        const double value = dalvex_.ObtemInformacao(slot, field);
        EXPECT_GT(value, 0) << "net \"" << reading.net << "\", gross \"" << reading.gross << "\"";
        return value;
    }

    // Polls the slot's record until `done` holds for it (the reader's thread moves it on).
    template <typename Condition>
    bool WaitForReading(int32_t slot, Condition done) {
        for (int turn = 0; turn < 3000; ++turn) {
            DalvexReading reading{};
            reading.size = sizeof reading;
            if (dalvex_.ObtemLeitura(slot, &reading) && done(reading)) return true;
            Sleep(10);
        }
        return false;
    }

    Dalvex dalvex_;
};

TEST_F(DllClient, ReadsAContinuousAndARequestAnswerScaleOnComPorts) {
    ASSERT_TRUE(
        dalvex_.SalvaParametrosBalanca(0, 1, EnvironmentNumber("DALVEX_COM_CONTINUOUS"), 9600));
    ASSERT_TRUE(
        dalvex_.SalvaParametrosBalanca(1, 13, EnvironmentNumber("DALVEX_COM_REQUEST"), 9600));
    ASSERT_TRUE(dalvex_.InicializaLeitura(0)) << dalvex_.Error();
    ASSERT_TRUE(dalvex_.InicializaLeitura(1)) << dalvex_.Error();
    EXPECT_DOUBLE_EQ(FirstValue(0, DALVEX_FIELD_GROSS), 12.5);
    EXPECT_DOUBLE_EQ(FirstValue(1, DALVEX_FIELD_NET), 3.25);
    EXPECT_TRUE(dalvex_.FinalizaLeitura(0));
    EXPECT_TRUE(dalvex_.FinalizaLeitura(1));
    // A stopped serial slot starts again at once: its port was let go with the stop.
    ASSERT_TRUE(dalvex_.InicializaLeitura(0)) << dalvex_.Error();
    EXPECT_DOUBLE_EQ(FirstValue(0, DALVEX_FIELD_GROSS), 12.5);
}

TEST_F(DllClient, ParameterFilesAreTheirThirtyBytes) {
    ASSERT_TRUE(dalvex_.SalvaParametrosBalancaEthernet(3, 1, 2, 9600, 1, kLoopback, 4001));
    // Binary mode: the record's CR LF stays CR LF.
    EXPECT_EQ(std::filesystem::file_size("Sclpars3.sys"), 30u);
    std::ifstream file("Sclpars3.sys", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST_F(DllClient, SendsAPriceToTheHwScale) {
    ASSERT_TRUE(dalvex_.SalvaParametrosBalanca(2, 9, EnvironmentNumber("DALVEX_COM_PRICE"), 9600));
    ASSERT_TRUE(dalvex_.InicializaLeitura(2)) << dalvex_.Error();
    EXPECT_TRUE(dalvex_.EnviaPrecoHW(2, 12.34)) << dalvex_.Error();
}

TEST_F(DllClient, ASilentLineGivesNoReadingWithinItsTimeOut) {
    HANDLE port = nullptr;
    ASSERT_EQ(dalvex_.AttachScale(&port, EnvironmentNumber("DALVEX_COM_SILENT"), 9600, 8, 0, 0), 0);
    char gross[9] = {};
    char tare[9] = {};
    char net[9] = {};
    char unit[3] = {};
    // Model 1 listens for its frame; nothing comes, and the read ends instead of hanging.
    EXPECT_EQ(dalvex_.ReadScale(&port, 1, gross, tare, net, unit), DALVEX_STATUS_READ_ERROR);
    EXPECT_EQ(dalvex_.DettachScale(&port), 1);
}

TEST_F(DllClient, OneAndAHalfStopBitsAreAcceptedAndPortsOpenOnce) {
    const int continuous = EnvironmentNumber("DALVEX_COM_SILENT");
    HANDLE port = nullptr;
    EXPECT_EQ(dalvex_.AttachScale(&port, continuous, 9600, 8, ONE5STOPBITS, NOPARITY), 0);
    EXPECT_EQ(dalvex_.DettachScale(&port), 1);
    // A port that does not exist.
    EXPECT_EQ(dalvex_.AttachScale(&port, 250, 9600, 8, ONESTOPBIT, NOPARITY),
              DALVEX_ATTACH_NO_PORT);
    EXPECT_EQ(port, INVALID_HANDLE_VALUE);
    // The calling thread's record says which port and why, as on Linux.
    char text[256] = {};
    EXPECT_EQ(dalvex_.ObtemUltimoErro(text, sizeof text), DALVEX_ERROR_PORT_NOT_FOUND);
    EXPECT_NE(std::string(text).find("COM250"), std::string::npos) << text;
    EXPECT_EQ(dalvex_.AttachScale(&port, 0, 9600, 8, ONESTOPBIT, NOPARITY),
              DALVEX_ATTACH_INVALID_PORT);
    EXPECT_EQ(dalvex_.ObtemUltimoErro(text, sizeof text), DALVEX_ERROR_PORT_INVALID);
}

TEST_F(DllClient, AVanishedPortPutsTheSlotIntoReconnecting) {
    ASSERT_TRUE(
        dalvex_.SalvaParametrosBalanca(4, 1, EnvironmentNumber("DALVEX_COM_VANISHING"), 9600));
    ASSERT_TRUE(dalvex_.InicializaLeitura(4)) << dalvex_.Error();
    EXPECT_DOUBLE_EQ(FirstValue(4, DALVEX_FIELD_GROSS), 12.5);
    const char* control = std::getenv("DALVEX_VANISH_CONTROL");
    ASSERT_NE(control, nullptr);
    std::ofstream{control} << "now\n";
    EXPECT_TRUE(WaitForReading(4, [](const DalvexReading& reading) {
        return reading.linkState == DALVEX_LINK_RECONNECTING;
    })) << dalvex_.Error();
    EXPECT_TRUE(dalvex_.FinalizaLeitura(4));
}

TEST_F(DllClient, ReadsOverTcpAndRestartsAtOnce) {
    const int port = EnvironmentNumber("DALVEX_TCP_CONTINUOUS");
    ASSERT_TRUE(dalvex_.SalvaParametrosBalancaEthernet(5, 1, 0, 9600, 1, kLoopback, port));
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(dalvex_.InicializaLeitura(5)) << start << " " << dalvex_.Error();
        EXPECT_DOUBLE_EQ(FirstValue(5, DALVEX_FIELD_GROSS), 12.5);
        EXPECT_TRUE(dalvex_.FinalizaLeitura(5));
    }
}

TEST_F(DllClient, ARefusedConnectionFailsTheStartWithItsWinsockError) {
    const int port = EnvironmentNumber("DALVEX_TCP_REFUSED");
    ASSERT_TRUE(dalvex_.SalvaParametrosBalancaEthernet(6, 1, 0, 9600, 1, kLoopback, port));
    EXPECT_FALSE(dalvex_.InicializaLeitura(6));
    EXPECT_NE(dalvex_.Error().find("10061"), std::string::npos) << dalvex_.Error();
}

TEST_F(DllClient, TextsLeaveTheDllInCodePage1252) {
    char name[64] = {};
    dalvex_.ObtemNomeBalanca(22, name);
    EXPECT_STREQ(name,
                 "L\xED"
                 "der - LD2052");
    EXPECT_FALSE(dalvex_.InicializaLeitura(9));
    EXPECT_EQ(dalvex_.Error(),
              "O n\xFAmero da balan\xE7"
              "a deve estar entre 0 e 7.");
}

// FreeLibrary right after a TCP slot's stop returns (the reader, still ending, keeps the DLL
// loaded until it has), and the DLL loads and reads again afterwards.
TEST(DllUnload, FreeLibraryAfterAStopReturns) {
    const int port = EnvironmentNumber("DALVEX_TCP_CONTINUOUS");
    for (int round = 0; round < 2; ++round) {
        Dalvex dalvex;
        ASSERT_TRUE(dalvex.Load());
        ASSERT_TRUE(dalvex.SalvaParametrosBalancaEthernet(7, 1, 0, 9600, 1, kLoopback, port));
        ASSERT_TRUE(dalvex.InicializaLeitura(7)) << dalvex.Error();
        EXPECT_GT(dalvex.ObtemInformacao(7, DALVEX_FIELD_STATUS), 0);
        EXPECT_TRUE(dalvex.FinalizaLeitura(7));
        auto freed = std::async(std::launch::async, [&] { return FreeLibrary(dalvex.module); });
        ASSERT_EQ(freed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "FreeLibrary hangs";
        EXPECT_TRUE(freed.get());
    }
}

}  // namespace
