// Debugger output: discarded, to standard error, or to a sink.

#include "DebugCapture.h"

#include "platform/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace debug_test {
namespace {

using Capture = vxtest::DebugCapture;

class DebugOutput : public ::testing::Test {
protected:
    // The variable is cleared before and after each test, so each test starts in the discarding
    // default and no setting carries into the next test.
    void SetUp() override { unsetenv("VX_DEBUG_OUTPUT"); }
    void TearDown() override { unsetenv("VX_DEBUG_OUTPUT"); }
};

TEST_F(DebugOutput, IsDiscardedByDefault)
{
    testing::internal::CaptureStderr();
    OutputDebugStringA("nobody hears this\n");
    OutputDebugStringW(L"nor this\n");
    // With no sink and the variable unset, neither the narrow nor the wide call writes anything.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugOutput, GoesToStandardErrorOnRequest)
{
    setenv("VX_DEBUG_OUTPUT", "stderr", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("narrow line\n");
    OutputDebugStringW(L"wide line\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "narrow line\nwide line\n");

    // The variable is read again by later calls: only the value "stderr" sends output there, and
    // any other value discards it again.
    setenv("VX_DEBUG_OUTPUT", "something else", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("not this\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugOutput, ASinkReceivesEachTextWhole)
{
    Capture capture;
    OutputDebugStringA("first\r\n");
    OutputDebugStringW(L"caf\u00e9 \u20ac");  // by value: 0xE9 stays, U+20AC has no byte
    OutputDebugStringA("");
    OutputDebugStringA(nullptr);
    // The empty narrow text reaches the sink as one empty text, while the null pointer reaches it
    // not at all. The wide text is converted one character at a time, and the character above 0xFF
    // becomes '?'.
    const std::vector<std::string> expected{"first\r\n", "caf\xe9 ?", ""};
    EXPECT_EQ(capture.texts(), expected);
}

TEST_F(DebugOutput, SettingASinkAnswersThePreviousOne)
{
    int firstCalls = 0;
    // The first setting answers an empty sink, which converts to false.
    EXPECT_FALSE(platform::setDebugOutputSink([&](const std::string&) { ++firstCalls; }));
    const platform::DebugOutputSink previous = platform::setDebugOutputSink([](const std::string&) {});
    ASSERT_TRUE(previous);
    previous("x");
    EXPECT_EQ(firstCalls, 1) << "the sink answered is the first one";
    // Removing the sink with an empty one answers the sink just replaced. After that, with the
    // variable unset, the text goes nowhere, so the first sink's count stays at 1.
    EXPECT_TRUE(platform::setDebugOutputSink({}));
    OutputDebugStringA("after removal");
    EXPECT_EQ(firstCalls, 1);
}

// 8 threads each send 200 distinct texts, 1600 in all. Both lists are sorted because the threads
// interleave in no fixed order. Equality then shows that no text was split, merged, lost or
// doubled.
TEST_F(DebugOutput, TextsOfManyThreadsArriveWhole)
{
    Capture capture;
    std::vector<std::string> expected;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 200; ++i)
            expected.push_back("thread " + std::to_string(t) + " text " + std::to_string(i) + "\n");
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                OutputDebugStringA(("thread " + std::to_string(t) + " text " + std::to_string(i) + "\n").c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::vector<std::string> texts = capture.texts();
    std::sort(texts.begin(), texts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
}

// The sink sends a text of its own from inside its call. It records "outer" before sending, so the
// expected order is outer then inner, and the nested call must reach the same sink without
// blocking.
TEST_F(DebugOutput, ASinkMayWriteDebugOutputItself)
{
    std::vector<std::string> texts;
    platform::setDebugOutputSink([&](const std::string& text) {
        texts.push_back(text);
        if (text == "outer")
            OutputDebugStringA("inner");
    });
    OutputDebugStringA("outer");
    platform::setDebugOutputSink({});
    EXPECT_EQ(texts, (std::vector<std::string>{"outer", "inner"}));
}

}  // namespace
}  // namespace debug_test
