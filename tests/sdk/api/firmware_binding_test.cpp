// What the SDK hands the flash library and how it reads the answers, with
// the fake flash library: the pushes in their order, each refusal's step
// code and text, the port path, the RS-232 block for serial devices only,
// the library's flash results, and buffers without a terminator.
#include "FirmwareFixture.h"

#include "api/CFirmwareUpdaterHelper.h"
#include "api/CFlashProcess.h"
#include "base/StringUtils.h"
#include "products/CProduct.h"

#include "platform/file.h"
#include "platform/hid.h"
#include "platform/serial.h"

#include <algorithm>
#include <cctype>

namespace firmware_binding_test {

using namespace vxtest;

namespace {

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Fixture over FakeFirmwareTest that adds ways to reset and read the fake library's call log, and
// a template with every optional library setting filled in.
class FirmwareBinding : public FakeFirmwareTest {
protected:
    // Empties the fake's call list while holding the same mutex that guards it. settingCalls then
    // shows only what was pushed after this point.
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(m_fake.control().mutex);
        m_fake.control().calls.clear();
    }
    // The calls since clearCalls, less Create and Destroy.
    std::vector<std::string> settingCalls()
    {
        std::vector<std::string> calls;
        // Dropping Create and Destroy leaves only settings, gets and flashes. The expected lists
        // below then do not depend on how many tools a load made or destroyed.
        for (const std::string& call : m_fake.control().snapshot())
            if (call != "Create" && call != "Destroy")
                calls.push_back(call);
        return calls;
    }
    // Starts from the fixture's template for this flash type and adds log type, level and file,
    // plus a protocol file. intialize therefore also pushes Set 3 and Set 5. The texts
    // "1,fl.log,1" and "ProtocolFile proto.txt" in the expectations come from these values.
    CFirmwareUpdaterTemplate fullTemplate(int flashType)
    {
        CFirmwareUpdaterTemplate updaterTemplate = fakeTemplate(flashType);
        updaterTemplate.logType = 1;
        updaterTemplate.logLevel = 1;
        updaterTemplate.logFile = "fl.log";
        updaterTemplate.protocolFile = "proto.txt";
        return updaterTemplate;
    }
};

// Serial devices get the RS-232 block, HID devices do not; the interface
// goes before the protocol file; a COM name keeps its case behind the
// device prefix, a HID path is handed on in upper case.
TEST_F(FirmwareBinding, PushesInOrder)
{
    plugSerial("rs232", "bind-serial");
    CDevice* serial = discoverOne({EIT_RS232});
    ASSERT_NE(serial, nullptr);
    // The original COM name is kept. The record's port name is replaced by a lower-case copy,
    // which shows that a serial name is passed on with its case unchanged.
    const std::string com = serial->portName;
    std::string lowered = com;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    serial->portName = lowered;
    m_connection.initialize();
    HANDLE handle = nullptr;
    // The facade accepts only a connected, exclusive connection, so the connect must succeed
    // before intialize is tried.
    ASSERT_EQ(m_connection.connect(serial, &handle, true, false, 10000), 0) << lastErrorOf(m_connection);

    CFirmwareUpdater updater;
    // Cleared just before intialize, so the expected list holds exactly what this one intialize
    // pushed.
    clearCalls();
    ASSERT_EQ(updater.intialize(&m_connection, fullTemplate(serial->product->flashType)), 0) << lastErrorOf(updater);
    // The sizes in Set 4 are wide-character byte counts without a terminator. For example, a name
    // like com3 gives the 8-character path \\.\com3 and "size 16". proto.txt has 9 characters and
    // gives "size 18".
    const std::string port = "\\\\.\\" + lowered;
    EXPECT_EQ(settingCalls(), (std::vector<std::string>{
                                  "Set 3 1,fl.log,1 size 24",
                                  "Set 1 callback",
                                  "Set 7 0",
                                  "Set 5 proto.txt size 18",
                                  "Set 4 " + port + " size " + std::to_string(2 * port.size()),
                                  "Set 8 9600 size 56",
                                  "Get 6",
                              }));
    // Frees the serial port. The HID half below uses its own connection object.
    ASSERT_EQ(m_connection.disconnect(), 0);

    vxsim::HidModel hid = hidScannerModel("hid-pos", "LOB", "SN-LOB");
    hid.product = "Varnex Area Imager";
    plugHid(hid, "bind-hid");
    DeviceList found;
    CDiscovery discovery;
    discovery.initialize();
    // Only the HID scanner just plugged may match, so exactly one record is required.
    ASSERT_EQ(discovery.enumerate(searchTemplate({EIT_USB_HID_BARCODE_SCANNER}), &found.devices, 30000), 0);
    ASSERT_EQ(found.devices.size(), 1u);
    CConnection hidConnection;
    hidConnection.initialize();
    ASSERT_EQ(hidConnection.connect(found.devices[0], &handle, true, false, 10000), 0);
    clearCalls();
    // A template with no log or protocol values. Set 3, Set 5 and, for HID, Set 8 are absent from
    // the expected list.
    CFirmwareUpdaterTemplate plain = fakeTemplate(found.devices[0]->product->flashType);
    ASSERT_EQ(updater.intialize(&hidConnection, plain), 0) << lastErrorOf(updater);
    const std::string hidPath = upper(found.devices[0]->portName);
    // Proves the discovered path really had lower-case letters. Otherwise the upper-case
    // expectation below would hold trivially.
    EXPECT_NE(hidPath, found.devices[0]->portName);
    EXPECT_EQ(settingCalls(), (std::vector<std::string>{
                                  "Set 1 callback",
                                  "Set 7 1",
                                  "Set 4 " + hidPath + " size " + std::to_string(2 * hidPath.size()),
                                  "Get 6",
                              }))
        << "no log setting without one, no protocol file, no RS-232 block";
}

// A refused push stops the preparation: its step code and its text.
TEST_F(FirmwareBinding, EachRefusalHasItsStepAndText)
{
    plugSerial("rs232", "bind-refuse");
    CDevice* serial = connectFound({EIT_RS232});
    ASSERT_NE(serial, nullptr);
    const std::string port = "\\\\.\\" + serial->portName;
    // Each case gives the setting the fake refuses, the code it refuses with, the step code the
    // flash process reports, and the full text. Port and protocol-file refusals share step 3. The
    // init-string get refused with 9, a code outside the named set, shows an empty Return [].
    const struct {
        int setting;
        int refusal;
        int step;
        std::string text;
    } cases[] = {
        {CFS_LOGGING, CGSRET_FAILURE, 1, "API setLogging: Input[DebugLevel 1 DebugType1 fileName fl.log] Return [CGSRET_FAILURE]"},
        {CFS_FWCALLBACK, CGSRET_INVALID, 4, "API setCallback: Input[] Return [CGSRET_INVALID]"},
        {CFS_INTERFACE, CGSRET_FAILURE, 2, "API setInterface: Input[Interface 0] Return [CGSRET_FAILURE]"},
        {CFS_FLASH_PROTOCOL_SETTINGS, CGSRET_NOTSET, 3,
         "API setFlashProtocolSettings: Input[ProtocolFile proto.txt] Return [CGSRET_NOTSET]"},
        {CFS_PORTFILENAME, CGSRET_UNSUPPORTED, 3, "API setPortFileName: Input[PortName " + port + "] Return [CGSRET_UNSUPPORTED]"},
        {CFS_WIN32_232_SETTINGS, CGSRET_FAILURE, 7, "API setWin32Rs232Settings: Input[WIN32_232_T 96008N1] Return [CGSRET_FAILURE]"},
        {CFS_FLASH_INITSTRING, 9, 6, "API getFlashInitstring: Input[] Return []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both fields are overwritten every round, so a case never inherits the previous refusal.
        m_fake.control().refusedSetting = c.setting;
        m_fake.control().refusal = c.refusal;
        CFirmwareUpdaterHelper helper;
        // The helper reuses the connection's open handle. The facade below must produce the
        // identical text from its own preparation.
        HANDLE handle = m_connection.getHandle();
        EXPECT_EQ(helper.initializeForUpdater(serial, &handle, fullTemplate(serial->product->flashType)), 1);
        std::string text;
        helper.getLastError(text);
        EXPECT_EQ(text, c.text);
        std::string processText;
        // The flash process returns its step code as the result of getLastError and fills the same
        // text the helper reports.
        EXPECT_EQ(helper.getFlashProcess()->getLastError(processText), c.step);
        EXPECT_EQ(processText, c.text);
        // Through the facade: the same text.
        CFirmwareUpdater updater;
        // A fresh facade per case, so no earlier failed preparation carries over.
        EXPECT_EQ(updater.intialize(&m_connection, fullTemplate(serial->product->flashType)), 1);
        EXPECT_EQ(lastErrorOf(updater), c.text);
    }
}

// The interface value of a HID device in a refusal's text.
TEST_F(FirmwareBinding, RefusedInterfaceOfAHidDevice)
{
    CDevice* device = connectHid("bind-interface");
    ASSERT_NE(device, nullptr);
    // Only the refused setting is chosen. The expected text shows the fake then answers
    // CGSRET_FAILURE, and the HID interface value is 1 where the serial one is 0.
    m_fake.control().refusedSetting = CFS_INTERFACE;
    CFirmwareUpdater updater;
    EXPECT_EQ(updater.intialize(&m_connection, fakeTemplate(device->product->flashType)), 1);
    EXPECT_EQ(lastErrorOf(updater), "API setInterface: Input[Interface 1] Return [CGSRET_FAILURE]");
}

// The library's flash results: success and success after recovery give 0,
// a bad or incompatible file 2, every other answer 1; the text names the
// result (nothing for a value outside the table). The progress callback
// gets the caller's pointer.
TEST_F(FirmwareBinding, FlashResults)
{
    CDevice* device = connectHid("bind-results");
    ASSERT_NE(device, nullptr);
    // m_connection lets go of the device, so this test can open its own handle and use the
    // device-and-handle form of intialize.
    ASSERT_EQ(m_connection.disconnect(), 0);
    HANDLE handle = nullptr;
    CFirmwareUpdater updater;
    auto openHandle = [&] {
        // No sharing and overlapped I/O. The lambda reports failure only for INVALID_HANDLE_VALUE.
        handle = CreateFileA(device->portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    };
    ASSERT_TRUE(openHandle());
    ASSERT_EQ(updater.intialize(device, &handle, fakeTemplate(device->product->flashType)), 0) << lastErrorOf(updater);
    // A non-ASCII name checks that the file name reaches the library and its refusal text
    // unchanged.
    const std::string file = "Firmwäre.mocf";
    auto refusal = [&](const char* name) {
        return "API FlashScanner: Input[firmwareFileName " + file + "] Return [" + name + "]";
    };
    // Each case gives the answer the fake's FlashScanner returns, the facade's result and the last
    // error. The values 9 and -1 fall outside the table, so the name in brackets is empty.
    const struct {
        int answer;
        int result;
        std::string text;
    } cases[] = {
        {CUR_SUCCESS, 0, "flashFirmware successful!"},
        {CUR_SUCCESS_RECOVERY, 0, "flashFirmware successful!"},
        {CUR_FILEBAD, 2, refusal("CUR_FILEBAD")},
        {CUR_FILE_INCOMPATIBLE, 2, refusal("CUR_FILE_INCOMPATIBLE")},
        {CUR_FAILURE, 1, refusal("CUR_FAILURE")},
        {CUR_CANCELED, 1, refusal("CUR_CANCELED")},
        {CUR_FAILURE_BRICK, 1, refusal("CUR_FAILURE_BRICK")},
        {CUR_SCANNER_NOT_IN_BASE, 1, refusal("CUR_SCANNER_NOT_IN_BASE")},
        {CUR_SCANNER_LOW_BATTERY, 1, refusal("CUR_SCANNER_LOW_BATTERY")},
        {9, 1, refusal("")},
        {-1, 1, refusal("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        m_fake.control().flashResult = c.answer;
        // Each flash closes the caller's handle and sets it to nullptr. From the second case on,
        // it is reopened before flashing.
        if (handle == nullptr) {
            ASSERT_TRUE(openHandle());
        }
        ProgressLog progress;
        EXPECT_EQ(updater.flashFirmware(&progress, file), c.result);
        EXPECT_EQ(lastErrorOf(updater), c.text);
        EXPECT_EQ(handle, nullptr) << "the caller's handle is closed for the flash";
        progress.expectWholeRun();
    }
    // One FlashScanner call per case, 11 in all. No answer made the facade skip or repeat the
    // library's flash.
    EXPECT_EQ(m_fake.callsStartingWith("FlashScanner").size(), std::size(cases));
}

// After an update the worker can open the device's port again for the
// caller; a port that is gone gives its text.
TEST_F(FirmwareBinding, TheDeviceHandleOpensAgain)
{
    auto& serialPort = plugSerial("rs232", "bind-handle-serial");
    CDevice* serial = connectFound({EIT_RS232});
    ASSERT_NE(serial, nullptr);
    CFirmwareUpdaterHelper serialHelper;
    HANDLE serialHandle = m_connection.getHandle();
    // The helper keeps the address of serialHandle. getDeviceHandle later writes the reopened port
    // there, which is why the copy is cleared first.
    ASSERT_EQ(serialHelper.initializeForUpdater(serial, &serialHandle, fakeTemplate(serial->product->flashType)), 0);
    ASSERT_EQ(m_connection.disconnect(), 0);
    serialHandle = nullptr;
    ASSERT_TRUE(serialHelper.getDeviceHandle());
    ASSERT_NE(serialHandle, nullptr);
    DCB dcb{};
    // GetCommState succeeds only on a communications handle, which shows that a serial port, not
    // some other file, was opened.
    EXPECT_TRUE(GetCommState(serialHandle, &dcb)) << "an open serial handle";
    // The port is closed before unplugging, so the failed reopen below comes from the missing port
    // and not from a handle still held.
    EXPECT_TRUE(CloseHandle(serialHandle));
    serialPort.unplug();
    // Cleared so the next checks show a failed open leaves the caller's handle null.
    serialHandle = nullptr;
    EXPECT_FALSE(serialHelper.getDeviceHandle());
    std::string text;
    serialHelper.getLastError(text);
    EXPECT_EQ(text, "can't open the serial device!");
    EXPECT_EQ(serialHandle, nullptr);

    // The serial record is deleted and the list emptied before the HID half discovers into the
    // same list.
    for (CDevice* found : m_found.devices)
        delete found;
    m_found.devices.clear();
    CDevice* hid = connectHid("bind-handle-hid");
    ASSERT_NE(hid, nullptr);
    CFirmwareUpdaterHelper hidHelper;
    HANDLE hidHandle = m_connection.getHandle();
    ASSERT_EQ(hidHelper.initializeForUpdater(hid, &hidHandle, fakeTemplate(hid->product->flashType)), 0);
    ASSERT_EQ(m_connection.disconnect(), 0);
    hidHandle = nullptr;
    ASSERT_TRUE(hidHelper.getDeviceHandle());
    ASSERT_NE(hidHandle, nullptr);
    HIDD_ATTRIBUTES attributes{};
    // HidD_GetAttributes requires Size to hold the structure's size, and it succeeds only on a HID
    // handle.
    attributes.Size = sizeof attributes;
    EXPECT_TRUE(HidD_GetAttributes(hidHandle, &attributes)) << "an open HID handle";
    EXPECT_TRUE(CloseHandle(hidHandle));
    m_hidScanner->unplug();
    hidHandle = nullptr;
    EXPECT_FALSE(hidHelper.getDeviceHandle());
    hidHelper.getLastError(text);
    EXPECT_EQ(text, "can't open the usb hid device!");
}

// Buffers the library fills to the last byte, without a terminator, are
// read only to their end.
TEST_F(FirmwareBinding, AVersionWithoutTerminator)
{
    CDevice* device = connectHid("bind-version");
    ASSERT_NE(device, nullptr);
    CFirmwareUpdater updater;
    ASSERT_EQ(updater.intialize(&m_connection, fakeTemplate(device->product->flashType)), 0);
    // The fake fills the whole version buffer with 'V' and no terminating zero. A result of
    // exactly 1024 characters shows the SDK stopped at the buffer's end.
    m_fake.control().versionFillsBuffer = true;
    std::string version;
    ASSERT_EQ(updater.getDllVersion(version), 0) << lastErrorOf(updater);
    EXPECT_EQ(version, std::string(1024, 'V'));
    m_fake.control().versionFillsBuffer = false;
    // With the version get refused, the facade answers 1 with that get's text, and version is not
    // checked.
    m_fake.control().refusedSetting = CFS_VERSION;
    EXPECT_EQ(updater.getDllVersion(version), 1);
    EXPECT_EQ(lastErrorOf(updater), "API getVersion: Input[] Return [CGSRET_FAILURE]");
}

// The binding's whole sequence on stored values, as a host without the
// update worker runs it: its own push order, the flash, step 0.
TEST_F(FirmwareBinding, TheWholeSequence)
{
    // Drives the flash process directly: values are stored first, and flash pushes them.
    CFlashProcess process;
    // The library path is the fake's folder for flash type 2 plus the matching file name, widened
    // because setVXFlashDllFile takes a wide string.
    std::wstring library = stringToWString(fakeTemplate(2).flashDllFolder + "/libVXFLASH02.so");
    ASSERT_TRUE(process.setVXFlashDllFile(library));
    const std::wstring port = L"\\\\.\\COM7";
    const std::wstring firmware = L"f.mocf";
    process.setInterfaceValue(CIF_RS232);
    process.setPortFileNameValue(port.c_str());
    process.setCallbackValue(&ProgressLog::callback);
    // Zero-initialised, then 19200 baud, 7 data bits, even parity and two stop bits. The expected
    // "192007E2" is built from these values, as "96008N1" is from the serial device's default
    // above.
    win_rs232_settings settings{};
    settings.dcb.BaudRate = 19200;
    settings.dcb.ByteSize = 7;
    settings.dcb.Parity = EVENPARITY;
    settings.dcb.StopBits = TWOSTOPBITS;
    process.setWin32Rs232SettingsValue(settings);
    ProgressLog progress;
    process.setFlashScannerValue(&progress, firmware.c_str());
    // Cleared after all the setters. Every call in the expectation comes from flash, so the
    // setters themselves push nothing.
    clearCalls();
    ASSERT_TRUE(process.flash());
    std::string text;
    EXPECT_EQ(process.getLastError(text), 0);
    // flash has its own order: interface, port (8 wide characters, so size 16) and the init string
    // come first, then the callback, the RS-232 block and the flash.
    EXPECT_EQ(settingCalls(), (std::vector<std::string>{"Set 7 0", "Set 4 \\\\.\\COM7 size 16", "Get 6",
                                                         "Set 1 callback", "Set 8 19200 size 56", "FlashScanner f.mocf"}));
    EXPECT_EQ(CFlashProcess::getWin32Rs232SettingString(settings), "192007E2");
    progress.expectWholeRun();

    // A second flash on the same stored values, now with the RS-232 push refused. It reports step
    // 7 and quotes the stored settings string.
    m_fake.control().refusedSetting = CFS_WIN32_232_SETTINGS;
    EXPECT_FALSE(process.flash());
    EXPECT_EQ(process.getLastError(text), 7);
    EXPECT_EQ(text, "API setWin32Rs232Settings: Input[WIN32_232_T 192007E2] Return [CGSRET_FAILURE]");

    // Nothing loaded: every push says so.
    process.cleanUp();
    // After cleanUp, pushes fail with "Flash Dll is not loaded." instead of reaching a library.
    EXPECT_FALSE(process.setInterface());
    process.getLastError(text);
    EXPECT_EQ(text, "Flash Dll is not loaded.");
    EXPECT_FALSE(process.setCancelIO(1));
}

}  // namespace
}  // namespace firmware_binding_test
