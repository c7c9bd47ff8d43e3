// An ErrorEvent answered with Clear against the delivery thread: the label
// queued while the application handled the error is input the Clear
// removes, so it never goes out as a DataEvent, at whatever moment the
// delivery thread looks at the queue once the application has answered.
#include "ScannerHost.h"

#include "COPOSKestrel.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <string>

namespace error_clear_race_test {

using namespace sotest;

namespace {

// Gives the test the facade's debug output before the facade makes one.
struct FacadeDebugAccess : COPOSKestrel {
    static void adopt(ZRIDbgBase* debug)
    {
        auto adoptOutput = &FacadeDebugAccess::AdoptDebugOutput;
        (COPOSKestrel::GetInstance()->*adoptOutput)(debug);
    }
};

constexpr char kPurgeEntered[] = "DataQ.PurgeInput(): |entered";
constexpr char kThreadTag[] = "DataQ.ThreadRoutine(): |";

// The service object's debug output (owned by the facade): once armed, the
// thread that starts clearing the queue's input (the event window's, after
// the application answered) runs `atPurge` first, the latch that lets the
// delivery thread look at the queue at that moment.
class PurgeLatchDebug : public RecordingDebug {
public:
    std::function<void()> atPurge;
    std::atomic<bool> armed{false};
    std::atomic<int> held{0};

    void LogText(const char* tag, const char* text) override
    {
        RecordingDebug::LogText(tag, text);
        if (std::string(tag) + "|" + text == kPurgeEntered && armed.exchange(false)) {
            ++held;
            if (atPurge)
                atPurge();
        }
    }
    // Whether the delivery thread has finished a look it began on a thaw of
    // FreezeEvents after line `from`: it logs what it found under the list
    // lock, whether it took an event or not.
    bool thawLookedAt(std::size_t from)
    {
        const auto all = lines();
        bool thawed = false;
        for (std::size_t i = from; i < all.size(); ++i) {
            const std::string& line = all[i];
            if (line == std::string(kThreadTag) + "FreezeEvents changed to F")
                thawed = true;
            else if (thawed && (line.rfind(std::string(kThreadTag) + "IDX_FREEZE_CHANGED Q count: ", 0) == 0 ||
                                line == std::string(kThreadTag) + "DataEvents disabled  or not a status update event"))
                return true;
        }
        return false;
    }
};

class ErrorClearRace : public ScannerHostTest {
protected:
    ErrorClearRace() { FacadeDebugAccess::adopt(m_debug); }
    ~ErrorClearRace() override
    {
        events.during = nullptr;  // it uses this fixture's latch
        if (HasFailure())
            for (const auto& line : m_debug->lines())
                std::cerr << line << "\n";
    }
    CScannerDataQ& queue() { return *mgr().Queue(); }

    PurgeLatchDebug* m_debug = new PurgeLatchDebug;  // owned by the facade
};

// While the application handles the error, a label and a status are
// queued behind it. The application answers Clear; right then, before the
// Clear has removed the label, the delivery thread wakes (a thaw of
// FreezeEvents) and looks at the queue with DataEventEnabled still set.
// Only the status may follow the error.
TEST_F(ErrorClearRace, TheLabelAClearRemovesNeverGoesOut)
{
    plug(Wire::serial);
    ASSERT_EQ(open("250", "0"), 0);
    ASSERT_EQ(CScannerWrapper::ScannerClaimDevice(kClaimTimeout), 0);
    ASSERT_EQ(CScannerWrapper::ScannerSetPropertyNumber(2, 1), 0);  // DataEventEnabled
    SBarcodeRecord label = oneCharacterLabel();
    events.during = [&](const std::string& text) {
        if (text.rfind("E:", 0) == 0) {
            queue().AddToQ(&label, 0, 1);
            queue().ProcessSUE(2100);
            m_debug->armed = true;
        }
    };
    std::atomic<bool> looked{false};
    m_debug->atPurge = [&] {
        const std::size_t from = m_debug->lines().size();
        queue().SetFreezeEvents(true);
        queue().SetFreezeEvents(false);
        looked = vxtest::waitUntil([&] { return m_debug->thawLookedAt(from); });
    };
    events.errorResponse = 12;
    queue().AddToQ(2L);
    ASSERT_TRUE(events.waitFor("S:2100"));
    EXPECT_EQ(m_debug->held.load(), 1) << "the latch was never reached";
    EXPECT_TRUE(looked.load()) << "the delivery thread did not look at the queue while the clear was held";
    EXPECT_EQ(events.list(), (std::vector<std::string>{"E:111,2,2", "S:2100"}));
    EXPECT_EQ(number(12), 0);  // DataCount
    EXPECT_EQ(queue().Count(), 0);
    EXPECT_TRUE(number(2)) << "DataEventEnabled is used up only by a DataEvent";
}

}  // namespace
}  // namespace error_clear_race_test
