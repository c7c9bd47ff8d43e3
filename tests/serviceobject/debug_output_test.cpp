// The debug output: every sink's line forms byte for byte under a test
// clock, the sink chosen from the configured words, the stamped log names,
// and whole lines from many threads.
#include "TestSupport.h"

#include "debug/DebugLog.h"
#include "debug/DebugOutputChoice.h"
#include "debug/DebugStd.h"
#include "debug/DebugStd_TID.h"

#include "platform/debug.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace debug_output_test {
namespace {

// Local 12/09/26 09:05:12, UTC 7:05:12.045.
void testLocal(SYSTEMTIME* time) { *time = {2026, 12, 3, 9, 9, 5, 12, 45}; }
// The UTC source differs from the local one only in the hour, 7 instead of 9, so any line that
// shows 7 proves its sink read UTC time and not local time.
void testUtc(SYSTEMTIME* time) { *time = {2026, 12, 3, 9, 7, 5, 12, 45}; }

// Each test gets fixed local and UTC clocks, and every line sent to the debugger output is
// collected in m_output; the destructor puts the real clocks and sink back.
class DebugOutputTest : public ::testing::Test {
protected:
    DebugOutputTest()
    {
        platform::setLocalTimeSourceForTesting(&testLocal);
        platform::setSystemTimeSourceForTesting(&testUtc);
        // Sinks may call this from several threads at once, so each push is guarded by m_mutex;
        // the lambda captures this, which is why the destructor clears the sink before the members
        // go away.
        platform::setDebugOutputSink([this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_output.push_back(text);
        });
    }
    ~DebugOutputTest() override
    {
        platform::setDebugOutputSink({});
        platform::setLocalTimeSourceForTesting(nullptr);
        platform::setSystemTimeSourceForTesting(nullptr);
    }
    // Hands back everything collected so far and leaves m_output empty, so each check sees only
    // the lines written since the previous call.
    std::vector<std::string> takeOutput()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_output, {});
    }

    // Runs the six writing operations on `sink`.
    static void writeAll(ZRIDbgBase& sink)
    {
        sink.Log("hello");
        sink.LogText("Tag.Op(): ", "text");
        sink.LogText2("Tag.Op(): ", "text", "more");
        sink.LogNumber("Tag.Op(): ", 42);
        sink.LogTextNumber("Tag.Op(): ", "count", -5);
        sink.LogError("Tag.Op(): ", ERROR_FILE_NOT_FOUND);
        // No expectation has a seventh line, so LogReserved writes nothing on any of the sinks.
        sink.LogReserved("ignored");
    }

    std::mutex m_mutex;
    std::vector<std::string> m_output;
};

// Asks the system for the message text of `code` in the neutral default language (1024); the
// buffer starts zeroed, so a failed lookup yields "". Building expectations from this keeps the
// tests independent of the message wording.
std::string systemText(DWORD code)
{
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 1024, text,
                   sizeof text, nullptr);
    return text;
}

TEST_F(DebugOutputTest, DebuggerSinkLines)
{
    DebugStd sink;
    EXPECT_EQ(sink.GetType(), 1);
    writeAll(sink);
    const std::string stamp = "12/09/26 09:05:12";
    // The debugger sink writes the local stamp, ", ", the text, then " \r\n". LogText adds a space
    // after the prefix, so "Tag.Op(): " becomes "Tag.Op():  text". Log gives "hello " with no
    // comma.
    EXPECT_EQ(takeOutput(), (std::vector<std::string>{
                                stamp + ", hello \r\n",
                                stamp + ", Tag.Op():  text \r\n",
                                stamp + ", Tag.Op():  text, more \r\n",
                                stamp + ", Tag.Op():  42 \r\n",
                                stamp + ", Tag.Op():  count, -5 \r\n",
                                stamp + ", Tag.Op():  failed with error 2: " + systemText(2) + " \r\n",
                            }));
}

TEST_F(DebugOutputTest, ThreadSinkLinesCarryTheThreadAndTheUtcTime)
{
    DebugStd_TID sink;
    EXPECT_EQ(sink.GetType(), 2);
    writeAll(sink);
    // The thread sink writes the thread id and the UTC time with unpadded fields, so 7:05:12.045
    // becomes "7:5:12:45".
    const std::string head = "TID:" + std::to_string(GetCurrentThreadId()) + ", 7:5:12:45, ";
    // Unlike the debugger sink, Log here ends in ", ". LogText2 and LogTextNumber join their parts
    // with one space and add no trailing space.
    EXPECT_EQ(takeOutput(), (std::vector<std::string>{
                                head + "hello, \r\n",
                                head + "Tag.Op():  text \r\n",
                                head + "Tag.Op():  text more\r\n",
                                head + "Tag.Op():  42 \r\n",
                                head + "Tag.Op():  count -5\r\n",
                                head + "Tag.Op():  failed with error 2: " + systemText(2) + " \r\n",
                            }));
}

TEST_F(DebugOutputTest, FileSinkAppendsStampedLinesToTheStampedName)
{
    vxtest::TempDir dir;
    const std::string configured = dir.file("so.log");
    {
        DebugLog sink(configured.c_str());
        EXPECT_EQ(sink.GetType(), 3);
        ASSERT_TRUE(sink.IsOpen());
        // The stamp "12/09/26 09:05:12" becomes "D12_09_26T09_05_12": "/" and ":" turn into "_",
        // the space into "T". It is placed before ".log".
        EXPECT_EQ(sink.FileName(), dir.file("soD12_09_26T09_05_12.log"));
        writeAll(sink);
    }
    const std::string stamp = "12/09/26 09:05:12";
    EXPECT_EQ(vxtest::readFile(dir.file("soD12_09_26T09_05_12.log")),
              stamp + ", hello, \r\n" + stamp + ", Tag.Op():  text \r\n" + stamp + ", Tag.Op():  text, more \r\n" +
                  stamp + ", Tag.Op():  42 \r\n" + stamp + ", Tag.Op():  count, -5 \r\n" + stamp +
                  ", Tag.Op():  failed with error 2: " + systemText(2) + " \r\n");
    // The file sink sends nothing to the debugger output.
    EXPECT_TRUE(takeOutput().empty());

    // A second sink of the same second appends to the same file.
    {
        // This sink is made in the same test second, so it computes the same stamped name and
        // appends to the file, leaving the earlier lines in place.
        DebugLog again(configured.c_str());
        again.Log("again");
    }
    EXPECT_NE(vxtest::readFile(dir.file("soD12_09_26T09_05_12.log")).find(stamp + ", again, \r\n"),
              std::string::npos);
}

TEST_F(DebugOutputTest, SilentSinkWritesNothing)
{
    ZRIDbgBase sink;
    EXPECT_EQ(sink.GetType(), 0);
    writeAll(sink);
    EXPECT_TRUE(takeOutput().empty());
}

TEST(DebugLogName, StampGoesBeforeTheExtensionOfTheFileItself)
{
    const std::string stamp = "12/09/26 09:05:12";
    const struct {
        const char* configured;
        const char* stamped;
    } cases[] = {
        {"C:\\so.log", "C:\\soD12_09_26T09_05_12.log"},
        {"so.log", "soD12_09_26T09_05_12.log"},
        {"logs.d/so.log", "logs.d/soD12_09_26T09_05_12.log"},
        {"/var/a.b/c.d/trace", "/var/a.b/c.d/traceD12_09_26T09_05_12"},
        {"noextension", "noextensionD12_09_26T09_05_12"},
        {"two.dots.log", "twoD12_09_26T09_05_12.dots.log"},
        {"", "D12_09_26T09_05_12"},
    };
    // The stamp goes before the first dot of the last path part: dots in folder names are passed
    // over, a name with no dot gets the stamp at its end, and an empty name becomes the stamp
    // alone.
    for (const auto& c : cases)
        EXPECT_EQ(DebugLog::StampedName(c.configured, stamp), c.stamped) << c.configured;
}

TEST_F(DebugOutputTest, FileInAFolderWithADotOpensAndOverlongNamesOpenNothing)
{
    vxtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "logs.d");
    DebugLog dotted(dir.file("logs.d/so.log").c_str());
    EXPECT_TRUE(dotted.IsOpen());
    dotted.Log("x");
    EXPECT_EQ(vxtest::readFile(dir.file("logs.d/soD12_09_26T09_05_12.log")), "12/09/26 09:05:12, x, \r\n");

    // The stamp adds 18 characters: a name of 1006 fits, one of 1007 not.
    const std::string base = dir.file("");
    // Padding the path to 1006 characters and adding the 18-character stamp gives 1024, which the
    // next line checks is exactly kMaxName.
    const std::string fits = base + std::string(1006 - base.size(), 'a');
    const std::string over = base + std::string(1007 - base.size(), 'a');
    EXPECT_EQ(DebugLog::StampedName(fits, "12/09/26 09:05:12").size(), DebugLog::kMaxName);
    // At 1007 characters the stamped name would be 1025, over kMaxName, so the sink opens no file
    // and keeps no name.
    DebugLog refused(over.c_str());
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_TRUE(refused.FileName().empty());
    refused.Log("nothing");  // harmless
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(over + "D12_09_26T09_05_12", error));

    // A path whose folder does not exist leaves the sink closed, and logging through it still does
    // nothing.
    DebugLog missingFolder(dir.file("no/such/folder/so.log").c_str());
    EXPECT_FALSE(missingFolder.IsOpen());
    missingFolder.LogText("t", "nothing");
}

TEST_F(DebugOutputTest, SinkChosenByTheConfiguredWords)
{
    vxtest::TempDir dir;
    const std::string file = dir.file("chosen.log");
    const struct {
        const char* type;
        std::string file;
        int sink;
    } cases[] = {
        {"DEFAULT", "", 1},       {"default", "", 1},      {"THREAD ID", "", 2}, {"thread id", "", 2},
        {"Thread Id", "", 2},     {"THREAD", "", 0},       {"THREAD ID ", "", 0}, {"LOG FILE", file, 3},
        {"log file", file, 3},    {"LOG FILE", "", 0},     {"", "", 0},          {"NONE", file, 0},
    };
    for (const auto& c : cases) {
        // The created sink is owned by the caller, so it is wrapped to be freed each time round
        // the loop.
        std::unique_ptr<ZRIDbgBase> sink(CreateDebugOutput(c.type, c.file));
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sink->GetType(), c.sink) << "'" << c.type << "' '" << c.file << "'";
    }
}

// 8 threads write through one file sink at once: every line arrives whole.
TEST_F(DebugOutputTest, LinesOfManyThreadsNeverInterleave)
{
    vxtest::TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    {
        DebugLog sink(dir.file("threads.log").c_str());
        ASSERT_TRUE(sink.IsOpen());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&sink, t] {
                // Each thread writes its own letter at its own length, 40 + 7t. A line torn by
                // another thread's write would break either the regex or the length check below.
                const std::string text(40 + t * 7, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i)
                    sink.LogText2("Tag(): ", std::to_string(t).c_str(), text.c_str());
            });
        for (auto& thread : threads)
            thread.join();
    }
    std::istringstream in(vxtest::readFile(dir.file("threadsD12_09_26T09_05_12.log")));
    // getline strips the "\n" but keeps the "\r", so the pattern ends in "\r" and must cover the
    // whole line.
    const std::regex line(R"(12/09/26 09:05:12, Tag\(\):  ([0-7]), ([a-h]+) \r)");
    int count = 0;
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        const int t = std::stoi(match[1]);
        EXPECT_EQ(match[2].str(), std::string(40 + t * 7, static_cast<char>('a' + t)));
        ++count;
    }
    // 8 threads × 250 lines = 2000 lines, so no line was lost or merged with another.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(FormatSystemError, FillsTheCallersBufferOnly)
{
    const std::string whole = FormatSystemError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(whole, "failed with error 5: " + systemText(5));
    char small[12];
    std::memset(small, 'x', sizeof small);
    // A size of 10 counts the NUL: nine characters, "failed wi", plus the terminator. Bytes 10 and
    // 11 keep their 'x'.
    FormatSystemError(ERROR_ACCESS_DENIED, small, 10);
    EXPECT_STREQ(small, "failed wi");
    EXPECT_EQ(small[10], 'x');  // nothing past the size given
    // The code is printed as a signed 32-bit number, and with no system text nothing follows ": ".
    EXPECT_EQ(FormatSystemError(0xDEADBEEF), "failed with error -559038737: ");
    // With a null buffer the call writes nothing and returns.
    FormatSystemError(5, nullptr, 10);  // nothing to fill
}

}  // namespace
}  // namespace debug_output_test
