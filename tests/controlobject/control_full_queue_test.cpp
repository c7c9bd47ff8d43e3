// Events from another thread while the application's message queue is
// full: the caller stays held and its event goes out, in order, once the
// application has taken messages; ReleaseDevice and Close still let it go.
// A post that fails for another reason (the window went with its thread)
// lets the caller go at once, with a line on the debugger output.

#include "ControlFixtures.h"
#include "EventFixtures.h"

#include "../platform/DebugCapture.h"

#include "platform/error.h"
#include "platform/window.h"

#include <functional>
#include <memory>
#include <thread>

namespace control_full_queue_test {
namespace {

using controltest::Container;
using controltest::Control;
using controltest::ContainerEventsTest;
using controltest::ForeignCaller;
using controltest::Sink;
using controltest::WriteDevice;
using platform::DispatchArg;
namespace id = controltest;

constexpr char kQueueFull[] = "the queue of the control's thread is full";
constexpr char kNotPosted[] = "could not be posted";

std::size_t WaitingMessages(DWORD thread)
{
    platform::MessageQueueUsage usage;
    EXPECT_TRUE(platform::messageQueueUsage(thread, &usage));
    return usage.waiting;
}

// Posts messages of the calling thread's own to it until its queue refuses
// one; how many wait then.
std::size_t FillOwnQueue()
{
    constexpr UINT kFiller = WM_APP + 21;
    std::size_t posted = 0;
    while (posted <= platform::kPostedMessageLimit && PostThreadMessageW(GetCurrentThreadId(), kFiller, 0, 0))
        ++posted;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    return WaitingMessages(GetCurrentThreadId());
}

class FullQueueTest : public ContainerEventsTest {};

// A DataEvent and a StatusUpdateEvent raised while the container's queue
// is full. The container stays busy until both callers are seen held (or,
// in the rows that let them go, returned), then pumps again.
TEST_F(FullQueueTest, AnEventRefusedByAFullQueueWaitsForRoomUnlessDeliveryIsSwitchedOff)
{
    struct Case {
        const char* what;
        std::function<void(Container&)> letGo;  // null: the container drains its queue
        std::vector<DISPID> fired;
    };
    const Case cases[] = {
        {"the container drains its queue", nullptr, {101, 105}},
        {"ReleaseDevice", [](Container& c) { EXPECT_EQ(c.control->call(id::ReleaseDevice), 0); }, {}},
        {"Close", [](Container& c) { EXPECT_EQ(c.control->call(id::Close), 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::DebugCapture log;
        Sink sink;
        Container container({&sink});
        OpenAndClaim(container);
        IDispatch* control = container.control->dispatch();
        std::unique_ptr<ForeignCaller> data;
        std::unique_ptr<ForeignCaller> status;
        container.run([&] {
            ASSERT_EQ(FillOwnQueue(), platform::kPostedMessageLimit);
            data = std::make_unique<ForeignCaller>(control, 1, std::vector<DispatchArg>{DispatchArg::i4(3)});
            ASSERT_TRUE(vxtest::waitUntil([&] { return !log.with(kQueueFull).empty() || data->returned; }));
            EXPECT_FALSE(data->returned) << "the caller went while its event could not be posted";
            status = std::make_unique<ForeignCaller>(control, 5, std::vector<DispatchArg>{DispatchArg::i4(2001)});
            if (c.letGo) {
                c.letGo(container);
                EXPECT_TRUE(vxtest::waitUntil([&] { return data->returned && status->returned; }));
            }
            EXPECT_EQ(sink.count(), 0u);
            EXPECT_EQ(WaitingMessages(GetCurrentThreadId()), platform::kPostedMessageLimit);
        });
        ASSERT_TRUE(vxtest::waitUntil([&] { return data->returned && status->returned; }));
        EXPECT_EQ(data->status, S_OK);
        EXPECT_EQ(status->status, S_OK);
        // Whatever is still queued (the fillers, a left message) is met.
        ASSERT_TRUE(vxtest::waitUntil([&] { return WaitingMessages(container.threadId()) == 0; }));
        container.run([] {});
        std::vector<DISPID> ids;
        for (const Sink::Fired& fired : sink.fired()) {
            ids.push_back(fired.id);
            EXPECT_EQ(fired.thread, container.threadId());
        }
        EXPECT_EQ(ids, c.fired);
        if (!c.fired.empty()) {
            EXPECT_EQ(sink.fired()[0].args, std::vector<std::string>{"3"});
        }
        EXPECT_TRUE(log.with(kNotPosted).empty());
    }
}

TEST_F(FullQueueTest, AnEventWhoseWindowWentWithItsThreadIsDroppedWithALine)
{
    WriteDevice("dev", 1);
    vxtest::DebugCapture log;
    std::unique_ptr<Control> control;
    std::thread creator([&] {
        control = std::make_unique<Control>();
        EXPECT_EQ(control->open("dev"), 0);
        EXPECT_EQ(control->call(id::ClaimDevice, {DispatchArg::i4(1000)}), 0);
    });
    creator.join();  // the control's window ended with its thread
    ASSERT_NE(control, nullptr);
    {
        ForeignCaller caller(control->dispatch(), 1, {DispatchArg::i4(3)});
        ASSERT_TRUE(vxtest::waitUntil([&] { return caller.returned.load(); }));
        EXPECT_EQ(caller.status, S_OK);
    }
    EXPECT_EQ(log.with(kNotPosted).size(), 1u);
    EXPECT_TRUE(log.with(kQueueFull).empty());
    EXPECT_EQ(control->call(id::Close), 0);
    control.reset();
}

}  // namespace
}  // namespace control_full_queue_test
