// The result codes and last-error texts a caller provokes on the three
// facades without a working device: calls before initialize, refused
// requests and bad arguments; and the enumerator that throws.
#include "ApiFixture.h"

#include "api/DiscoveryEnumerators.h"
#include "base/CancelFlag.h"
#include "discovery/CSerialDevice.h"
#include "discovery/CUsbHidDevice.h"
#include "products/CProduct.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace facade_results_test {

using namespace vxtest;

namespace {

// Drives the three facades through tables of cases and compares both the returned code and the
// lastErrorOf text. Each case gets a fresh object, initialised or not as the case says. Discovery
// cases use a plugged RS-232 port and a HID scanner that EndlessMessage silences and floods, so a
// search can be held inside one question until it is cancelled or runs out of time.
// ScriptedEnumerators replaces the enumerator maker for one call so that failures no device can
// produce can be tested. Connection and collection cases mostly use hand-built records on ports
// that are not there, such as COM250.
class FacadeResultsTest : public ApiTest {};

// A HID scanner that answers no question and keeps sending reports none of
// which ends a message, from construction until destruction or until
// `bound` has passed; it then sends a last report, which ends any read that
// is still waiting for one, and answers again.
class EndlessMessage {
public:
    // Members are initialised in declaration order. So the scanner is silenced and both flags are
    // set before m_thread starts, which depends on m_thread being declared last. The thread uses
    // the scanner reference passed in, the same one that m_scanner holds.
    explicit EndlessMessage(vxsim::HidScanner& scanner, std::chrono::seconds bound = std::chrono::seconds(15))
        : m_scanner(silenced(scanner)), m_thread([this, &scanner, bound] {
              std::vector<std::uint8_t> more(64, 0);
              more[1] = 4;
              std::copy_n("more", 4, more.begin() + 5);
              // Byte 63 is the only byte that differs between the flood and the final report. Set
              // to 1, it keeps each report from ending the message, and it is cleared before the
              // last send.
              more[63] = 1;
              // The bound counts from thread start. The default of 15 s is well below the 60000 ms
              // budgets the tests give their searches. So if m_gaveUp is still false, something
              // other than the search's own timeout stopped the reader.
              const auto until = std::chrono::steady_clock::now() + bound;
              while (!m_stop) {
                  if (std::chrono::steady_clock::now() >= until) {
                      m_gaveUp = true;
                      break;
                  }
                  scanner.sendReport(more);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              // The final report is sent whether the loop ended through m_stop or through the
              // bound. Either way, a read still waiting for the message end returns.
              more[63] = 0;
              scanner.sendReport(more);
          })
    {
    }
    // Stop first, then join, so the final report has gone out. Only after that is the silence
    // lifted, so the scanner answers questions again for later cases.
    ~EndlessMessage()
    {
        m_stop = true;
        m_thread.join();
        // A default DataFaults undoes the silent fault set by the constructor.
        m_scanner.setDataFaults({});
    }
    EndlessMessage(const EndlessMessage&) = delete;
    EndlessMessage& operator=(const EndlessMessage&) = delete;
    // The bound ended the stream: whoever read it was not stopped before.
    bool gaveUp() const { return m_gaveUp; }

private:
    // Static so that it can run inside the member initialiser list, before any thread exists. It
    // returns the same scanner so m_scanner can bind to it.
    static vxsim::HidScanner& silenced(vxsim::HidScanner& scanner)
    {
        vxsim::DataFaults silent;
        silent.silent = true;
        scanner.setDataFaults(silent);
        return scanner;
    }

    // A reference: the scanner must outlive this object.
    vxsim::HidScanner& m_scanner;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gaveUp{false};
    std::thread m_thread;
};

TEST_F(FacadeResultsTest, DiscoveryCodes)
{
    // Found by the searches that look at RS-232 ports.
    plugSerial("rs232", "res-discovery");
    // Found by the searches that look at HID ports; its first question is
    // answered with a message that never ends in the rows that say so.
    vxsim::HidScanner& endless = plugHid(hidScannerModel("hid-pos", "ENDLESS", "SN-endless"), "res-endless");
    // Whether the scanner has been asked a question since `before` ones.
    const auto askedSince = [&endless](std::size_t before) {
        // before is copied in when askedSince is called. The predicate it returns then waits for a
        // question asked after that moment, not for one asked earlier.
        return [&endless, before] { return endless.menuCommands().size() > before; };
    };
    // Each case runs on its own CDiscovery. initialized decides whether initialize is called
    // first, and code and text are the expected return value and lastErrorOf string.
    struct Case {
        const char* name;
        bool initialized;
        std::function<int(CDiscovery&)> call;
        int code;
        std::string text;
        // Runs after the checks, before the object goes.
        std::function<void(CDiscovery&)> after = nullptr;
    };
    // A search that another thread runs meanwhile, held by the endless
    // message until it is cancelled.
    std::unique_ptr<EndlessMessage> held;
    // Declared outside the table because the "busy" case starts the holder search and the stream
    // in its call. Its after hook must then cancel the search, join the thread and destroy the
    // stream while the discovery object still lives.
    std::thread holder;
    // Atomic because the holder thread writes it and the test thread reads it in the after hook.
    std::atomic<int> holderResult{-1};
    // Each call searches the given kinds with a 5000 ms budget, and the list it fills is dropped.
    const auto enumerateKinds = [](std::vector<int> kinds) {
        return [kinds](CDiscovery& discovery) {
            DeviceList found;
            return discovery.enumerate(searchTemplate(kinds), &found.devices, 5000);
        };
    };
    const auto breakProbe = [](CDiscovery& discovery) {
        CDiscoveryTemplate search = searchTemplate({0});
        // Method 1 is the one refused with the "not support Break" text.
        search.method = 1;
        DeviceList found;
        return discovery.enumerate(search, &found.devices, 5000);
    };
    const auto physicalPorts = [](CDiscovery& discovery) {
        std::vector<std::string> ports;
        return discovery.getPhysicalComPorts(&ports);
    };
    const auto cancel = [](CDiscovery& discovery) { return discovery.cancelEnumerate(); };
    const std::vector<Case> cases = {
        {"enumerate before initialize", false, enumerateKinds({2}), 7, "discovery not been initialized!"},
        {"enumerate after unInitialize", true,
         [&](CDiscovery& discovery) {
             // Initialised by the loop, then uninitialised here. The object returns to the same
             // code 7 as one never initialised.
             discovery.unInitialize();
             return enumerateKinds({2})(discovery);
         },
         7, "discovery not been initialized!"},
        {"cancel before initialize", false, cancel, 7, "discovery not been initialized!"},
        {"physical ports before initialize", false, physicalPorts, 7, "discovery not been initialized!"},
        // The break probe is refused before the mutex is touched, but only
        // once the object is initialised.
        {"break method", true, breakProbe, 4, "Invalid discovery method, not support Break."},
        {"break method before initialize", false, breakProbe, 7, "discovery not been initialized!"},
        {"only unknown kinds", true, enumerateKinds({7, 9}), 0, "enumerate successful!"},
        // Without a list the search still runs and keeps nothing.
        {"no list", true,
         [](CDiscovery& discovery) { return discovery.enumerate(searchTemplate({2, 0}), nullptr, 10000); }, 0,
         "enumerate successful!"},
        {"cancel", true, cancel, 0, "cancelEnumerate successful!"},
        // A cancel from another thread while the device holds a question
        // with reports that never end the message.
        {"cancel during a search", true,
         [&](CDiscovery& discovery) {
             // The count is taken before the stream starts. So the canceller waits for the
             // question this search asks, and the cancel lands while the read is held rather than
             // before the search begins, where it would be lost.
             const auto asked = askedSince(endless.menuCommands().size());
             // The stream is built before enumerate so that the search's question gets no answer.
             // It is destroyed at the end of this lambda, after the canceller has joined, which
             // sends the final report and lifts the silence.
             EndlessMessage stream(endless);
             std::thread canceller([&] {
                 EXPECT_TRUE(waitUntil(asked));
                 discovery.cancelEnumerate();
             });
             DeviceList found;
             // The 60000 ms budget is far beyond the stream's bound. Code 2, with gaveUp still
             // false, therefore shows that the cancel ended the search rather than time.
             const int result = discovery.enumerate(searchTemplate({2}), &found.devices, 60000);
             canceller.join();
             EXPECT_FALSE(stream.gaveUp()) << "the search waited for the message to end";
             EXPECT_TRUE(found.devices.empty());
             return result;
         },
         2, "Fail in USB HID scanner enumeration. Cancelled."},
        // Another search holds the object longer than this one may wait.
        {"busy with another search", true,
         [&](CDiscovery& discovery) {
             const auto asked = askedSince(endless.menuCommands().size());
             // Kept in held, outside the lambda, so the stream keeps the holder's search waiting
             // after this call returns, until the after hook resets it.
             held = std::make_unique<EndlessMessage>(endless);
             // Runs the long search on the same object from another thread. Waiting until the
             // scanner has been asked means that search holds the object before the second
             // enumerate below tries to get it.
             holder = std::thread([&] {
                 DeviceList found;
                 holderResult = discovery.enumerate(searchTemplate({2}), &found.devices, 60000);
             });
             EXPECT_TRUE(waitUntil(asked));
             DeviceList found;
             // The 200 ms budget is shorter than the holder keeps the object, so this call gives
             // up waiting with code 1 and does not search.
             return discovery.enumerate(searchTemplate({2}), &found.devices, 200);
         },
         1, "wait for another operation timeout!",
         [&](CDiscovery& discovery) {
             // The cancel ends the holder's search with 2. The join comes before held.reset() so
             // the stream outlives the read it is holding.
             discovery.cancelEnumerate();
             holder.join();
             EXPECT_FALSE(held->gaveUp());
             held.reset();
             EXPECT_EQ(holderResult.load(), 2);
         }},
        // The flag is cleared when a search starts: a cancel before it is lost.
        {"cancel before enumerate", true,
         [](CDiscovery& discovery) {
             // Kind 7 makes the search find nothing. Code 0 shows that the cancel issued before it
             // did not carry over, because the flag is cleared when the search starts.
             discovery.cancelEnumerate();
             DeviceList found;
             return discovery.enumerate(searchTemplate({7}), &found.devices, 5000);
         },
         0, "enumerate successful!"},
        {"physical ports", true, physicalPorts, 0, "getPhysicalComPorts successful!"},
        {"HID ports, not initialised", false,
         [](CDiscovery& discovery) {
             // The lambda supplies the 0 itself. What is checked is that the listing works without
             // initialize and still sets its success text.
             discovery.listUsbHidPorts();
             return 0;
         },
         0, "listUsbHidPorts successful!"},
        {"serial ports, not initialised", false,
         [](CDiscovery& discovery) {
             discovery.listSerialPorts(false);
             return 0;
         },
         0, "listSerialPorts successful!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiscovery discovery;
        if (c.initialized)
            discovery.initialize();
        EXPECT_EQ(c.call(discovery), c.code);
        EXPECT_EQ(lastErrorOf(discovery), c.text);
        // The hook runs while this case's discovery object is still alive, because the holder
        // thread uses it by reference.
        if (c.after)
            c.after(discovery);
    }
}

// Enough devices already in the caller's list: nothing is searched, and the
// physical ports are appended behind what the list held.
TEST_F(FacadeResultsTest, DiscoveryAppendsToTheCallersLists)
{
    auto& scanner = plugSerial("rs232", "res-append");
    CDiscovery discovery;
    discovery.initialize();

    DeviceList found;
    // The list already holds one record before the search.
    auto* held = new CSerialDevice();
    found.devices.push_back(held);
    CDiscoveryTemplate search = searchTemplate({0});
    // With maxCount 1, the record already in the list meets the count, so enumerate returns 0
    // without touching any port.
    search.maxCount = 1;
    // The baseline of bytes the scanner has received. Comparing it afterwards proves that no probe
    // reached the port.
    const std::size_t before = scanner.received().size();
    EXPECT_EQ(discovery.enumerate(search, &found.devices, 10000), 0) << lastErrorOf(discovery);
    ASSERT_EQ(found.devices.size(), 1u);
    EXPECT_EQ(found.devices[0], held);
    EXPECT_EQ(scanner.received().size(), before);

    std::vector<std::string> ports = {"KEPT"};
    ASSERT_EQ(discovery.getPhysicalComPorts(&ports), 0) << lastErrorOf(discovery);
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0], "KEPT");
    // Entries added after KEPT begin with the COM name followed by " - ".
    EXPECT_EQ(ports[1].rfind(comNameOf(scanner) + " - ", 0), 0u) << ports[1];
}

// A connectible HID record of this kind on this path.
std::unique_ptr<CUsbHidDevice> hidRecord(int interfaceType, const std::string& path)
{
    // Marked connectible so that the calls given it get past the connectible check and reach the
    // interface and port checks.
    auto device = std::make_unique<CUsbHidDevice>();
    device->interfaceType = interfaceType;
    device->connectible = true;
    device->portName = path;
    return device;
}

// An enumerator that fails the way no device can make one fail.
class ScriptedEnumerator : public CDeviceEnumerator {
public:
    using Script = std::function<int(ScriptedEnumerator&)>;
    // The search and the caller's list pass straight to the base class, which keeps the list as
    // m_devices.
    ScriptedEnumerator(const CDiscoveryTemplate* search, std::vector<CDevice*>* devices, Script script)
        : CDeviceEnumerator(search, devices), m_script(std::move(script))
    {
    }
    // Whatever the script does, return a code or throw, is exactly what the search sees from this
    // kind.
    int enumerate() override { return m_script(*this); }
    // Gives a script the caller's list so it can add a device before failing.
    std::vector<CDevice*>& devices() { return *m_devices; }

private:
    Script m_script;
};

// Every kind's enumerator runs the script; the SDK's own maker comes back
// at the end of the scope.
class ScriptedEnumerators {
public:
    explicit ScriptedEnumerators(ScriptedEnumerator::Script script)
    {
        // The kind argument is ignored, so every kind gets a scripted enumerator. The script is
        // copied into the lambda and so stays valid for each enumerator made.
        setDiscoveryEnumeratorMaker([script](DiscoveryEnumeratorKind, const CDiscoveryTemplate* search,
                                             std::vector<CDevice*>* devices) -> std::unique_ptr<CDeviceEnumerator> {
            return std::make_unique<ScriptedEnumerator>(search, devices, script);
        });
    }
    // Passing nullptr puts back the SDK's own maker.
    ~ScriptedEnumerators() { setDiscoveryEnumeratorMaker(nullptr); }
    ScriptedEnumerators(const ScriptedEnumerators&) = delete;
    ScriptedEnumerators& operator=(const ScriptedEnumerators&) = delete;
};

// An enumerator that throws ends the search with 6 and the kind's failure
// text, unless the time ran out (1) or the caller cancelled (2) first; the
// devices found before stay the caller's, and the mutex is free again: a
// search from another thread (the mutex is recursive for its owner) gets
// it at once.
TEST_F(FacadeResultsTest, EnumeratorFailures)
{
    struct Case {
        const char* name;
        int kind;
        // The search's time budget in milliseconds; it is short only for the case that waits for
        // the timeout.
        DWORD budget;
        ScriptedEnumerator::Script script;
        int code;
        std::string text;
    };
    // Adds one record before the failure, so the size check after each case shows the list keeps
    // what was found.
    const auto found = [](ScriptedEnumerator& enumerator) { enumerator.devices().push_back(new CSerialDevice()); };
    // The texts show that the failure prefix depends on the kind. In these rows, kinds 2 and 3
    // give the USB HID text, 0 gives RS232, 1 gives USB Serial and 5 gives Serial Other.
    const std::vector<Case> cases = {
        {"standard exception", 2, 60000,
         [&](ScriptedEnumerator& enumerator) -> int {
             found(enumerator);
             throw std::runtime_error("probe lost");
         },
         6, "Fail in USB HID scanner enumeration. Exception:probe lost"},
        {"anything else thrown", 0, 60000,
         [&](ScriptedEnumerator& enumerator) -> int {
             found(enumerator);
             throw 42;
         },
         6, "Fail in RS232 scanner enumeration. Exception:unknown"},
        {"thrown after a cancel", 1, 60000,
         [&](ScriptedEnumerator& enumerator) -> int {
             found(enumerator);
             // Sets the cancel flag this enumerator carries, as a caller's cancel would. The throw
             // that follows therefore reports 2, with " Cancelled." after the exception text.
             requestCancel(enumerator.getCancelFlag());
             throw std::runtime_error("stopped");
         },
         2, "Fail in USB Serial scanner enumeration. Exception:stopped Cancelled."},
        {"thrown once the time ran out", 5, 300,
         [&](ScriptedEnumerator& enumerator) -> int {
             found(enumerator);
             // With a 300 ms budget this wait is short. Once isTimeout holds, the throw reports 1,
             // with " Timeout." appended.
             EXPECT_TRUE(waitUntil([&] { return enumerator.isTimeout(); }));
             throw std::runtime_error("late");
         },
         1, "Fail in Serial Other type interface enumeration. Exception:late Timeout."},
        {"a code of its own", 3, 60000,
         [&](ScriptedEnumerator& enumerator) {
             found(enumerator);
             // A failure code returned without a throw comes back unchanged as 9, and the text
             // carries no "Exception:" part.
             return 9;
         },
         9, "Fail in USB HID scanner enumeration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiscovery discovery;
        discovery.initialize();
        DeviceList list;
        {
            ScriptedEnumerators scripted(c.script);
            EXPECT_EQ(discovery.enumerate(searchTemplate({c.kind}), &list.devices, c.budget), c.code);
        }
        EXPECT_EQ(lastErrorOf(discovery), c.text);
        EXPECT_EQ(list.devices.size(), 1u);

        int later = -1;
        // A separate thread matters because the mutex is recursive. A search from this thread
        // would get it even if the failed search had left it held, whereas another thread would
        // wait out its 20000 ms and get 1.
        std::thread other([&] {
            DeviceList none;
            later = discovery.enumerate(searchTemplate({7}), &none.devices, 20000);
        });
        other.join();
        EXPECT_EQ(later, 0) << lastErrorOf(discovery);
    }
}

TEST_F(FacadeResultsTest, ConnectionCodes)
{
    // Besides the code and text, every case checks that the handle is left as it was and that the
    // object is still not connected.
    struct Case {
        const char* name;
        bool initialized;
        std::function<int(CConnection&, HANDLE*)> call;
        int code;
        std::string text;
    };
    // Builds a serial record of the given interface type on COM250, which lasts only for the
    // connect call. The third connect argument is the exclusive flag.
    const auto connectRecord = [](int type, bool exclusive, bool connectible = true) {
        return [=](CConnection& connection, HANDLE* handle) {
            auto device = serialRecord(type, "COM250");
            device->connectible = connectible;
            return connection.connect(device.get(), handle, exclusive, false, 5000);
        };
    };
    const std::string notInitialized = "Connection not initialized!";
    const std::string notConnectible = "This interface isn't connectible.";
    const std::vector<Case> cases = {
        {"connect before initialize", false, connectRecord(EIT_RS232, true), 4, notInitialized},
        {"disconnect before initialize", false, [](CConnection& c, HANDLE*) { return c.disconnect(); }, 4,
         notInitialized},
        {"callback before initialize", false,
         [](CConnection& c, HANDLE*) {
             return c.setDisconnectCallback(nullptr, [](void*, std::string&) {});
         },
         4, notInitialized},
        {"monitor mask before initialize", false, [](CConnection& c, HANDLE*) { return c.setMonitorMask(0x20); }, 4,
         notInitialized},
        {"port test before initialize", false,
         [](CConnection& c, HANDLE*) {
             // The preset value is not checked, since only the refusal code and text matter here.
             bool available = true;
             return c.isPortAvailable("COM1", &available);
         },
         4, notInitialized},
        {"null device", true, [](CConnection& c, HANDLE* handle) { return c.connect(nullptr, handle, true, false, 5000); },
         2, "Device is null."},
        {"device not connectible", true, connectRecord(EIT_RS232, true, false), 2, "Device is not connectible."},
        {"RS-232 shared", true, connectRecord(EIT_RS232, false), 2,
         "can't open with non exclusive access at RS232 device."},
        {"other serial shared", true, connectRecord(EIT_OTHER_SERIAL, false), 2,
         "can't open with non exclusive access at RS232 device."},
        {"USB serial shared", true, connectRecord(EIT_USB_SERIAL, false), 2,
         "can't open with non exclusive access at USB Serial device."},
        {"SurePOS interface", true, connectRecord(EIT_USB_HID_IBM_SUREPOS, true), 1, notConnectible},
        {"keyboard interface", true, connectRecord(EIT_USB_HID_KBD, true), 1, notConnectible},
        {"unknown interface", true, connectRecord(EIT_UNKNOWN, true), 1, notConnectible},
        {"disconnect, nothing connected", true, [](CConnection& c, HANDLE*) { return c.disconnect(); }, 0,
         "We are not connected currently."},
        // Kept for the next connection, whose loss it reports (see
        // LifecycleTest.DisconnectCallbackAcrossConnections); a null one
        // clears what was kept.
        {"callback before connect", true,
         [](CConnection& c, HANDLE*) {
             return c.setDisconnectCallback(nullptr, [](void*, std::string&) {});
         },
         0, "Set disconnection callback successfully!"},
        {"null callback before connect", true,
         [](CConnection& c, HANDLE*) { return c.setDisconnectCallback(nullptr, nullptr); }, 0,
         "Set disconnection callback successfully!"},
        {"monitor mask before connect", true, [](CConnection& c, HANDLE*) { return c.setMonitorMask(0x20); }, 2,
         "There is no device monitor currently."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CConnection connection;
        if (c.initialized)
            connection.initialize();
        // A value no refused connect would write. Any change to it shows that the handle was
        // touched.
        HANDLE untouched = reinterpret_cast<HANDLE>(0x5a5a);
        HANDLE handle = untouched;
        EXPECT_EQ(c.call(connection, &handle), c.code);
        EXPECT_EQ(lastErrorOf(connection), c.text);
        EXPECT_EQ(handle, untouched);
        EXPECT_FALSE(connection.isConnected());
    }
}

// The port test squeezes out blanks and ignores case, answers 0 whatever
// it finds, and sees a port that a connection holds as taken.
TEST_F(FacadeResultsTest, PortAvailability)
{
    auto& scanner = plugSerial("rs232", "res-avail");
    std::string lower = comNameOf(scanner);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Example: if the name were COM7, lower is "com7" and spread is " co \tm7 ", with blanks
    // inside the name and around it and in the wrong case.
    const std::string spread = " " + lower.substr(0, 2) + " \t" + lower.substr(2) + " ";
    CConnection connection;
    connection.initialize();

    bool available = false;
    EXPECT_EQ(connection.isPortAvailable(spread, &available), 0);
    EXPECT_TRUE(available);
    EXPECT_EQ(lastErrorOf(connection), "isPortAvailable successful!");
    available = true;
    // A port that is not there still gives 0, with available set to false.
    EXPECT_EQ(connection.isPortAvailable("COM250", &available), 0);
    EXPECT_FALSE(available);
    available = true;
    EXPECT_EQ(connection.isPortAvailable("\\\\?\\hid#nothing-here", &available), 0);
    EXPECT_FALSE(available);

    // Found and connected exclusively through the same object, which the port test must then
    // report as taken.
    CDevice* device = discoverOne({0});
    ASSERT_NE(device, nullptr);
    HANDLE handle = nullptr;
    ASSERT_EQ(connection.connect(device, &handle, true, false, 10000), 0) << lastErrorOf(connection);
    available = true;
    EXPECT_EQ(connection.isPortAvailable(spread, &available), 0);
    EXPECT_FALSE(available);
    // A second connect on a connected object is refused.
    EXPECT_EQ(connection.connect(device, &handle, true, false, 10000), 2);
    EXPECT_EQ(lastErrorOf(connection),
              "There is already one device connected. Please disconnect it before performing connecting another "
              "device.");
    EXPECT_TRUE(connection.isConnected());
    // After disconnect, the same spelling finds the port free again.
    EXPECT_EQ(connection.disconnect(), 0);
    EXPECT_EQ(connection.isPortAvailable(spread, &available), 0);
    EXPECT_TRUE(available);
}

TEST_F(FacadeResultsTest, DataCollectionCodesBeforeInitialize)
{
    // Every case runs on a collection that is never initialised, or that the call's own initialize
    // refuses.
    struct Case {
        const char* name;
        std::function<int(CDataCollection&)> call;
        int code;
        std::string text;
    };
    const std::string notInitialized = "data collection not been initialized!";
    // Set-up of this record, which the call keeps.
    const auto initializeWith = [](std::shared_ptr<CDevice> device) {
        return [device](CDataCollection& d) { return d.initialize(device.get(), nullptr, 1, 1000); };
    };
    const std::vector<Case> cases = {
        {"callback", [](CDataCollection& d) { return d.setCallback(nullptr, &RecordSink::callback); }, 3,
         notInitialized},
        {"pattern", [](CDataCollection& d) { return d.setPattern(CDataCollection::getDefaultPattern()); }, 3,
         notInitialized},
        // Not initialised is checked before the list.
        {"empty pattern", [](CDataCollection& d) { return d.setPattern({}); }, 3, notInitialized},
        {"synchronous command",
         [](CDataCollection& d) {
             int result = -1;
             // A refused synchronous command returns null, and its code comes only through result.
             EXPECT_EQ(d.sendMenuCmdSync(&result, menuFrame("BEPLVL?!"), 1000), nullptr);
             return result;
         },
         3, notInitialized},
        {"asynchronous command", [](CDataCollection& d) { return d.sendMenuCmdAsync(menuFrame("BEPLVL?!")); }, 3,
         notInitialized},
        {"switch to raw", [](CDataCollection& d) { return d.switchProcessorState(0); }, 3, notInitialized},
        {"flush", [](CDataCollection& d) { return d.flush(); }, 3, notInitialized},
        {"sub-products", [](CDataCollection& d) { return d.getSubProductDetails(1000); }, 3, notInitialized},
        {"shut down", [](CDataCollection& d) { return d.shutDown(); }, 0, "shutDown successful!"},
        {"current state", [](CDataCollection& d) { return d.getCurrentState(); }, 1, "getCurrentState successful!"},
        {"library version",
         [](CDataCollection& d) {
             std::string version;
             int result = d.getLibraryVersion(version);
             EXPECT_EQ(version, "3.1.04");
             return result;
         },
         0, "getLibraryVersion successful!"},
        {"null connection", [](CDataCollection& d) { return d.initialize(nullptr, 1, 1000); }, 1,
         "parameter error with connection object!"},
        {"connection without device",
         [](CDataCollection& d) {
             // Initialised but never connected, so it has no device and gives the same text as a
             // null connection.
             CConnection connection;
             connection.initialize();
             return d.initialize(&connection, 1, 1000);
         },
         1, "parameter error with connection object!"},
        {"null device", [](CDataCollection& d) { return d.initialize(nullptr, nullptr, 1, 1000); }, 1,
         "parameter error for device or handle!"},
        {"device not connectible",
         [](CDataCollection& d) {
             auto device = serialRecord(EIT_RS232, "COM250");
             device->connectible = false;
             return d.initialize(device.get(), nullptr, 1, 1000);
         },
         1, "the device is not connectible!"},
        {"keyboard interface", initializeWith(hidRecord(EIT_USB_HID_KBD, "\\\\?\\hid#keyboard")), 1,
         "port type not supported!"},
        {"serial port missing", initializeWith(serialRecord(EIT_RS232, "COM250")), 5, "serial port open failed!"},
        {"HID interface missing",
         initializeWith(hidRecord(EIT_USB_HID_BARCODE_SCANNER, "\\\\?\\hid#vid_0000&pid_0000#missing")), 5,
         "usbhid port open failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataCollection collection;
        EXPECT_EQ(c.call(collection), c.code);
        EXPECT_EQ(lastErrorOf(collection), c.text);
        // Nothing a refusal did leaves the object half initialised.
        EXPECT_EQ(collection.sendMenuCmdAsync(menuFrame("BEPLVL?!")), 3);
    }

    // The pass-throughs do nothing without a processor; the record stays
    // the caller's.
    CDataCollection collection;
    collection.injectData(nullptr);
    auto record = std::make_unique<CData>(4);
    collection.injectData(record.get());
    std::string buffer = "kept";
    // The buffer keeps its value because there is no processor to copy from.
    collection.getLocalBuff(buffer);
    EXPECT_EQ(buffer, "kept");
}

TEST_F(FacadeResultsTest, DefaultPatternIsTheNineMenuEndings)
{
    const std::vector<std::string> expected = {"\x06@", "\x06!", "\x06.", "\x15@", "\x15!",
                                               "\x15.", "\x05@", "\x05!", "\x05."};
    // The entries are compared in order as well as by value.
    EXPECT_EQ(CDataCollection::getDefaultPattern(), expected);
}

// Refusals of an initialised collection, and the set-up that finds a device
// record of the wrong kind for its interface.
TEST_F(FacadeResultsTest, DataCollectionRefusalsWhenInitialized)
{
    auto& scanner = plugSerial("rs232", "res-init");
    const std::string port = comNameOf(scanner);

    {
        // The port opens, but the record is no serial record: the port is
        // closed again.
        auto wrongKind = hidRecord(EIT_RS232, port);
        CDataCollection collection;
        EXPECT_EQ(collection.initialize(wrongKind.get(), nullptr, 1, 3000), 1);
        EXPECT_EQ(lastErrorOf(collection), "convert to CSerialDevice object failed!");
        CConnection probe;
        probe.initialize();
        bool available = false;
        probe.isPortAvailable(port, &available);
        EXPECT_TRUE(available);
    }

    auto device = serialRecord(EIT_RS232, port);
    CDataCollection collection;
    // The device overload with a null handle opens the port itself.
    ASSERT_EQ(collection.initialize(device.get(), nullptr, 1, 3000), 0) << lastErrorOf(collection);
    EXPECT_EQ(lastErrorOf(collection), "initialize successful!");

    struct Case {
        const char* name;
        std::function<int()> call;
        int code;
        std::string text;
    };
    // A product with nothing set, which the sub-product request refuses as having no sub product.
    CProduct plain;
    // All cases share this one initialised collection, in order. Each refusal must leave it
    // initialised for the cases after it, and "device without product" depends on the record's
    // product still being null.
    const std::vector<Case> cases = {
        {"initialize again", [&] { return collection.initialize(device.get(), nullptr, 1, 3000); }, 4,
         "data collection already been initialized!"},
        {"initialize again from a connection",
         [&] {
             CConnection connection;
             return collection.initialize(&connection, 1, 3000);
         },
         4, "data collection already been initialized!"},
        {"empty pattern list", [&] { return collection.setPattern({}); }, 1,
         "invalid pattern parameter, empty pattern!"},
        {"empty pattern entry", [&] { return collection.setPattern({"\x06@", ""}); }, 1,
         "invalid pattern parameter, it has empty value."},
        {"pattern", [&] { return collection.setPattern({"\x06@", "\x06."}); }, 0, "set Pattern successful!"},
        {"null callback", [&] { return collection.setCallback(nullptr, nullptr); }, 1, "callback pointer is null!"},
        {"callback", [&] { return collection.setCallback(&m_sink, &RecordSink::callback); }, 0,
         "setCallback successful!"},
        {"device without product", [&] { return collection.getSubProductDetails(1000); }, 4,
         "null device or product pointer!"},
        {"product that is no hub",
         [&] {
             device->product = &plain;
             int result = collection.getSubProductDetails(1000);
             // Put back so the record ends as it began before shutDown.
             device->product = nullptr;
             return result;
         },
         4, "null sub product pointer!"},
        {"flush", [&] { return collection.flush(); }, 0, "flush successful!"},
        {"current state", [&] { return collection.getCurrentState(); }, 1, "getCurrentState successful!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(lastErrorOf(collection), c.text);
    }
    // Shutdown of the initialised collection also reports 0.
    EXPECT_EQ(collection.shutDown(), 0);
    EXPECT_EQ(lastErrorOf(collection), "shutDown successful!");
}

}  // namespace
}  // namespace facade_results_test
