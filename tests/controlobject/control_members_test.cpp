// The control's dispatch ids, what a closed control answers, what a service
// object of an older version may not be asked, the forwarding of properties
// and methods, registration and the unload answer.

#include "ControlFixtures.h"

#include <algorithm>
#include <fstream>

namespace control_members_test {
namespace {

using controltest::Control;
using controltest::ControlTest;
using controltest::WriteDevice;
using platform::DispatchArg;
namespace id = controltest;

// True when the fake slot has recorded exactly this call text, e.g. "GetPropertyNumber(10)"; whole
// entries are compared, so "SetPropertyNumber(13,1)" does not match "SetPropertyNumber(13,0)".
bool Asked(fakeso::Slot& slot, const std::string& call)
{
    // With plain auto, calls is a local value, so the search runs over that value and not over the
    // slot's own list.
    const auto calls = slot.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Adds OpenAt to the base fixture, whose slot(n) gives the fake service object behind a device.
class MembersTest : public ControlTest {
protected:
    // An open control on the fake of slot 1 at `version`, all 18 names bound.
    void OpenAt(Control& control, LONG version)
    {
        WriteDevice("dev", 1);
        // The version is set before open so that the control reads it during Open; the gates below
        // depend on it.
        slot(1).version = version;
        // An ASSERT inside a void helper ends only OpenAt; the calling test goes on and its later
        // checks fail instead.
        ASSERT_EQ(control.open("dev"), 0);
        // The record is cleared under the slot's mutex, so the calls Open made never count in
        // later Asked or Calls checks; the lock holds until OpenAt returns.
        std::lock_guard lock(slot(1).mutex);
        slot(1).calls.clear();
    }
};

TEST_F(MembersTest, NamesAnswerTheirDispatchIds)
{
    Control control;
    const std::pair<const char16_t*, DISPID> names[] = {
        {u"SOData", 1}, {u"SODirectIO", 2}, {u"SOError", 3}, {u"SOOutputCompleteDummy", 4},
        {u"SOStatusUpdate", 5}, {u"SOProcessID", 9}, {u"AutoDisable", 10}, {u"CheckHealthText", 13},
        {u"FreezeEvents", 18}, {u"ResultCode", 22}, {u"State", 24}, {u"CheckHealth", 31}, {u"ClaimDevice", 32},
        {u"claimdevice", 32}, {u"Claim", 32}, {u"ClearInput", 33}, {u"Close", 35}, {u"DirectIO", 36},
        {u"Open", 37}, {u"ReleaseDevice", 38}, {u"Release", 38}, {u"ResetStatistics", 41},
        {u"CompareFirmwareVersion", 46}, {u"ClearInputProperties", 48}, {u"OpenResult", 49}, {u"DecodeData", 50},
        {u"ScanData", 51}, {u"ScanDataLabel", 52}, {u"ScanDataType", 53},
        // The 1.x names are known exactly as written.
        {u"claim", DISPID_UNKNOWN}, {u"RELEASE", DISPID_UNKNOWN}, {u"Claims", DISPID_UNKNOWN},
    };
    // Each name must give its id with S_OK, or DISPID_UNKNOWN with DISP_E_UNKNOWNNAME;
    // "claimdevice" finds 32 while "claim" and "RELEASE" do not, so case is ignored for the full
    // names only.
    for (const auto& [name, expected] : names) {
        // found starts at 0, so a lookup that never writes it fails against both a real id and
        // DISPID_UNKNOWN.
        DISPID found = 0;
        const HRESULT status = control.driver().idOf(std::u16string_view(name), &found);
        // The wide name is turned to Latin-1 only so that a failing row prints readably.
        EXPECT_EQ(found, expected) << platform::latin1FromOle(name);
        EXPECT_EQ(status, expected == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK) << platform::latin1FromOle(name);
    }
    // Id 4 exists in the table above but answers E_NOTIMPL when called.
    EXPECT_EQ(control.driver().invoke(4, DISPATCH_METHOD, {DispatchArg::i4(1)}, nullptr), E_NOTIMPL);
    LONG process = 0;
    // Id 9 answers the process id as a LONG; the cast makes it comparable with the DWORD from
    // GetCurrentProcessId.
    EXPECT_EQ(control.driver().callI4(9, {}, &process), S_OK);
    EXPECT_EQ(static_cast<DWORD>(process), GetCurrentProcessId());
    // Read-only properties take no value.
    EXPECT_EQ(control.driver().invoke(id::State, DISPATCH_PROPERTYPUT, {DispatchArg::i4(2)}, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(MembersTest, AClosedControlAnswersOnItsOwn)
{
    // Never opened, so no service object stands behind any member below.
    Control control;
    struct Number {
        DISPID id;
        LONG value;
    };
    const Number numbers[] = {
        {id::ResultCode, 101},     {id::State, 1},          {id::ResultCodeExtended, 0}, {id::Claimed, 0},
        {id::DataEventEnabled, 0}, {id::DeviceEnabled, 0},  {id::FreezeEvents, 0},       {id::AutoDisable, 0},
        {id::BinaryConversion, 0}, {id::DataCount, 0},      {id::DecodeData, 0},         {id::ScanDataType, 0},
        {id::CapPowerReporting, 0}, {id::PowerNotify, 0},   {id::PowerState, 0},         {id::ServiceObjectVersion, 0},
        {id::CapStatisticsReporting, 0}, {id::CapUpdateStatistics, 0}, {id::CapCompareFirmwareVersion, 0},
        {id::CapUpdateFirmware, 0}, {id::OpenResult, 0},    {id::ControlObjectVersion, 1013002},
    };
    // Only ResultCode (101) and State (1) differ from 0, apart from ControlObjectVersion: 1013002
    // = 1*1000000 + 13*1000 + 2, the same encoding OpenAt uses for service object versions.
    for (const Number& n : numbers)
        EXPECT_EQ(control.get(n.id), n.value) << n.id;
    // Every text property of a closed control reads "[Error]".
    for (DISPID text : {id::CheckHealthText, id::ServiceObjectDescription, id::DeviceDescription, id::DeviceName,
                        id::ScanData, id::ScanDataLabel})
        EXPECT_EQ(control.text(text), "[Error]") << text;
    // The description is answered from the control itself, with no service object.
    EXPECT_EQ(control.text(id::ControlObjectDescription), "VXOPOS Scanner Control 1.13.0.2");

    // data starts at 3 so that the check at the end shows DirectIO left the by-reference argument
    // alone.
    LONG data = 3;
    BSTR text = nullptr;
    LONG compared = 0;
    struct Method {
        DISPID id;
        std::vector<DispatchArg> args;
    };
    const Method methods[] = {
        {id::CheckHealth, {DispatchArg::i4(1)}},
        {id::ClaimDevice, {DispatchArg::i4(1000)}},
        {id::ClearInput, {}},
        {id::Close, {}},
        {id::DirectIO, {DispatchArg::i4(18), DispatchArg::i4Ref(&data), DispatchArg::bstrRef(&text)}},
        {id::ReleaseDevice, {}},
        {id::ResetStatistics, {DispatchArg::latin1("")}},
        {id::RetrieveStatistics, {DispatchArg::bstrRef(&text)}},
        {id::UpdateStatistics, {DispatchArg::latin1("")}},
        {id::CompareFirmwareVersion, {DispatchArg::latin1("f"), DispatchArg::i4Ref(&compared)}},
        {id::UpdateFirmware, {DispatchArg::latin1("f")}},
        {id::ClearInputProperties, {}},
    };
    // Every method of a closed control answers 101, the same value ResultCode reports.
    for (const Method& m : methods)
        EXPECT_EQ(control.call(m.id, m.args), 101) << m.id;
    // A property put returns nothing here, so its outcome is read back through ResultCode.
    control.put(id::DeviceEnabled, DispatchArg::boolean(true));
    EXPECT_EQ(control.get(id::ResultCode), 101);
    EXPECT_EQ(data, 3);
}

TEST_F(MembersTest, AnOlderServiceObjectIsNotAskedForWhatItsVersionLacks)
{
    // index is the number the service object is asked with; text picks GetPropertyString over
    // GetPropertyNumber.
    struct Gate {
        DISPID id;
        LONG index;
        LONG minor;  // the first minor version that has it
        bool text;
    };
    const Gate gates[] = {
        {id::AutoDisable, 10, 2, false},          {id::BinaryConversion, 11, 2, false},
        {id::DataCount, 12, 2, false},            {id::DecodeData, 10001, 2, false},
        {id::ScanDataType, 10002, 2, false},      {id::ScanDataLabel, 1010002, 2, true},
        {id::CapPowerReporting, 501, 3, false},   {id::PowerNotify, 13, 3, false},
        {id::PowerState, 14, 3, false},           {id::CapStatisticsReporting, 502, 8, false},
        {id::CapUpdateStatistics, 503, 8, false}, {id::CapCompareFirmwareVersion, 504, 9, false},
        {id::CapUpdateFirmware, 505, 9, false},   {id::Claimed, 1, 0, false},
        {id::ScanData, 1010001, 0, true},
    };
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.id);
        // Nonzero seeds let a covered read show its value; an uncovered read gets 0 or "[Error]"
        // from the control.
        slot(1).numbers[g.index] = 5;
        slot(1).strings[g.index] = "five";
        // Each gate is tried one minor below its threshold and at it; for the minor-0 rows
        // (Claimed, ScanData) the value -1 is skipped.
        for (const LONG minor : {g.minor - 1, g.minor}) {
            if (minor < 0)
                continue;
            Control control;
            // E.g. minor 2 gives 1000000 + 2*1000 = 1002000.
            OpenAt(control, 1000000 + minor * 1000);
            const bool covered = minor >= g.minor;
            const std::string asked =
                std::string(g.text ? "GetPropertyString(" : "GetPropertyNumber(") + std::to_string(g.index) + ")";
            if (g.text)
                EXPECT_EQ(control.text(g.id), covered ? "five" : "[Error]");
            else
                EXPECT_EQ(control.get(g.id) != 0, covered);
            // Below the threshold the fake must not be asked at all, not merely have its answer
            // hidden.
            EXPECT_EQ(Asked(slot(1), asked), covered);
            // Each pass builds its own control, so each is closed before the next opens.
            EXPECT_EQ(control.call(id::Close), 0);
        }
    }

    // Methods and writes: 104 without a call.
    struct MethodGate {
        DISPID id;
        LONG minor;
        std::vector<DispatchArg> args;
        // The call text the fake is expected to record, used with Asked.
        const char* call;
    };
    BSTR statistics = nullptr;
    LONG compared = 0;
    const MethodGate methods[] = {
        {id::ResetStatistics, 8, {DispatchArg::latin1("a")}, "ResetStatistics(a)"},
        {id::RetrieveStatistics, 8, {DispatchArg::bstrRef(&statistics)}, "RetrieveStatistics(&)"},
        {id::UpdateStatistics, 8, {DispatchArg::latin1("b")}, "UpdateStatistics(b)"},
        {id::CompareFirmwareVersion, 9, {DispatchArg::latin1("c"), DispatchArg::i4Ref(&compared)},
         "CompareFirmwareVersion(c,&0)"},
        {id::UpdateFirmware, 9, {DispatchArg::latin1("d")}, "UpdateFirmware(d)"},
        {id::ClearInputProperties, 10, {}, "ClearInputProperties()"},
    };
    for (const MethodGate& m : methods) {
        SCOPED_TRACE(m.call);
        // No minor in this table is 0, so no pass needs skipping.
        for (const LONG minor : {m.minor - 1, m.minor}) {
            Control control;
            OpenAt(control, 1000000 + minor * 1000);
            const bool covered = minor >= m.minor;
            // Below the threshold the method answers 104, and ResultCode agrees, without reaching
            // the fake.
            EXPECT_EQ(control.call(m.id, m.args), covered ? 0 : 104);
            EXPECT_EQ(control.get(id::ResultCode), covered ? 0 : 104);
            EXPECT_EQ(Asked(slot(1), m.call), covered);
            // The statistics text is freed after every pass; SysFreeString accepts a null BSTR.
            SysFreeString(statistics);
            statistics = nullptr;
            // compared goes back to 0 so the recorded text "CompareFirmwareVersion(c,&0)" matches
            // on each pass.
            compared = 0;
            control.call(id::Close);
        }
    }

    Control control;
    // At 1.2 (1002000) AutoDisable, which needs minor 2, is forwarded, while PowerNotify, which
    // needs minor 3, is refused with 104 and never sent.
    OpenAt(control, 1002000);
    control.put(id::AutoDisable, DispatchArg::boolean(true));
    EXPECT_EQ(slot(1).Calls().back(), "SetPropertyNumber(10,1)");
    // A boolean read answers VARIANT_TRUE (-1), though the fake was sent 1.
    EXPECT_EQ(control.get(id::AutoDisable), VARIANT_TRUE);
    control.put(id::PowerNotify, DispatchArg::i4(1));
    EXPECT_EQ(control.get(id::ResultCode), 104);
    EXPECT_FALSE(Asked(slot(1), "SetPropertyNumber(13,1)"));
}

TEST_F(MembersTest, PropertiesAndMethodsGoToTheServiceObject)
{
    Control control;
    // 1013000 is 1.13.0, above every threshold in the gate tables.
    OpenAt(control, 1013000);
    fakeso::Slot& so = slot(1);

    // A boolean true goes out as 1, a DataEventEnabled of 7 also goes out as 1, and
    // BinaryConversion keeps 2; the fake indices are 3, 2 and 11.
    control.put(id::DeviceEnabled, DispatchArg::boolean(true));
    control.put(id::DataEventEnabled, DispatchArg::i4(7));  // any nonzero is true
    control.put(id::BinaryConversion, DispatchArg::i4(2));
    EXPECT_EQ(so.Calls(), (std::vector<std::string>{"SetPropertyNumber(3,1)", "SetPropertyNumber(2,1)",
                                                     "SetPropertyNumber(11,2)"}));
    EXPECT_EQ(control.get(id::DeviceEnabled), VARIANT_TRUE);
    EXPECT_EQ(control.get(id::BinaryConversion), 2);
    {
        // The fake's stores are changed under its mutex, as OpenAt does.
        std::lock_guard lock(so.mutex);
        so.numbers[6] = 114;
        so.numbers[7] = 281;
        // Six bytes with an embedded NUL and byte 0xE9; the literal is split so "\0" is not read
        // together with "34" as one octal escape. ScanData must come back with all six bytes
        // unchanged.
        so.strings[1010001] = std::string("12\0" "34\xE9", 6);
    }
    // With no failure of its own, the control reports the fake's index 6 as ResultCode and index 7
    // as ResultCodeExtended.
    EXPECT_EQ(control.get(id::ResultCode), 114);  // asked: no failure of its own
    EXPECT_EQ(control.get(id::ResultCodeExtended), 281);
    EXPECT_EQ(control.text(id::ScanData), std::string("12\0" "34\xE9", 6));

    // By-reference arguments reach the caller's variables.
    LONG data = 41;
    // The same BSTR variable is passed by reference to DirectIO and then RetrieveStatistics, and
    // is freed once at the end.
    BSTR text = platform::bstrFromAnsi("in");
    EXPECT_EQ(control.call(id::DirectIO, {DispatchArg::i4(18), DispatchArg::i4Ref(&data), DispatchArg::bstrRef(&text)}),
              0);
    // The fake writes back data + 1, 41 to 42, and prefixes the text with "dio:".
    EXPECT_EQ(data, 42);
    EXPECT_EQ(platform::ansiFromBstr(text), "dio:in");
    EXPECT_EQ(control.call(id::RetrieveStatistics, {DispatchArg::bstrRef(&text)}), 0);
    EXPECT_EQ(platform::ansiFromBstr(text), "<stats/>");
    SysFreeString(text);
    LONG compared = 0;
    EXPECT_EQ(control.call(id::CompareFirmwareVersion, {DispatchArg::latin1("fw.mocf"), DispatchArg::i4Ref(&compared)}),
              0);
    EXPECT_EQ(compared, 7);

    {
        std::lock_guard lock(so.mutex);
        // methodResult makes the fake's methods answer 106, showing that CheckHealth's result is
        // the service object's.
        so.methodResult = 106;
    }
    EXPECT_EQ(control.call(id::CheckHealth, {DispatchArg::i4(2)}), 106);
    EXPECT_EQ(so.Calls().back(), "CheckHealth(2)");

    // FreezeEvents: frozen in the service object first, thawed in it last.
    control.put(id::FreezeEvents, DispatchArg::boolean(true));
    EXPECT_EQ(so.Calls().back(), "SetPropertyNumber(4,1)");
    EXPECT_EQ(control.get(id::FreezeEvents), VARIANT_TRUE);
    control.put(id::FreezeEvents, DispatchArg::boolean(false));
    EXPECT_EQ(so.Calls().back(), "SetPropertyNumber(4,0)");
}

TEST_F(MembersTest, AFailingServiceObjectCallGives104)
{
    Control control;
    OpenAt(control, 1013000);
    {
        std::lock_guard lock(slot(1).mutex);
        // failCalls makes the fake's calls fail; the seeded DeviceEnabled value and label would
        // show through if a failed call's output were used.
        slot(1).failCalls = true;
        slot(1).numbers[3] = 1;
        slot(1).strings[1010001] = "label";
    }
    // A failed call gives 104, whichever method it is.
    EXPECT_EQ(control.call(id::ClaimDevice, {DispatchArg::i4(0)}), 104);
    EXPECT_EQ(control.get(id::ResultCode), 104);
    EXPECT_EQ(control.call(id::CheckHealth, {DispatchArg::i4(1)}), 104);
    EXPECT_EQ(control.get(id::ResultCode), 104);
    control.put(id::DeviceEnabled, DispatchArg::boolean(true));
    EXPECT_EQ(control.get(id::ResultCode), 104);
    // After the failed put, DeviceEnabled still reads 0 rather than the fake's seeded 1.
    EXPECT_EQ(control.get(id::DeviceEnabled), 0);
    EXPECT_EQ(control.text(id::ScanData), "[Error]");
    // Close still answers 0 while the fake fails.
    EXPECT_EQ(control.call(id::Close), 0);
}

TEST_F(MembersTest, RegistrationWritesTheControlsIdentityAndRemovesIt)
{
    const std::string clsid = "{60AE66F2-D32B-4751-8BF9-A4889F1205F1}";
    const std::string classKey = "CLSID\\" + clsid;
    // Reads a key's default value (name null) or a named one; "<no key>" and "<no value>" tell an
    // absent key from a key without that value.
    auto text = [](const std::string& key, const char* name = nullptr) {
        HKEY handle = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
            return std::string("<no key>");
        // Zero-filled, with size one short of the buffer, so even a full-length value stays
        // NUL-terminated.
        char buffer[600] = {};
        DWORD size = sizeof buffer - 1;
        const LONG status = RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(handle);
        return status == ERROR_SUCCESS ? std::string(buffer) : std::string("<no value>");
    };
    const std::string library = controltest::LibraryPath("libVXOPOSScanner.so");
    const std::pair<std::string, std::pair<const char*, std::string>> expected[] = {
        {"VXOPOS.Scanner.1.13", {nullptr, "VXOPOS Scanner Control 1.13.0.2"}},
        {"VXOPOS.Scanner.1.13\\CLSID", {nullptr, clsid}},
        {"VXOPOS.Scanner", {nullptr, "VXOPOS Scanner Control 1.13.0.2"}},
        {"VXOPOS.Scanner\\CLSID", {nullptr, clsid}},
        {"VXOPOS.Scanner\\CurVer", {nullptr, "VXOPOS.Scanner.1.13.0.2"}},
        {classKey, {nullptr, "VXOPOS Scanner Control 1.13.0.2"}},
        {classKey, {"BuildInformation", "OPOS 1.13.0.2"}},
        {classKey + "\\ProgID", {nullptr, "VXOPOS.Scanner.1.13"}},
        {classKey + "\\VersionIndependentProgID", {nullptr, "VXOPOS.Scanner"}},
        {classKey + "\\InprocServer32", {nullptr, std::filesystem::canonical(library).string()}},
        {classKey + "\\InprocServer32", {"ThreadingModel", "Apartment"}},
        {classKey + "\\MiscStatus", {nullptr, "0"}},
        {classKey + "\\MiscStatus\\1", {nullptr, "132497"}},
        {classKey + "\\ToolboxBitmap32", {nullptr, std::filesystem::canonical(library).string() + ", 101"}},
        {classKey + "\\TypeLib", {nullptr, "{0CB2453F-D506-43E6-8926-4BC940E99967}"}},
        {classKey + "\\Version", {nullptr, "1.0"}},
        {classKey + "\\Programmable", {nullptr, "<no value>"}},
        {classKey + "\\Control", {nullptr, "<no value>"}},
        {classKey + "\\Insertable", {nullptr, "<no value>"}},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(text(key, value.first), value.second) << key << " " << (value.first ? value.first : "");

    // The stale interface key goes at registration; everything at
    // unregistration.
    const std::string stale = "SOFTWARE\\Classes\\Interface\\{CCB90181-B81E-11D2-AB74-0040054C3719}";
    // The planted value makes the interface key exist before registration, so its absence
    // afterwards is a result of RegisterLibrary.
    controltest::SetText(stale + "\\ProxyStubClsid32", nullptr, "x");
    ASSERT_EQ(controltest::RegisterLibrary("libVXOPOSScanner.so"), S_OK);
    EXPECT_EQ(text("Interface\\{CCB90181-B81E-11D2-AB74-0040054C3719}"), "<no key>");

    // A write that fails makes registration fail.
    {
        vxtest::TempDir dir;
        // The registry path is placed below an ordinary file, so the store cannot be written and
        // registration must answer SELFREG_E_CLASS.
        std::ofstream(dir.file("plain-file")) << "not a folder";
        platform::setRegistryPath(dir.file("plain-file") + "/registry.db");
        EXPECT_EQ(controltest::RegisterLibrary("libVXOPOSScanner.so"), SELFREG_E_CLASS);
        // The registry path is set back before the block ends, so the unregistration below works
        // on the same store as before.
        platform::setRegistryPath("");
    }

    HMODULE module = LoadLibraryA(library.c_str());
    // Unregistration goes through the library's own export; the checks below need all three root
    // keys gone.
    const auto unregister = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    // The three roots are checked as std::string so that the literals and classKey's text can be
    // passed to text.
    for (const std::string key : {"VXOPOS.Scanner.1.13", "VXOPOS.Scanner", classKey.c_str()})
        EXPECT_EQ(text(key), "<no key>") << key;
    FreeLibrary(module);
}

TEST_F(MembersTest, OneDualInterfaceAnswersEveryVersionsIdentity)
{
    WriteDevice("dev", 1);
    Control control;
    IOPOSScanner* scanner = nullptr;
    ASSERT_EQ(control.dispatch()->QueryInterface(IID_IOPOSScanner, reinterpret_cast<void**>(&scanner)), S_OK);
    // Each older interface version must give back the very same pointer, so one object serves all
    // of them.
    for (const IID& iid : {IID_IOPOSScanner_1_5, IID_IOPOSScanner_1_8, IID_IOPOSScanner_1_9, IID_IOPOSScanner_1_10}) {
        IUnknown* other = nullptr;
        ASSERT_EQ(control.dispatch()->QueryInterface(iid, reinterpret_cast<void**>(&other)), S_OK);
        EXPECT_EQ(static_cast<void*>(other), static_cast<void*>(scanner));
        // Each extra reference from QueryInterface is released; scanner keeps its own until the
        // end.
        other->Release();
    }
    IUnknown* none = nullptr;
    // The event interface is not offered by the control itself.
    EXPECT_EQ(control.dispatch()->QueryInterface(DIID__IOPOSScannerEvents, reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);

    // Open through the dual interface takes a BSTR, which the test frees after the call.
    BSTR device = platform::bstrFromAnsi("dev");
    LONG result = -1;
    EXPECT_EQ(scanner->Open(device, &result), S_OK);
    EXPECT_EQ(result, 0);
    SysFreeString(device);
    LONG version = 0;
    EXPECT_EQ(scanner->get_ControlObjectVersion(&version), S_OK);
    EXPECT_EQ(version, 1013002);
    EXPECT_EQ(scanner->ClearInputProperties(&result), S_OK);
    EXPECT_EQ(slot(1).Calls().back(), "ClearInputProperties()");
    EXPECT_EQ(scanner->Close(&result), S_OK);
    EXPECT_EQ(result, 0);
    scanner->Release();
}

TEST_F(MembersTest, TheLibraryCanUnloadOnlyWithoutControlsAndLocks)
{
    HMODULE module = LoadLibraryA(controltest::LibraryPath("libVXOPOSScanner.so").c_str());
    const auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    const auto getClass = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
    {
        Control control;
        // A live control holds the library, and its destruction lets go of it.
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClass(CLSID_OPOSScanner, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // LockServer(TRUE) also holds the library; at the next check the factory is still referenced
    // yet unloading is allowed again, so only the lock counts.
    factory->LockServer(TRUE);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(canUnload(), S_OK);
    factory->Release();
    FreeLibrary(module);
}

}  // namespace
}  // namespace control_members_test
