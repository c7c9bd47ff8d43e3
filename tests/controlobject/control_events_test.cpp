// Events: fired at once on the creating thread; from any other thread
// handed to the container's thread through the control's window, with the
// caller held until then; freezing, switching delivery off, stale messages,
// the control's end with a caller inside.

#include "ControlFixtures.h"
#include "EventFixtures.h"

#include "platform/sync.h"
#include "platform/window.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace control_events_test {
namespace {

using controltest::Container;
using controltest::Control;
using controltest::ForeignCaller;
using controltest::ContainerEventsTest;
using controltest::Sink;
using controltest::WriteDevice;
using platform::DispatchArg;
namespace id = controltest;

// True once a thread is blocked in a wait of the layer (the caller waiting
// for its delivery: nothing else of these tests waits that way).
bool CallerHeld()
{
    // Polls the layer's count of threads blocked in its waits and returns waitUntil's verdict, so
    // a test can go on only once a foreign caller is parked waiting for its event to be delivered.
    return vxtest::waitUntil([] { return platform::blockedWaitCount() > 0; });
}

// Its own name for the fixture, so each test starts with the fakes reset, no device entries, and
// OpenAndClaim at hand.
class EventsTest : public ContainerEventsTest {};

TEST_F(EventsTest, TheCreatingThreadFiresAtOnceEvenFrozen)
{
    Sink sink;
    Container container({&sink});
    OpenAndClaim(container);
    container.run([&] {
        container.control->put(id::FreezeEvents, DispatchArg::boolean(true));
        // Dispatch id 1 is the callback that raises DataEvent (101); called here on the
        // container's thread, the thread that created the control, it fires even while
        // FreezeEvents is set.
        ASSERT_EQ(container.control->driver().invoke(1, DISPATCH_METHOD, {DispatchArg::i4(5)}, nullptr), S_OK);
        ASSERT_EQ(sink.count(), 1u);  // before SOData returned
    });
    const auto fired = sink.fired();
    EXPECT_EQ(fired[0].id, 101);
    EXPECT_EQ(fired[0].thread, container.threadId());
    EXPECT_EQ(fired[0].args, std::vector<std::string>{"5"});
    // The control looked up the event's name with the user's default locale.
    EXPECT_EQ(sink.lastLocale, LOCALE_USER_DEFAULT);
}

TEST_F(EventsTest, AnotherThreadsEventFiresOnTheContainerThreadBeforeItsCallerReturns)
{
    Sink sink;
    Container container({&sink});
    OpenAndClaim(container);
    IDispatch* control = container.control->dispatch();
    // Each foreign call adds one event, so the count after statuses 7 and 8 is status minus 6: 1,
    // then 2.
    for (LONG status : {7, 8}) {
        ForeignCaller caller(control, 1, {DispatchArg::i4(status)});
        // join waits for the caller's invoke to return, so the count checked next shows the event
        // was delivered before the caller came back.
        caller.join();
        EXPECT_EQ(caller.status, S_OK);
        ASSERT_EQ(sink.count(), static_cast<std::size_t>(status - 6));
        EXPECT_EQ(sink.fired().back().thread, container.threadId());
        EXPECT_EQ(sink.fired().back().args, std::vector<std::string>{std::to_string(status)});
    }
    // Callback 5 reaches the sink as StatusUpdateEvent (105).
    ForeignCaller status(control, 5, {DispatchArg::i4(2004)});
    status.join();
    EXPECT_EQ(sink.fired().back().id, 105);
}

TEST_F(EventsTest, AFrozenEventHoldsItsCallerUntilThawedReleasedOrClosed)
{
    // Each case freezes events one way, holds a foreign caller, then lets it go; fires tells
    // whether the held event should reach the sink.
    struct Case {
        const char* what;
        bool containerFreeze;  // IOleControl::FreezeEvents instead of the property
        std::function<void(Container&)> letGo;
        bool fires;
    };
    const Case cases[] = {
        {"FreezeEvents cleared", false,
         [](Container& c) { c.control->put(id::FreezeEvents, DispatchArg::boolean(false)); }, true},
        {"container thawed", true,
         [](Container& c) {
             IOleControl* ole = nullptr;
             c.control->dispatch()->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole));
             ole->FreezeEvents(FALSE);
             ole->Release();
         },
         true},
        {"ReleaseDevice", false, [](Container& c) { EXPECT_EQ(c.control->call(id::ReleaseDevice), 0); }, false},
        {"Close", false, [](Container& c) { EXPECT_EQ(c.control->call(id::Close), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sink sink;
        Container container({&sink});
        OpenAndClaim(container);
        container.run([&] {
            if (c.containerFreeze) {
                IOleControl* ole = nullptr;
                container.control->dispatch()->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole));
                ole->FreezeEvents(TRUE);
                ole->Release();
            } else {
                container.control->put(id::FreezeEvents, DispatchArg::boolean(true));
            }
        });
        // Built after the freeze, so this caller's event is held rather than delivered.
        ForeignCaller caller(container.control->dispatch(), 1, {DispatchArg::i4(3)});
        ASSERT_TRUE(CallerHeld());
        // An empty task runs only after every message queued before it, so by now the control has
        // seen the caller's message and declined to fire it.
        container.run([] {});  // the offered event was met and refused
        EXPECT_FALSE(caller.returned);
        EXPECT_EQ(sink.count(), 0u);

        // Thawing delivers the held event; ReleaseDevice and Close let the caller return with
        // nothing fired.
        container.run([&] { c.letGo(container); });
        ASSERT_TRUE(vxtest::waitUntil([&] { return caller.returned.load(); }));
        EXPECT_EQ(sink.count(), c.fires ? 1u : 0u);
    }
}

TEST_F(EventsTest, TheServiceObjectHearsOfTheContainersFirstFreezeAndLastThaw)
{
    WriteDevice("dev", 1);
    Control control;
    ASSERT_EQ(control.open("dev"), 0);
    IOleControl* ole = nullptr;
    ASSERT_EQ(control.dispatch()->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)), S_OK);
    // Freezes nest: TRUE, TRUE, FALSE, FALSE take the depth 0, 1, 2, 1, 0, so only the first
    // freeze and the last thaw are passed on; the third FALSE at depth 0 adds nothing, and the
    // final TRUE is a first freeze again.
    for (BOOL freeze : {TRUE, TRUE, FALSE, FALSE, FALSE})
        ole->FreezeEvents(freeze);
    ole->FreezeEvents(TRUE);
    ole->Release();
    std::vector<std::string> freezes;
    // Keeps only the recorded calls that start with COFreezeEvents.
    for (const std::string& call : slot(1).Calls())
        if (call.rfind("COFreezeEvents", 0) == 0)
            freezes.push_back(call);
    EXPECT_EQ(freezes, (std::vector<std::string>{"COFreezeEvents(true)", "COFreezeEvents(false)",
                                                  "COFreezeEvents(true)"}));
}

TEST_F(EventsTest, SinksGetTheirOwnIdsOrTheDefaultOnesAndTheFirstSinksIdsAreKept)
{
    Sink named;
    Sink unnamed(Sink::Lookup::NotImplemented);
    Sink failing(Sink::Lookup::Fails);
    // One sink that knows the names, one whose lookup is not implemented, one whose lookup fails.
    Container container({&named, &unnamed, &failing});
    OpenAndClaim(container);
    LONG data = 0;
    LONG response = 12;
    BSTR text = nullptr;
    auto fireAll = [&] {
        const platform::DispatchDriver& so = container.control->driver();
        // Callbacks 1, 2, 3 and 5 raise DataEvent, DirectIOEvent, ErrorEvent and
        // StatusUpdateEvent.
        so.invoke(1, DISPATCH_METHOD, {DispatchArg::i4(0)}, nullptr);
        so.invoke(2, DISPATCH_METHOD, {DispatchArg::i4(9), DispatchArg::i4Ref(&data), DispatchArg::bstrRef(&text)},
                  nullptr);
        so.invoke(3, DISPATCH_METHOD,
                  {DispatchArg::i4(111), DispatchArg::i4(0), DispatchArg::i4(1), DispatchArg::i4Ref(&response)},
                  nullptr);
        so.invoke(5, DISPATCH_METHOD, {DispatchArg::i4(2001)}, nullptr);
    };
    container.run(fireAll);
    auto ids = [](Sink& sink) {
        std::vector<DISPID> out;
        for (const auto& f : sink.fired())
            out.push_back(f.id);
        return out;
    };
    EXPECT_EQ(ids(named), (std::vector<DISPID>{101, 102, 103, 105}));
    // A sink without GetIDsOfNames gets the default ids, and the sink whose lookup fails gets no
    // events.
    EXPECT_EQ(ids(unnamed), (std::vector<DISPID>{1, 2, 3, 5}));
    EXPECT_TRUE(ids(failing).empty());
    // One lookup per event on the first pass.
    EXPECT_EQ(named.lookups, 4);
    // Arguments are listed in call order; the by-reference response shows as &12.
    EXPECT_EQ(unnamed.fired()[2].args, (std::vector<std::string>{"111", "0", "1", "&12"}));

    container.run(fireAll);
    // The ids the first sink gave are kept, so it is not asked again, while the unimplemented sink
    // is asked once more per event: 4 plus 4 is 8.
    EXPECT_EQ(named.lookups, 4);  // learnt from the first sink
    EXPECT_EQ(unnamed.lookups, 8);
    EXPECT_EQ(named.count(), 8u);
}

TEST_F(EventsTest, WhatTheSinkSetsReachesTheCallersVariables)
{
    Sink sink;
    sink.onEvent = [](DISPPARAMS& params) {
        // rgvarg holds the arguments in reverse, so index 0 is the last one.
        if (params.cArgs == 4) {  // ErrorEvent: ErrorResponse is the last argument
            *params.rgvarg[0].plVal = 11;
        } else if (params.cArgs == 3) {  // DirectIOEvent: Data, String
            *params.rgvarg[1].plVal = 99;
            SysFreeString(*params.rgvarg[0].pbstrVal);
            *params.rgvarg[0].pbstrVal = platform::bstrFromAnsi("changed");
        }
    };
    Container container({&sink});
    OpenAndClaim(container);
    IDispatch* control = container.control->dispatch();

    LONG response = 12;
    {
        // The scope ends in the caller's destructor, which joins, so response is read only after
        // the call returned.
        ForeignCaller caller(control, 3,
                             {DispatchArg::i4(111), DispatchArg::i4(0), DispatchArg::i4(1), DispatchArg::i4Ref(&response)});
    }
    EXPECT_EQ(response, 11);
    // The sink recorded the arguments before onEvent changed them.
    EXPECT_EQ(sink.fired().back().args, (std::vector<std::string>{"111", "0", "1", "&12"}));

    LONG data = 1;
    // Three characters with an embedded NUL, to check the length is carried, not cut at the NUL.
    BSTR text = platform::bstrFromAnsi(std::string("a\0b", 3));
    {
        ForeignCaller caller(control, 2, {DispatchArg::i4(4), DispatchArg::i4Ref(&data), DispatchArg::bstrRef(&text)});
    }
    EXPECT_EQ(data, 99);
    EXPECT_EQ(platform::ansiFromBstr(text), "changed");
    EXPECT_EQ(sink.fired().back().args, (std::vector<std::string>{"4", "&1", std::string("&a\0b", 4)}));
    SysFreeString(text);
}

TEST_F(EventsTest, AMessageLeftByACallerThatWasLetGoNeverFires)
{
    Sink sink;
    Container container({&sink});
    OpenAndClaim(container);
    IDispatch* control = container.control->dispatch();
    // On the heap so it can be freed while the caller's message is still queued.
    auto response = std::make_unique<LONG>(12);
    std::unique_ptr<ForeignCaller> caller;
    // The container is busy while the caller posts, is let go by
    // ReleaseDevice and the device is claimed again: the caller's message
    // is still queued when the container pumps again.
    container.run([&] {
        // Created inside a task, so the busy container cannot pump the caller's message until the
        // task ends.
        caller = std::make_unique<ForeignCaller>(
            control, 3, std::vector<DispatchArg>{DispatchArg::i4(111), DispatchArg::i4(0), DispatchArg::i4(1),
                                                 DispatchArg::i4Ref(response.get())});
        ASSERT_TRUE(CallerHeld());
        EXPECT_EQ(container.control->call(id::ReleaseDevice), 0);
        ASSERT_TRUE(vxtest::waitUntil([&] { return caller->returned.load(); }));
        caller.reset();
        response.reset();  // the caller's variable is gone
        // Claimed again, so the stale message meets a claimed control when the container pumps.
        EXPECT_EQ(container.control->call(id::ClaimDevice, {DispatchArg::i4(0)}), 0);
    });
    container.run([] {});  // the left message has been met
    EXPECT_EQ(sink.count(), 0u);

    // A new caller after the stale message still fires normally.
    ForeignCaller next(control, 1, {DispatchArg::i4(8)});
    next.join();
    ASSERT_EQ(sink.count(), 1u);
    EXPECT_EQ(sink.fired()[0].id, 101);
    EXPECT_EQ(sink.fired()[0].args, std::vector<std::string>{"8"});
}

TEST_F(EventsTest, TheControlsEndLetsAHeldCallerGoAndWaitsForIt)
{
    Sink sink;
    Container container({&sink});
    OpenAndClaim(container);
    IDispatch* control = container.control->dispatch();
    std::unique_ptr<ForeignCaller> caller;
    container.run([&] {
        caller = std::make_unique<ForeignCaller>(control, 1, std::vector<DispatchArg>{DispatchArg::i4(1)});
        ASSERT_TRUE(CallerHeld());
        // The control's last reference goes while the caller is held; the caller must be let go
        // and return.
        container.control->reset();  // the final release, with the caller inside
    });
    caller->join();
    // The caller gets S_OK even though its event never fired.
    EXPECT_EQ(caller->status, S_OK);
    EXPECT_EQ(sink.count(), 0u);
    // The fake's fields are read under its mutex: no service object is alive and none still points
    // at the control.
    std::lock_guard lock(slot(1).mutex);
    EXPECT_EQ(slot(1).liveObjects, 0);
    EXPECT_EQ(slot(1).control, nullptr);
}

TEST_F(EventsTest, CloseDropsQueuedEventsAndKeepsAPostedQuit)
{
    Sink sink;
    Container container({&sink});
    OpenAndClaim(container);
    IDispatch* control = container.control->dispatch();
    std::unique_ptr<ForeignCaller> caller;
    std::vector<MSG> left;
    container.run([&] {
        caller = std::make_unique<ForeignCaller>(control, 1, std::vector<DispatchArg>{DispatchArg::i4(1)});
        ASSERT_TRUE(CallerHeld());  // its message waits in this thread's queue
        // Posted before Close, so it sits in the queue behind the caller's event message.
        PostQuitMessage(9);
        EXPECT_EQ(container.control->call(id::Close), 0);
        ASSERT_TRUE(vxtest::waitUntil([&] { return caller->returned.load(); }));
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            left.push_back(message);
    });
    // Close removed the queued event message but left the quit, with its exit code 9.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].message, WM_QUIT);
    EXPECT_EQ(left[0].wParam, 9u);
    EXPECT_EQ(sink.count(), 0u);
}

}  // namespace
}  // namespace control_events_test
