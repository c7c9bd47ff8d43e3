// A runtime directory the platform refuses hides every virtual device, and
// a refused share-lock file hides its HID scanner: the search says so in
// the SDK log at the error bit and in its last-error text, naming the
// folder or file and why, instead of a plain success.
#include "ApiFixture.h"
#include "../SdkLogCapture.h"

#include "platform/hid.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace facade_runtime_refused_test {

using namespace vxtest;

namespace {

class RuntimeRefusedTest : public ApiTest {
protected:
    // One search for these kinds with the SDK log captured (its lines stay
    // readable afterwards); `found` owns what it finds.
    static int searchOnce(std::vector<int> kinds, DeviceList& found, std::string* lastError)
    {
        SdkLogCapture log(CLogger::kDefaultMask);
        CDiscovery discovery;
        discovery.initialize();
        const int result = discovery.enumerate(searchTemplate(std::move(kinds)), &found.devices, 30000);
        *lastError = lastErrorOf(discovery);
        return result;
    }
};

TEST_F(RuntimeRefusedTest, TheSearchNamesTheRefusedFolderInTheLogAndTheLastError)
{
    plugSerial("rs232", "refused-dir");
    const std::string ours = std::getenv("VX_RUNTIME_DIR");
    const std::string base = std::filesystem::absolute("refused-runtime").string();
    std::filesystem::remove_all(base);  // left by an earlier run in this folder
    std::filesystem::create_directories(base + "/private");
    ::chmod((base + "/private").c_str(), 0700);
    std::filesystem::create_directory(base + "/open");
    ::chmod((base + "/open").c_str(), 0755);
    std::filesystem::create_symlink(base + "/private", base + "/link");
    std::ofstream(base + "/file") << "x";
    struct Case {
        const char* folder;
        const char* why;
    };
    const Case cases[] = {
        {"/link", "is a symbolic link"},
        {"/open", "is open to group or others (mode 0755)"},
        {"/file", "is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = base + c.folder;
        const std::string line = "runtime directory " + folder + " refused: it " + c.why;
        ::setenv("VX_RUNTIME_DIR", folder.c_str(), 1);
        DeviceList found;
        std::string text;
        const int result = searchOnce({0}, found, &text);
        ::setenv("VX_RUNTIME_DIR", ours.c_str(), 1);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(found.devices.empty());
        EXPECT_EQ(text, line);
        EXPECT_EQ(SdkLogCapture::linesWith(line),
                  (std::vector<std::string>{"CScanningSDK::checkRuntimeDirectory, " + line}));
    }
    // Back in its own folder the search finds the scanner and says nothing
    // of a refusal.
    DeviceList found;
    std::string text;
    EXPECT_EQ(searchOnce({0}, found, &text), 0);
    EXPECT_EQ(found.devices.size(), 1u);
    EXPECT_EQ(text, "enumerate successful!");
    EXPECT_EQ(SdkLogCapture::count("refused"), 0u);
}

// A link planted at a HID scanner's share-lock file is not followed: the
// scanner cannot be opened, and the search names the file and the reason.
TEST_F(RuntimeRefusedTest, TheSearchNamesARefusedHidShareLockInTheLogAndTheLastError)
{
    plugHid(hidScannerModel("hid-pos", "HIDSCANNER", "SN-lock-link"), "lock-link");
    std::string path;
    {
        CDiscovery lister;
        for (const HidDeviceInfo& info : lister.listUsbHidPorts())
            if (info.serialNumber == L"SN-lock-link")
                path = info.path;
    }
    ASSERT_FALSE(path.empty());
    const std::string lockFile = platform::hidShareLockFile(path);
    ASSERT_FALSE(lockFile.empty());
    const std::string target = std::filesystem::absolute("lock-target").string();
    std::filesystem::remove(lockFile);
    std::filesystem::create_symlink(target, lockFile);
    const std::string line = "HID share lock " + lockFile + " refused: it is a symbolic link";
    {
        DeviceList found;
        std::string text;
        EXPECT_EQ(searchOnce({2}, found, &text), 0);
        EXPECT_TRUE(found.devices.empty());
        EXPECT_EQ(text, line);
        EXPECT_EQ(SdkLogCapture::linesWith(line),
                  (std::vector<std::string>{"CUsbHidDeviceFactory::createDeviceByUsbHidBarcodeScanner, " + line}));
        EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
    }

    // Without the link the scanner is found, and no refusal is spoken of.
    std::filesystem::remove(lockFile);
    DeviceList found;
    std::string text;
    EXPECT_EQ(searchOnce({2}, found, &text), 0);
    ASSERT_EQ(found.devices.size(), 1u);
    EXPECT_EQ(text, "enumerate successful!");
    EXPECT_EQ(SdkLogCapture::count("refused"), 0u);

    // A link planted before the connection: the failure says why.
    std::filesystem::remove(lockFile);
    std::filesystem::create_symlink(target, lockFile);
    CConnection connection;
    connection.initialize();
    HANDLE handle = nullptr;
    EXPECT_NE(connection.connect(found.devices.front(), &handle, true, false, 10000), 0);
    EXPECT_EQ(lastErrorOf(connection), "Port isn't available. Port = " + path + ". " + line);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
    std::filesystem::remove(lockFile);
    EXPECT_EQ(connection.connect(found.devices.front(), &handle, true, false, 10000), 0) << lastErrorOf(connection);
    connection.disconnect();
}

}  // namespace
}  // namespace facade_runtime_refused_test
