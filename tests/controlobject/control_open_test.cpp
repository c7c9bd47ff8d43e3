// Open: finding the device entry, creating and binding its service object,
// checking its version; and Close.

#include "ControlFixtures.h"

#include <algorithm>
#include <functional>

namespace control_open_test {
namespace {

using controltest::Control;
using controltest::ControlTest;
using controltest::WriteDevice;
namespace id = controltest;

// One row of the failure table: `what` labels the row in the trace, `prepare` runs after slot 1 is
// reset to a good default, and `result` and `openResult` are what `open` must return and what
// `OpenResult` must read afterwards.
struct OpenCase {
    const char* what;
    std::function<void(fakeso::Slot&)> prepare;  // registry and the fake of slot 1
    const char* device;
    LONG result;
    LONG openResult;
};

class OpenTest : public ControlTest {};

TEST_F(OpenTest, EachFailingStepGivesItsResultAndOpenResult)
{
    using Names = std::vector<std::string>;
    // Takes the list by value, so the list that `StandardNames` returns is never changed; each row
    // that drops a name gets its own copy without it.
    auto without = [](Names names, const char* name) {
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
        return names;
    };
    // Grouped by outcome: a missing name or key gives 109/302, a bad ProgID gives 104/303, a
    // failure to create the object gives 104/304, missing names give 104/305 and a version with
    // major 2 gives 104/307.
    const OpenCase cases[] = {
        {"empty name", [](fakeso::Slot&) { WriteDevice("dev", 1); }, "", 109, 302},
        {"no category key", [](fakeso::Slot&) {}, "dev", 109, 302},
        {"no device key", [](fakeso::Slot&) { WriteDevice("other", 1); }, "dev", 109, 302},
        {"no ProgID",
         [](fakeso::Slot&) { controltest::SetText(std::string(controltest::kScannerKey) + "\\dev", "PORT", "COM1"); },
         "dev", 104, 303},
        {"ProgID not a string",
         [](fakeso::Slot&) {
             // The key's default value is written as a REG_DWORD, so a ProgID entry exists but
             // holds no text.
             HKEY key = nullptr;
             RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(controltest::kScannerKey) + "\\dev").c_str(), 0,
                             nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
             const DWORD value = 1;
             RegSetValueExA(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
             RegCloseKey(key);
         },
         "dev", 104, 303},
        {"unknown ProgID",
         [](fakeso::Slot&) { controltest::SetText(std::string(controltest::kScannerKey) + "\\dev", nullptr, "VX.Nobody"); },
         "dev", 104, 303},
        {"no library",
         [](fakeso::Slot&) {
             // The ProgID leads to a CLSID, and the CLSID to an InprocServer32 path, so the lookup
             // gets as far as loading the library.
             controltest::SetText(std::string(controltest::kScannerKey) + "\\dev", nullptr, "VX.Gone");
             controltest::SetText("SOFTWARE\\Classes\\VX.Gone\\CLSID", nullptr, "{0BADC0DE-0000-0000-0000-000000000001}");
             controltest::SetText("SOFTWARE\\Classes\\CLSID\\{0BADC0DE-0000-0000-0000-000000000001}\\InprocServer32",
                                  nullptr, controltest::LibraryPath("libvx_not_there.so"));
         },
         "dev", 104, 304},
        {"no class factory", [](fakeso::Slot& s) { WriteDevice("dev", 1); s.noFactory = true; }, "dev", 104, 304},
        {"no IDispatch", [](fakeso::Slot& s) { WriteDevice("dev", 1); s.noDispatch = true; }, "dev", 104, 304},
        {"11 names",
         [&](fakeso::Slot& s) {
             WriteDevice("dev", 1);
             // A standard list that lacks only ReleaseDevice is enough for 305.
             s.names = without(fakeso::StandardNames(), "ReleaseDevice");
         },
         "dev", 104, 305},
        {"OpenService fails", [](fakeso::Slot& s) { WriteDevice("dev", 1); s.openServiceFails = true; }, "dev", 104,
         306},
        {"OpenService refuses, GetOpenResult tells why",
         [](fakeso::Slot& s) {
             WriteDevice("dev", 1);
             // A nonzero return from OpenService becomes Open's own result, and a nonzero
             // GetOpenResult value becomes OpenResult.
             s.openServiceResult = 111;
             s.openResult = 403;
         },
         "dev", 111, 403},
        {"OpenService refuses, GetOpenResult says 0",
         [](fakeso::Slot& s) {
             WriteDevice("dev", 1);
             // GetOpenResult reads 0 here, so OpenResult falls back to 306.
             s.openServiceResult = 111;
         },
         "dev", 111, 306},
        {"OpenService refuses, GetOpenResult fails",
         [](fakeso::Slot& s) {
             WriteDevice("dev", 1);
             s.openServiceResult = 109;
             s.openResult = 403;
             // Even with 403 set, a failing GetOpenResult call leaves OpenResult at 306.
             s.getOpenResultFails = true;
         },
         "dev", 109, 306},
        {"OpenService refuses, no GetOpenResult",
         [&](fakeso::Slot& s) {
             WriteDevice("dev", 1);
             s.openServiceResult = 106;
             s.openResult = 403;
             // Without the GetOpenResult name the value 403 is never read, so the result is 306.
             s.names = without(fakeso::StandardNames(), "GetOpenResult");
         },
         "dev", 106, 306},
        {"major version 2", [](fakeso::Slot& s) { WriteDevice("dev", 1); s.version = 2013000; }, "dev", 104, 307},
        {"1.10 with 15 names",
         [&](fakeso::Slot& s) {
             WriteDevice("dev", 1);
             // With the same 15 names that open a 1.8 object in the later test, version 1.10 fails
             // with 305. The names a service object must have therefore depend on its version.
             s.version = 1010000;
             s.names = {"COFreezeEvents", "GetPropertyNumber", "SetPropertyNumber", "GetPropertyString",
                        "SetPropertyString", "OpenService", "CheckHealth", "ClaimDevice", "ClearInput",
                        "CloseService", "DirectIO", "ReleaseDevice", "ResetStatistics", "RetrieveStatistics",
                        "UpdateStatistics"};
         },
         "dev", 104, 305},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a fresh registry and fresh fakes.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, controltest::kScannerKey);
        // Every slot's call log is cleared under that slot's mutex, so a check on `Calls()` sees
        // only this row's calls.
        for (auto& s : controltest::FakeSlots().slot) {
            std::lock_guard lock(s.mutex);
            s.calls.clear();
        }
        fakeso::Slot& s = slot(1);
        s.names = fakeso::StandardNames();
        // In the encoding these rows use, 1013000 is version 1.13, 2013000 has major 2 and 1010000
        // is 1.10.
        s.version = 1013000;
        s.noFactory = s.noDispatch = s.openServiceFails = s.getOpenResultFails = false;
        s.openServiceResult = s.openResult = 0;
        // Runs last, so a row overrides only the defaults it names.
        c.prepare(s);

        Control control;
        EXPECT_EQ(control.open(c.device), c.result);
        EXPECT_EQ(control.get(id::OpenResult), c.openResult);
        // A failed Open leaves a closed control and no service object alive.
        EXPECT_EQ(control.get(id::ResultCode), 101);
        EXPECT_EQ(control.get(id::State), 1);
        // ClaimDevice on a control whose Open failed answers 101, the same as on a control never
        // opened.
        EXPECT_EQ(control.call(id::ClaimDevice, {platform::DispatchArg::i4(0)}), 101);
        // `liveObjects` is shared with the fake's own code, so it is read under the slot's mutex.
        std::lock_guard lock(s.mutex);
        EXPECT_EQ(s.liveObjects, 0);
    }
}

// The version is read from the bound service object, so a version failure must close that object
// and release it.
TEST_F(OpenTest, ServiceObjectsVersionCheckClosesItAgain)
{
    WriteDevice("dev", 1);
    slot(1).version = 2013000;
    Control control;
    EXPECT_EQ(control.open("dev"), 104);
    EXPECT_EQ(control.get(id::OpenResult), 307);
    const auto calls = slot(1).Calls();
    // At least OpenService before the version check and CloseService after it.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "CloseService()");
    std::lock_guard lock(slot(1).mutex);
    EXPECT_EQ(slot(1).liveObjects, 0);
}

TEST_F(OpenTest, OpensAndPassesTheDeviceClassItsKeyNameAndItself)
{
    WriteDevice("dev", 1);
    slot(1).version = 1008000;
    slot(1).names = {"COFreezeEvents", "GetPropertyNumber", "SetPropertyNumber", "GetPropertyString",
                     "SetPropertyString", "OpenService", "CheckHealth", "ClaimDevice", "ClearInput", "CloseService",
                     "DirectIO", "ReleaseDevice", "ResetStatistics", "RetrieveStatistics", "UpdateStatistics"};
    Control control;
    // Version 1.8 (1008000) with these 15 names is accepted.
    ASSERT_EQ(control.open("dev"), 0);  // 1.8 with its 15 names
    EXPECT_EQ(control.get(id::OpenResult), 0);
    const auto calls = slot(1).Calls();
    ASSERT_FALSE(calls.empty());
    // OpenService receives the device class, the key name as passed to `open`, and the control's
    // own dispatch interface.
    EXPECT_EQ(calls[0], "OpenService(Scanner,dev,dispatch)");
    {
        std::lock_guard lock(slot(1).mutex);
        // The fake keeps the dispatch pointer it was given, and it must be the control's.
        EXPECT_EQ(slot(1).control, control.dispatch());
    }

    // A second Open leaves the first binding alone.
    EXPECT_EQ(control.open("dev"), 106);
    EXPECT_EQ(control.get(id::OpenResult), 301);
    EXPECT_EQ(control.get(id::ResultCode), 106);
    // No call reached the service object, so the second Open was refused before it got there.
    EXPECT_EQ(slot(1).Calls().size(), calls.size());

    EXPECT_EQ(control.call(id::Close), 0);
    EXPECT_EQ(slot(1).Calls().back(), "CloseService()");
    // Once closed, a second Close answers 101.
    EXPECT_EQ(control.call(id::Close), 101);
    std::lock_guard lock(slot(1).mutex);
    EXPECT_EQ(slot(1).liveObjects, 0);
    // Close makes the fake drop its pointer to the control as well as the object.
    EXPECT_EQ(slot(1).control, nullptr);
}

TEST_F(OpenTest, AnAliasNamesTheDeviceKeyThatIsOpened)
{
    WriteDevice("real", 2);
    // A value named "alias" under the category key, with data "real", names the device key that is
    // actually used.
    controltest::SetText(controltest::kScannerKey, "alias", "real");
    Control control;
    ASSERT_EQ(control.open("alias"), 0);
    // The fake for slot 2 records the resolved name, not the alias.
    EXPECT_EQ(slot(2).Calls().at(0), "OpenService(Scanner,real,dispatch)");
}

TEST_F(OpenTest, OposOneNamesStandInForClaimCloseAndRelease)
{
    WriteDevice("dev", 3);
    slot(3).names = {"COFreezeEvents", "GetPropertyNumber", "SetPropertyNumber", "GetPropertyString",
                     "SetPropertyString", "OpenService", "CheckHealth", "Claim", "ClearInput", "Close", "DirectIO",
                     "Release"};
    // A 1.5 object offers only Claim, Close and Release, and the control's ClaimDevice,
    // ReleaseDevice and Close calls are routed to them.
    slot(3).version = 1005000;
    Control control;
    ASSERT_EQ(control.open("dev"), 0);
    EXPECT_EQ(control.call(id::ClaimDevice, {platform::DispatchArg::i4(1000)}), 0);
    EXPECT_EQ(control.call(id::ReleaseDevice), 0);
    EXPECT_EQ(control.call(id::Close), 0);
    const auto calls = slot(3).Calls();
    // Checks only the last three calls, with ClaimDevice's time-out passed through unchanged as
    // 1000.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"Claim(1000)", "Release()", "Close()"}));
}

TEST_F(OpenTest, AFrozenContainerFreezesTheServiceObjectAtOpen)
{
    WriteDevice("dev", 1);
    Control control;
    IOleControl* ole = nullptr;
    // The container freezes events through the control's IOleControl interface, reached by
    // QueryInterface from its dispatch pointer.
    ASSERT_EQ(control.dispatch()->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)), S_OK);
    EXPECT_EQ(ole->FreezeEvents(TRUE), S_OK);  // before Open: nothing to tell yet
    EXPECT_TRUE(slot(1).Calls().empty());
    ASSERT_EQ(control.open("dev"), 0);
    // Open passes on a freeze that was set earlier, as its last call to the new object.
    EXPECT_EQ(slot(1).Calls().back(), "COFreezeEvents(true)");
    EXPECT_EQ(ole->FreezeEvents(FALSE), S_OK);
    // After Open, a change of freeze goes straight through to the object.
    EXPECT_EQ(slot(1).Calls().back(), "COFreezeEvents(false)");
    // Releases the reference that QueryInterface added.
    ole->Release();
}

}  // namespace
}  // namespace control_open_test
