// The facade called from inside its own data callback, over a simulated
// RS-232 and a simulated HID scanner. The callback runs on the collection's
// processing thread: what would wait for that thread (a mode switch, a
// synchronous command whose reply that thread parses, a flush of the packet
// it is parsing, a shut-down that ends it) is refused at once, also when
// another thread's call holds the collection meanwhile; so is a call that
// would wait for the collection's lock while its holder waits for that
// thread. A command sent without waiting, a pattern or a callback set there
// still work when nobody waits for the thread; the next label still arrives
// and a synchronous command from another thread works.
#include "ApiFixture.h"

#include "../SdkLogCapture.h"

#include "simulator/menu_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace facade_callback_calls_test {

using namespace vxtest;

namespace {

const char kRefusal[] = "refused inside the data callback: it would wait for its own processing thread!";
const char kHolderWaits[] =
    "refused inside the data callback: another call holds the collection and waits for this thread!";
using Clock = std::chrono::steady_clock;

struct Answer {
    std::string call;
    int code;
    std::string lastError;
    Clock::duration took;
};

struct Call {
    std::string name;
    std::function<int(CDataCollection&)> work;
};

// A data callback that, on the label "CALL", makes `calls` on its own
// collection and keeps what each answered, the last-error text after it and
// how long it took. With `hold` set it first waits, inside the callback,
// until release(). Every record goes to the sink as well.
struct CallingCallback {
    CDataCollection* collection = nullptr;
    std::vector<Call> calls;
    RecordSink sink;
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
    bool inside = false;
    bool called = false;
    std::vector<Answer> answers;

    void arm(std::vector<Call> next, bool holding)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls = std::move(next);
        hold = holding;
        inside = false;
        called = false;
        answers.clear();
    }

    static void callback(void* user, CData* record)
    {
        auto* self = static_cast<CallingCallback*>(user);
        auto* barcode = dynamic_cast<CBarcodeData*>(record);
        const bool call = barcode != nullptr && barcode->getLabel() == "CALL";
        RecordSink::callback(&self->sink, record);
        if (call)
            self->callOwnCollection();
    }

    void callOwnCollection()
    {
        std::vector<Call> toMake;
        {
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(30), [this] { return !hold; });
            toMake = calls;
        }
        std::vector<Answer> made;
        for (const Call& call : toMake) {
            const auto start = Clock::now();
            const int code = call.work(*collection);
            const auto took = Clock::now() - start;
            made.push_back({call.name, code, lastErrorOf(*collection), took});
        }
        std::lock_guard<std::mutex> lock(mutex);
        answers = std::move(made);
        called = true;
        cv.notify_all();
    }

    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        cv.notify_all();
    }
    // The calls' answers once the callback has made them. A callback that
    // does not come back leaves its processing thread stuck, and the
    // tear-down would wait for it: the program ends here with the failure.
    std::vector<Answer> waitAnswers()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(40), [this] { return called; })) {
            ADD_FAILURE() << "the callback's calls of its own collection did not return";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        return answers;
    }
};

int syncCommand(CDataCollection& collection, DWORD timeout)
{
    int result = -1;
    std::unique_ptr<CMenuData> reply(collection.sendMenuCmdSync(&result, menuFrame("BEPLVL?!"), timeout));
    if (result == 0 && replyText(reply.get()).find("BEPLVL") == std::string::npos)
        return 100;  // a reply, but not to this command
    return result;
}

const Call kSwitchToRaw{"switchProcessorState", [](CDataCollection& c) { return c.switchProcessorState(0); }};
const Call kSwitchToIdentify{"switchProcessorState", [](CDataCollection& c) { return c.switchProcessorState(1); }};
const Call kSync{"sendMenuCmdSync", [](CDataCollection& c) { return syncCommand(c, 20000); }};
const Call kAsync{"sendMenuCmdAsync", [](CDataCollection& c) { return c.sendMenuCmdAsync(menuFrame("BEPLVL?!")); }};
const Call kGetState{"getCurrentState", [](CDataCollection& c) { return c.getCurrentState(); }};
const Call kSetPattern{"setPattern",
                       [](CDataCollection& c) { return c.setPattern(CDataCollection::getDefaultPattern()); }};
const Call kFlush{"flush", [](CDataCollection& c) { return c.flush(); }};

struct Expected {
    int code;
    std::string lastError;
};

// Each answer has its code and text, and came at once: far below the
// command's 20 s, the flush's 10 s, the shut-down's 3 s and the 10 s a
// switch gives its decode-header exchange. A refusal has its line at the
// error bit.
void expectAnswers(const std::vector<Answer>& answers, const std::vector<Expected>& expected)
{
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(answers[i].call);
        EXPECT_EQ(answers[i].code, expected[i].code);
        EXPECT_EQ(answers[i].lastError, expected[i].lastError);
        EXPECT_LT(answers[i].took, std::chrono::milliseconds(2500));
        if (expected[i].lastError.rfind("refused", 0) == 0) {
            EXPECT_GE(SdkLogCapture::count("CDataCollection::" + answers[i].call + ", " + expected[i].lastError), 1u)
                << "a line at the error bit";
        }
    }
}

class CallbackCallsTest : public ApiTest {
protected:
    // The log is captured while the collection's threads run, and taken
    // back only once they have ended.
    void SetUp() override { m_log.emplace(logbit::error); }
    void TearDown() override
    {
        m_collection.shutDown();
        m_connection.disconnect();
        m_log.reset();
    }

    void connectWithCallingCallback(CDevice* device)
    {
        connectAndCollect(device);
        m_calling.collection = &m_collection;
        ASSERT_EQ(m_collection.setCallback(&m_calling, &CallingCallback::callback), 0) << lastErrorOf(m_collection);
    }

    // Nothing changed: identify mode, labels flow, a synchronous command
    // from this thread is answered.
    void expectCollectionWorks(const std::function<void(const std::string&)>& scan, const std::string& label)
    {
        EXPECT_EQ(m_collection.getCurrentState(), 1);
        scan(label);
        EXPECT_TRUE(waitUntil([&] { return m_calling.sink.has(label); }))
            << ::testing::PrintToString(m_calling.sink.snapshot());
        EXPECT_EQ(syncCommand(m_collection, 20000), 0) << lastErrorOf(m_collection);
    }

    // The callback setting itself again: one more call that takes the lock.
    Call setOwnCallback()
    {
        return {"setCallback",
                [this](CDataCollection& c) { return c.setCallback(&m_calling, &CallingCallback::callback); }};
    }

    void checkCallsFromTheCallback(const std::function<void(const std::string&)>& scan)
    {
        m_calling.arm({kSwitchToRaw, kSwitchToIdentify, kSync, kFlush,
                       {"shutDown", [](CDataCollection& c) { return c.shutDown(); }}, kAsync, kGetState, kSetPattern,
                       setOwnCallback()},
                      false);
        scan("CALL");
        expectAnswers(m_calling.waitAnswers(), {{4, kRefusal},
                                                {4, kRefusal},
                                                {5, kRefusal},
                                                {2, kRefusal},
                                                {4, kRefusal},
                                                {0, "sendMenuCmdAsync successful!"},
                                                {1, "getCurrentState successful!"},
                                                {0, "set Pattern successful!"},
                                                {0, "setCallback successful!"}});
        // The command sent without waiting was answered to the callback.
        EXPECT_TRUE(waitUntil([&] { return m_calling.sink.hasPrefix("3:BEPLVL"); }))
            << ::testing::PrintToString(m_calling.sink.snapshot());
        expectCollectionWorks(scan, "NEXT");
        EXPECT_EQ(m_collection.shutDown(), 0) << lastErrorOf(m_collection);
    }

    // `commands`: the menu commands the scanner has received so far.
    void checkCallsWhileAnotherCallWaitsForTheCallback(const std::function<void(const std::string&)>& scan,
                                                       const std::function<std::vector<std::string>()>& commands);

    CallingCallback m_calling;
    std::optional<SdkLogCapture> m_log;
};

TEST_F(CallbackCallsTest, SerialScannerCallsThatWaitForTheCallbackThreadAreRefused)
{
    auto& scanner = plugSerial("rs232", "api-callback-serial");
    connectWithCallingCallback(discoverOne({0}));
    checkCallsFromTheCallback([&](const std::string& label) { scanner.scan(label); });
}

TEST_F(CallbackCallsTest, HidScannerCallsThatWaitForTheCallbackThreadAreRefused)
{
    auto& scanner = plugHid(hidScannerModel("hid-pos", "HIDSCANNER", "SN-api-callback-hid"), "api-callback-hid");
    connectWithCallingCallback(discoverOne({2}));
    checkCallsFromTheCallback([&](const std::string& label) { scanner.scan(label); });
}

// Another thread's call that waits for the processing thread is under way
// while the callback runs: a synchronous command (it holds the command
// mutex, its reply waits behind the callback) or a switch to raw (it holds
// the collection's lock and has sent its decode-header command). The
// callback's own calls do not queue behind it, which would hold both up
// (for the command's time-out, or for ever): they are refused at once, and
// the other call ends once the callback returns.
TEST_F(CallbackCallsTest, AnotherThreadsCallThatWaitsForTheCallbackIsNotHeldUp)
{
    auto& scanner = plugSerial("rs232", "api-callback-other");
    connectWithCallingCallback(discoverOne({0}));
    const auto scan = [&](const std::string& label) { scanner.scan(label); };
    const struct {
        const char* name;
        std::function<int(CDataCollection&)> other;
        std::string sent;  // the command the scanner has received once the other call waits
        int stateAfter;
    } cases[] = {
        {"a synchronous command", [](CDataCollection& c) { return syncCommand(c, 20000); }, "BEPLVL?", 1},
        {"a switch to raw", [](CDataCollection& c) { return c.switchProcessorState(0); }, "DECHDR", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdkLogCapture::clear();
        m_calling.arm({kSync, kSwitchToIdentify}, true);
        scan("CALL");
        ASSERT_TRUE(m_calling.waitInside());
        const std::size_t before = scanner.menuCommands().size();
        int otherResult = -1;
        std::thread other([&] { otherResult = c.other(m_collection); });
        const bool sent = waitUntil([&] {
            const auto commands = scanner.menuCommands();
            return std::any_of(commands.begin() + static_cast<long>(std::min(before, commands.size())), commands.end(),
                               [&](const std::string& command) { return command.rfind(c.sent, 0) == 0; });
        });
        EXPECT_TRUE(sent) << ::testing::PrintToString(scanner.menuCommands());
        m_calling.release();
        expectAnswers(m_calling.waitAnswers(), {{5, kRefusal}, {4, kRefusal}});
        other.join();
        EXPECT_EQ(otherResult, 0) << lastErrorOf(m_collection);
        EXPECT_EQ(m_collection.getCurrentState(), c.stateAfter);
        ASSERT_EQ(m_collection.switchProcessorState(1), 0) << lastErrorOf(m_collection);
        expectCollectionWorks(scan, std::string("AFTER-") + c.sent);
    }
}

// Another thread's call holds the collection's lock and waits for the
// processing thread while the callback asks for what takes that lock: a
// switch to raw waits for its decode-header reply, which that thread
// parses, and then for the thread to change jobs; a shut-down restores the
// header and then ends the thread. Waiting for the lock would hold both for
// ever: the callback's calls are refused at once (getCurrentState answers
// from the processor, which lives as long as its thread), nothing of theirs
// reaches the scanner, and the other call ends once the callback returns.
// Both are under way (their header command has reached the scanner) before
// the callback makes its calls.
void CallbackCallsTest::checkCallsWhileAnotherCallWaitsForTheCallback(
    const std::function<void(const std::string&)>& scan, const std::function<std::vector<std::string>()>& commands)
{
    const struct {
        const char* name;
        std::function<int(CDataCollection&)> other;
        int stateAfter;
        bool shutsDown;
    } cases[] = {
        {"a switch to raw", [](CDataCollection& c) { return c.switchProcessorState(0); }, 0, false},
        {"a shut-down", [](CDataCollection& c) { return c.shutDown(); }, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdkLogCapture::clear();
        m_calling.arm({kAsync, kGetState, kSetPattern, setOwnCallback(), kFlush}, true);
        scan("CALL");
        ASSERT_TRUE(m_calling.waitInside());
        const std::size_t before = commands().size();
        int otherResult = -1;
        std::thread other([&] { otherResult = c.other(m_collection); });
        const auto sentSince = [&](const std::string& prefix) {
            const auto received = commands();
            return std::any_of(received.begin() + static_cast<long>(std::min(before, received.size())), received.end(),
                               [&](const std::string& command) { return command.rfind(prefix, 0) == 0; });
        };
        EXPECT_TRUE(waitUntil([&] { return sentSince("DECHDR"); })) << ::testing::PrintToString(commands());
        m_calling.release();
        expectAnswers(m_calling.waitAnswers(),
                      {{4, kHolderWaits}, {1, "getCurrentState successful!"}, {4, kHolderWaits}, {4, kHolderWaits},
                       {2, kHolderWaits}});
        other.join();
        EXPECT_EQ(otherResult, 0) << lastErrorOf(m_collection);
        EXPECT_FALSE(sentSince("BEPLVL")) << ::testing::PrintToString(commands());
        if (c.shutsDown) {
            ASSERT_EQ(m_collection.initialize(&m_connection, 1, 3000), 0) << lastErrorOf(m_collection);
            ASSERT_EQ(m_collection.setCallback(&m_calling, &CallingCallback::callback), 0)
                << lastErrorOf(m_collection);
        }
        EXPECT_EQ(m_collection.getCurrentState(), c.stateAfter);
        ASSERT_EQ(m_collection.switchProcessorState(1), 0) << lastErrorOf(m_collection);
        expectCollectionWorks(scan, std::string("AFTER-") + c.name);
    }
}

TEST_F(CallbackCallsTest, SerialScannerCallsOnTheLockAreRefusedWhileItsHolderWaitsForTheCallback)
{
    auto& scanner = plugSerial("rs232", "api-callback-holder-serial");
    connectWithCallingCallback(discoverOne({0}));
    checkCallsWhileAnotherCallWaitsForTheCallback([&](const std::string& label) { scanner.scan(label); },
                                                  [&] { return scanner.menuCommands(); });
}

TEST_F(CallbackCallsTest, HidScannerCallsOnTheLockAreRefusedWhileItsHolderWaitsForTheCallback)
{
    auto& scanner =
        plugHid(hidScannerModel("hid-pos", "HIDSCANNER", "SN-api-callback-holder-hid"), "api-callback-holder-hid");
    connectWithCallingCallback(discoverOne({2}));
    checkCallsWhileAnotherCallWaitsForTheCallback([&](const std::string& label) { scanner.scan(label); },
                                                  [&] { return scanner.menuCommands(); });
}

}  // namespace
}  // namespace facade_callback_calls_test
