// A test program for fresh_case_test, linked with the SDK (whose default
// logger makes "scanningsdk.log" in the folder the program starts in): one
// case writes the registry (each run shows whether its case ran and which
// registry file it used), one writes a file by a relative name, as many
// tests do, and names the folders of the run, one logs through the SDK, and
// fails when VX_FRESH_CASE_PROBE_FAILS is set.
#include "base/CScanningSDK.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(FreshCaseProbe, WritesTheRegistry)
{
    std::printf("registry: %s\n", platform::registryPath().c_str());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnex\\FreshCaseProbe", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}

TEST(FreshCaseProbe, WritesAFileInItsWorkingFolder)
{
    for (const char* name : {"VX_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        std::printf("%s: %s\n", name, value != nullptr ? value : "");
    }
    // A file an earlier case or run left would be found here.
    ASSERT_FALSE(std::filesystem::exists("probe-file"));
    ASSERT_TRUE(std::ofstream("probe-file") << "written");
}

TEST(FreshCaseProbe, LogsThroughTheSdk)
{
    CScanningSDK::setLogLevel(1);
    EXPECT_TRUE(CScanningSDK::getLogger()->log("FreshCaseProbe", 0x1));
    EXPECT_EQ(std::getenv("VX_FRESH_CASE_PROBE_FAILS"), nullptr) << "asked to fail";
}
