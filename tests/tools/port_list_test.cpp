// The listing of serial devices over a machine of the test's own making (a sysfs and a /dev
// in a temporary directory), and `dalvex-read --list-ports` as a user runs it.
#include "scale_reader/port_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tools/child_process.h"

namespace dalvex::reader {
namespace {

using namespace std::chrono_literals;

// Creates the parent directories one by one and then the path itself: /tmp/a gives mkdir of /tmp,
// then of /tmp/a. Results are ignored because the leading parts usually exist. The path is taken
// as absolute, since the search for slashes skips its start.
void MakeDirs(const std::string& path) {
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

// A failed ASSERT returns from this helper only; the test that called it goes on.
void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Builds a small machine out of directories, links and empty files, and expects ttyS0, then
// ttyUSB0, then a record without a device for the entry that leads nowhere.
TEST(PortList, ShowsEachAdapterWithItsStableNamesAndTheEntriesLeadingToIt) {
    testing::TempWorkDir dir;
    const std::string root = dir.Path();
    const std::string sys = root + "/sys/class/tty";
    const std::string dev = root + "/dev";
    MakeDirs(root + "/sys/bus/usb-serial/drivers/ftdi_sio");
    MakeDirs(root + "/sys/bus/platform/drivers/serial8250");
    // An FTDI adapter, a real UART, a UART slot without a chip, a virtual console.
    MakeDirs(sys + "/ttyUSB0/device");
    Link(root + "/sys/bus/usb-serial/drivers/ftdi_sio", sys + "/ttyUSB0/device/driver");
    MakeDirs(sys + "/ttyS0/device");
    Link(root + "/sys/bus/platform/drivers/serial8250", sys + "/ttyS0/device/driver");
    Write(sys + "/ttyS0/type", "4\n");
    // ttyS1 has type 0 and no driver link, and tty1 below has no device directory; neither may
    // appear in the list.
    MakeDirs(sys + "/ttyS1/device");
    Write(sys + "/ttyS1/type", "0\n");
    MakeDirs(sys + "/tty1");
    MakeDirs(dev + "/serial/by-id");
    for (const char* node : {"ttyUSB0", "ttyS0", "ttyS1", "tty1"}) Write(dev + "/" + node, "");
    const std::string byId = dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2-if00-port0";
    // A relative target counts from the link's own directory, so this one leads to ttyUSB0
    // directly under dev.
    Link("../../ttyUSB0", byId);
    MakeDirs(root + "/work");
    Link(byId, root + "/work/COM1");
    Link("/dev/serial/by-id/usb-gone-if00-port0", root + "/work/COM2");
    // A plain file beside the COMn links, which must not show up as an entry.
    Write(root + "/work/Sclpars0.sys", "");

    const auto devices = ListSerialDevices({dev, root + "/sys", root + "/work"});
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].device, dev + "/ttyS0");
    EXPECT_EQ(devices[0].driver, "serial8250");
    EXPECT_TRUE(devices[0].byId.empty());
    EXPECT_EQ(devices[1].device, dev + "/ttyUSB0");
    EXPECT_EQ(devices[1].driver, "ftdi_sio");
    EXPECT_EQ(devices[1].byId, std::vector<std::string>{byId});
    // COM1 reaches ttyUSB0 through a second link, yet the entry shows the first target as it was
    // written.
    EXPECT_EQ(devices[1].entries, std::vector<std::string>{"COM1 -> " + byId});
    EXPECT_EQ(devices[2].device, "");
    EXPECT_EQ(devices[2].entries,
              std::vector<std::string>{"COM2 -> /dev/serial/by-id/usb-gone-if00-port0"});

    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    PrintSerialDevices(devices, out);
    // The buffer and its size can be relied on only after fclose, and freeing the buffer is then
    // up to the caller.
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_NE(printed.find(dev + "/ttyUSB0  driver ftdi_sio  group "), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("    by-id  " + byId + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    entry  COM1 -> " + byId + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("COM2 -> /dev/serial/by-id/usb-gone-if00-port0 (leads to no serial "
                           "device)\n"),
              std::string::npos)
        << printed;
}

TEST(PortList, TheReaderListsWhatItSeesAndReadsNothing) {
    testing::TempWorkDir dir;
    ASSERT_EQ(symlink("/nonexistent/ttyUSB9", "COM4"), 0);
    // The child inherits the temporary working directory and so finds COM4 there.
    testing::ChildProcess reader({DALVEX_READ_PATH, "--list-ports"});
    const auto code = reader.Wait(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << reader.Errors();
    // Searched for and not compared whole, as the list may hold other devices too.
    EXPECT_NE(reader.Output().find("COM4 -> /nonexistent/ttyUSB9 (leads to no serial device)"),
              std::string::npos)
        << reader.Output();
}

}  // namespace
}  // namespace dalvex::reader
