// CSerialPort's lifetime, opening, reading, writing and error reporting, on
// a virtual port served by the simulated scanner.
#include "SerialSimulatorFixture.h"
#include "TestSupport.h"

#include "ports/CSerialPort.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// The parent's environment is copied whole into the spawned child, so the child runs with the same
// settings and differs only by the one variable that names the port.
extern char** environ;

namespace serial_port_test {
namespace {

using vxtest::serialModel;
using vxtest::SimulatedSerialScanner;

// Each int is truncated to unsigned char, so expected traffic can be written as small literals and
// compared directly with the byte vectors the scanner records; an empty list gives an empty
// vector.
std::vector<unsigned char> bytes(std::initializer_list<int> values)
{
    std::vector<unsigned char> out;
    for (int v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

// A default-built port holds no handle. Every I/O call is expected to return 6 and zero its out
// count, and the string read to empty its argument. cancelCommIo and close return 0, and close
// also resets the last error from 6 to 0.
TEST(SerialPortLifetime, OperationsBeforeOpenAnswerNotOpenedWithCountZero)
{
    CSerialPort port;
    unsigned char buffer[8] = {};
    unsigned int count = 77;
    EXPECT_EQ(port.read(buffer, sizeof buffer, &count), 6);
    EXPECT_EQ(count, 0u);
    count = 77;
    EXPECT_EQ(port.write(buffer, sizeof buffer, &count), 6);
    EXPECT_EQ(count, 0u);
    std::string text = "left over";
    EXPECT_EQ(port.read(text), 6);
    EXPECT_EQ(text, "");
    EXPECT_EQ(port.flush(), 6);
    EXPECT_EQ(port.getLastError(), 6);
    EXPECT_FALSE(port.isOpened());
    EXPECT_EQ(port.getHandle(), nullptr);
    EXPECT_EQ(port.cancelCommIo(), 0);
    EXPECT_EQ(port.close(), 0);  // closing a closed port is harmless
    EXPECT_EQ(port.getLastError(), 0);
}

TEST(SerialPortLifetime, OpenTwiceGives1247AndTheFirstHandleKeepsWorking)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    const HANDLE first = port.getHandle();
    // A second open on an open port fails with 1247 without replacing the handle, and the write
    // below shows that the first handle still reaches the device.
    EXPECT_EQ(port.open(scanner.path()), 1247);
    EXPECT_EQ(port.getLastError(), 1247);
    EXPECT_EQ(port.getHandle(), first);

    const auto data = bytes({0x41, 0x42});
    unsigned int count = 0;
    EXPECT_EQ(port.write(data.data(), 2, &count), 0);
    EXPECT_EQ(count, 2u);
    // The scanner receives on its own schedule, so the check polls with waitUntil instead of
    // comparing once.
    EXPECT_TRUE(vxtest::waitUntil([&] { return scanner->received() == data; }));
}

TEST(SerialPortLifetime, SecondPortOnTheSameComPortIsDenied)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    CSerialPort first;
    ASSERT_EQ(first.open(scanner.path()), 0);
    CSerialPort second;
    // While first holds the device, a second object's open returns 5, records it as its last error
    // and leaves that object closed, without disturbing first.
    EXPECT_EQ(second.open(scanner.path()), 5);
    EXPECT_EQ(second.getLastError(), 5);
    EXPECT_FALSE(second.isOpened());
    EXPECT_TRUE(first.isOpened());

    // Lower case opens the same port.
    std::wstring lower = scanner.path();
    // Only the case of the path changes, so the denial that follows shows that both spellings
    // reach the one device.
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    EXPECT_EQ(second.open(lower), 5);

    first.close();
    // Once first is closed, the same object that was refused opens the lowered path, so a failed
    // open leaves a port reusable.
    EXPECT_EQ(second.open(lower), 0);
}

// The child half: opens the port named in the environment and exits with
// the result of open.
TEST(SerialPortChild, Open)
{
    // Only SecondProcessIsDenied sets this variable; in an ordinary run the test skips itself.
    const char* path = std::getenv("VX_SERIAL_CHILD_PATH");
    if (path == nullptr)
        GTEST_SKIP() << "runs only as the child of SecondProcessIsDenied";
    CSerialPort port;
    const std::string narrow(path);
    // _Exit ends the process at once with open's result as the exit status, skipping gtest
    // teardown and destructors, so the parent reads the result unchanged. The narrow string is
    // widened one byte per character.
    std::_Exit(port.open(std::wstring(narrow.begin(), narrow.end())));
}

TEST(SerialPortLifetime, SecondProcessIsDenied)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);

    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back("VX_SERIAL_CHILD_PATH=\\\\.\\" + scanner.comName());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn needs the envp array ended by a null pointer, and the strings in env must
    // outlive the spawn because envp points into them.
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=SerialPortChild.Open";
    char* argv[] = {const_cast<char*>(program.c_str()), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The child must have exited normally with status 5, the denied result, while this process
    // still holds the port open.
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_TRUE(port.isOpened());
}

TEST(SerialPortLifetime, OpenWorksWithoutADefaultConfiguration)
{
    auto model = serialModel("rs232");
    model.defaultConfig = false;
    SimulatedSerialScanner scanner(model);
    CSerialPort port;
    EXPECT_EQ(port.open(scanner.path()), 0);
    EXPECT_TRUE(port.isOpened());
}

TEST(SerialPortLifetime, AnAdoptedHandleSurvivesCloseAndDestruction)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    const std::wstring path = scanner.path();
    // The handle is opened outside CSerialPort with share mode 0, so the test owns it and can hand
    // it to open(HANDLE).
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        CSerialPort port;
        // With an adopted handle, close only detaches it: the port reports closed and the same
        // handle can be adopted again. Destroying the port at the end of the block leaves the
        // handle open, as the later WriteFile and received 'z' show, and the test closes it
        // itself.
        EXPECT_EQ(port.open(handle), 0);
        EXPECT_EQ(port.getHandle(), handle);
        EXPECT_EQ(port.close(), 0);
        EXPECT_FALSE(port.isOpened());
        EXPECT_EQ(port.open(handle), 0);
    }  // destroyed while holding the adopted handle
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, "z", 1, &written, nullptr));
    EXPECT_TRUE(vxtest::waitUntil([&] { return scanner->received() == bytes({'z'}); }));
    EXPECT_TRUE(CloseHandle(handle));
}

TEST(SerialPortLifetime, DestroyingAPortBuiltNotToCloseLeavesItsHandleOpen)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    HANDLE handle = nullptr;
    {
        // Built with 0, the port leaves its handle open on destruction, so the write after the
        // block succeeds and the test must close the handle.
        CSerialPort port(0);
        ASSERT_EQ(port.open(scanner.path()), 0);
        handle = port.getHandle();
    }
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, "k", 1, &written, nullptr));
    EXPECT_TRUE(CloseHandle(handle));

    {
        CSerialPort port;  // closes on destruction
        ASSERT_EQ(port.open(scanner.path()), 0);
        handle = port.getHandle();
    }
    // A default-built port closed its handle on destruction, so the stale value now fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(WriteFile(handle, "k", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SerialPortIo, StringReadKeepsTheTextBetweenLeadingZerosAndTheNextZero)
{
    SimulatedSerialScanner scanner(serialModel("usb-serial"));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    // Two leading zeros, "AB", a zero, then 'C'. The read skips the leading zeros and stops at the
    // next zero, giving "AB". The empty second read shows that the first one drained all six
    // bytes, the trailing 'C' included.
    scanner->send(bytes({0x00, 0x00, 0x41, 0x42, 0x00, 0x43}));
    // The six bytes may come in pieces; the first read that has the text
    // has all that matters.
    COMSTAT stat{};
    DWORD errors = 0;
    // cbInQue from ClearCommError counts the bytes waiting in the driver; waiting for all six
    // keeps the read from seeing a partial burst.
    ASSERT_TRUE(vxtest::waitUntil([&] { return ClearCommError(port.getHandle(), &errors, &stat) && stat.cbInQue == 6; }));
    std::string text = "x";
    EXPECT_EQ(port.read(text), 0);
    EXPECT_EQ(text, "AB");

    // Nothing waiting: success, empty.
    EXPECT_EQ(port.read(text), 0);
    EXPECT_EQ(text, "");
}

TEST(SerialPortIo, WriteOfNothingMakesNoCall)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    unsigned int count = 5;
    // A zero-length write succeeds without touching the device and zeroes count; a null buffer and
    // a null count are both accepted then.
    EXPECT_EQ(port.write(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port.write(nullptr, 0, nullptr), 0);
    unsigned char buffer[4];
    // A negative length is refused with ERROR_INVALID_PARAMETER for read and write alike, and
    // count is left at zero.
    EXPECT_EQ(port.read(buffer, -1, &count), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(port.write(buffer, -1, &count), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(count, 0u);
}

TEST(SerialPortIo, AWriteTheDriverTakesInPiecesResumesAtTheFirstUnwrittenByte)
{
    // The device takes bytes no faster than 115200 baud, so a buffer larger
    // than the pty holds goes out over several passes, each bounded by the
    // write time-out.
    SimulatedSerialScanner scanner(serialModel("rs232-115200", true));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    // Setting code 2 means 8 data bits, no parity and one stop bit, as the settings test's table
    // lists.
    ASSERT_EQ(port.setup(115200, 2u), 0);
    COMMTIMEOUTS timeouts{};
    ASSERT_EQ(port.getTimeout(&timeouts), 0);
    // Only the write constant changes, to 20 ms; the other fields come back from getTimeout
    // unchanged.
    timeouts.WriteTotalTimeoutConstant = 20;
    ASSERT_EQ(port.setTimeout(timeouts), 0);

    std::vector<unsigned char> data(64 * 1024);
    // Bytes cycle through 0 to 250, so the pattern does not repeat on any power-of-two boundary,
    // and a piece sent twice or skipped at a chunk edge breaks the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i % 251);
    unsigned int count = 0;
    EXPECT_EQ(port.write(data.data(), static_cast<int>(data.size()), &count), 0);
    // Twelve passes do not carry 64 KiB at that rate: a partial count, and
    // success all the same.
    ASSERT_GT(count, 0u);
    ASSERT_LT(count, data.size());
    // The device must hold exactly the first count bytes, with no gap or repeat; this is how
    // resuming at the first unwritten byte is checked.
    const std::vector<unsigned char> expected(data.begin(), data.begin() + count);
    std::vector<unsigned char> received;
    EXPECT_TRUE(vxtest::waitUntil([&] {
        received = scanner->received();
        return received.size() >= count;
    }));
    EXPECT_TRUE(received == expected) << "the device got " << received.size() << " bytes, the count says " << count;
}

TEST(SerialPortIo, AGoneDeviceAnswers1167)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    // After unplugging, read and write fail with 1167 and a zero count, and the modem lines read
    // as off. The port still counts as opened, and close succeeds.
    scanner->unplug();
    unsigned char buffer[4];
    unsigned int count = 9;
    EXPECT_EQ(port.read(buffer, 4, &count), 1167);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(port.write(buffer, 4, &count), 1167);
    EXPECT_FALSE(port.isSignalOn(0xF0));
    EXPECT_EQ(port.getLastError(), 1167);
    EXPECT_TRUE(port.isOpened());
    EXPECT_EQ(port.close(), 0);
}

TEST(SerialPortIo, EachThreadGetsItsOwnResult)
{
    // The disconnect monitor polls the lines while other threads read and
    // write: a failure on one thread must not turn up as another's result.
    SimulatedSerialScanner scanner(serialModel("rs232"));
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> foreignResults{0};
    // This thread fails on every call, so any other result would mean it picked up another
    // thread's outcome.
    std::thread failing([&] {
        while (!stop.load()) {
            // Rate 0 cannot be set: 87 every time.
            if (port.setup(0, 8, 0, 0) != ERROR_INVALID_PARAMETER)
                foreignResults.fetch_add(1);
        }
    });
    std::thread reading([&] {
        unsigned char buffer[16];
        unsigned int count = 0;
        while (!stop.load()) {
            // On an idle attached device each read succeeds and each signal test is true, so any
            // failure here came from the failing thread.
            if (port.read(buffer, sizeof buffer, &count) != 0)
                foreignResults.fetch_add(1);
            if (!port.isSignalOn(0xF0))
                foreignResults.fetch_add(1);
        }
    });
    // A non-positive rate here would be a result leaked from another thread.
    for (int i = 0; i < 2000; ++i) {
        if (port.getBaudrate() <= 0)
            foreignResults.fetch_add(1);
    }
    stop.store(true);
    failing.join();
    reading.join();
    EXPECT_EQ(foreignResults.load(), 0);
}

}  // namespace
}  // namespace serial_port_test
