/*
 * Implements the helpers shared by the test programs. startFolder reads the working folder once
 * and caches it, and a load-time initializer calls it before any case changes folder, so later
 * calls still return the start folder. TempDir instead uses whatever folder is current when it is
 * built, which during a case is that case's own folder.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vxtest {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir()
{
    // Shared by every TempDir in the process; when a name such as tmp-0 already exists,
    // create_directory returns false and the loop tries tmp-1.
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::current_path();
    for (;;) {
        auto candidate = base / ("tmp-" + std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives no bytes, so the result is empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::filesystem::path& startFolder()
{
    static const std::filesystem::path folder = [] {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        // When the working folder cannot be read, the cached path stays empty for good.
        return error ? std::filesystem::path() : current;
    }();
    return folder;
}

namespace {
// Taken as the program loads, before any case moves to a folder of its own.
[[maybe_unused]] const bool g_startFolderTaken = (startFolder(), true);
}  // namespace

std::string programDirectory()
{
    if (const char* dir = std::getenv("VX_TEST_PROGRAM_DIR"))
        return dir;
    // Without the variable, the folder of the running executable, resolved through the process's
    // own link.
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

void noteExcused(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    const char* notes = std::getenv("VX_PHASE_NOTES");
    if (notes == nullptr || *notes == '\0')
        return;
    std::string line = "excused: ";
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
        line += std::string(test->test_suite_name()) + "." + test->name() + ": ";
    line += text;
    // Newlines in the text become spaces, so each note is one line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    // One write of a short line in append mode: the notes of test programs
    // that run at once never interleave within a line.
    const int fd = ::open(notes, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace vxtest
