// A test program of one case that writes the registry, for fresh_case_test:
// each run shows whether its case ran and which registry file it used.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(FreshCaseProbe, WritesTheRegistry)
{
    std::printf("registry: %s\n", platform::registryPath().c_str());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnex\\FreshCaseProbe", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
}
