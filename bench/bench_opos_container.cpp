// Scan to DataEvent on an OPOS application's thread: the scanner control
// and the service object, both loaded through the registry as an
// application loads them, an RS-232 scanner at 115200 baud, the control
// hosted on a thread that pumps its messages. The facade's own scan to
// callback (bench_facade.cpp) runs in the same program as its anchor.
// Before each scan a random pause (0-10 ms). Counters: p50 and p99 of scan
// to DataEvent on the container's thread, of the wire time the scanner
// delivered, and of the time beyond it ("over_wire", iteration by
// iteration), in microseconds.
#include "BenchSupport.h"

#include "OposScanner.h"

#include "simulator/identity_model.h"
#include "simulator/serial_model.h"
#include "simulator/virtual_serial_port.h"

#include "platform/com.h"
#include "platform/dispatch.h"
#include "platform/module.h"
#include "platform/ole.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The dispatch ids used on the scanner control: Open, ClaimDevice and Close are called as methods
// returning a LONG, while DeviceEnabled and DataEventEnabled are set as properties.
enum : DISPID { DataEventEnabled = 16, DeviceEnabled = 17, ClaimDevice = 32, Close = 35, Open = 37 };

// The application's sink: counts DataEvents (id 1) with the time of the last.
class Events final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing is ever deleted, because the sink lives on the benchmark's
    // stack, is declared before the Container, and so outlives the thread that calls it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Only id 1 counts. The lock guards m_count and m_last, which are written by whichever thread
    // fires the event and read by the benchmark thread.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == 1) {
            std::lock_guard lock(m_mutex);
            ++m_count;
            m_last = Clock::now();
            m_changed.notify_all();
        }
        return S_OK;
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // This waits up to 10 seconds for the count to pass `seen`, which is read before the scan, and
    // returns false on timeout. Either way `at` gets the latest DataEvent's time, so if two events
    // arrived it holds the later one.
    bool waitBeyond(int seen, Clock::time_point& at)
    {
        std::unique_lock lock(m_mutex);
        const bool arrived = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count > seen; });
        at = m_last;
        return arrived;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    Clock::time_point m_last;
};

// Loads the library from VX_BENCH_BIN and calls its DllRegisterServer. It returns false if the
// library, the export or the call fails, and any result but S_OK counts as a failure.
bool Register(const char* name)
{
    const std::string path = std::string(VX_BENCH_BIN) + "/" + name;
    HMODULE library = LoadLibraryA(path.c_str());
    const auto registerServer =
        library != nullptr ? reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(library, "DllRegisterServer"))
                           : nullptr;
    return registerServer != nullptr && registerServer() == S_OK;
}

// Writes the device entry that Open names: the default value is the service object's ProgID, PORT
// is the simulated port's COM name, and AUTODETECT is False. Because of the &&, writing stops
// after the first value that fails, and each size counts the terminating NUL.
bool WriteEntry(const std::string& comName)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\BenchContainer", 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool written = true;
    for (const auto& [name, text] : {std::pair<const char*, std::string>{nullptr, "VX.ScannerSO"},
                                     {"PORT", comName}, {"AUTODETECT", "False"}})
        written = written && RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// The application's thread: creates the control, connects the sink and
// pumps messages; work is handed to it and waited for.
class Container {
public:
    // The constructor returns only after the thread has set m_threadId and created and advised the
    // control, or failed to. The wait is also needed because `started` lives in this frame.
    explicit Container(Events& events)
    {
        std::promise<void> started;
        m_thread = std::thread([this, &events, &started] {
            m_threadId = GetCurrentThreadId();
            MSG message{};
            // PM_NOREMOVE makes the thread's message queue exist before `started` is signalled.
            // Without it, PostThreadMessageW from run could fail and its task would be lost.
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
            CLSID clsid{};
            IDispatch* created = nullptr;
            // If the ProgID or the creation fails, control stays empty and the loop still runs.
            // The benchmark then sees control.get() as null and skips.
            if (SUCCEEDED(CLSIDFromProgID(u"VXOPOS.Scanner", &clsid)) &&
                SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&created)))) {
                control.attach(created);
                IConnectionPointContainer* points = nullptr;
                IConnectionPoint* point = nullptr;
                DWORD cookie = 0;
                if (SUCCEEDED(created->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)))) {
                    if (SUCCEEDED(points->FindConnectionPoint(DIID__IOPOSScannerEvents, &point))) {
                        point->Advise(&events, &cookie);
                        point->Release();
                    }
                    points->Release();
                }
            }
            started.set_value();
            // GetMessageW returns 0 on WM_QUIT and -1 on error, and either ends the loop. Thread
            // messages carrying kTask hold a heap-allocated std::function, which is run and
            // deleted here. All other messages are dispatched so the control's windows are
            // serviced.
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (message.hwnd == nullptr && message.message == kTask) {
                    auto* task = reinterpret_cast<std::function<void()>*>(message.lParam);
                    (*task)();
                    delete task;
                    continue;
                }
                DispatchMessageW(&message);
            }
            // The control is released on the thread that created it.
            control.release();
        });
        started.get_future().wait();
    }
    // Posts WM_QUIT to the pump and joins the thread, which releases the control on its way out.
    ~Container()
    {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    // Blocks until the task has run on the container's thread. That is why capturing `work` and
    // `done` by reference stays valid.
    void run(std::function<void()> work)
    {
        std::promise<void> done;
        PostThreadMessageW(m_threadId, kTask, 0, reinterpret_cast<LPARAM>(new std::function<void()>([&] {
                               work();
                               done.set_value();
                           })));
        done.get_future().wait();
    }

    platform::DispatchDriver control;  // used on the container's thread

private:
    static constexpr UINT kTask = WM_APP + 9;
    std::thread m_thread;
    DWORD m_threadId = 0;
};

// The setup order is: plug the simulated port, find its COM name, register both libraries, write
// the entry, start the container, then open, claim and enable on the container's thread. Only
// after that does the timed loop run.
void BM_SerialScanToContainerDataEvent(benchmark::State& state)
{
    vxbench::isolate();
    vxsim::SerialModel model = *vxsim::findSerialModel("rs232");
    model.baudRate = 115200;
    model.menu = vxsim::identityMenu(*vxsim::findIdentityModel("arch0"));
    vxsim::VirtualSerialPort scanner(model, "bench-container-serial");
    if (!scanner.plug()) {
        state.SkipWithError(("cannot plug the simulated scanner: " + scanner.lastError()).c_str());
        return;
    }
    std::string comName;
    // Picks the listing entry whose device path is the simulated pty; if several match, the last
    // one wins.
    for (const auto& listed : platform::listSerialPorts())
        if (listed.devicePath == scanner.ptyPath())
            comName = listed.comName;
    if (comName.empty()) {
        state.SkipWithError("the simulated scanner's port is not listed");
        return;
    }
    if (!Register("libVXOPOSScanner.so") || !Register("libVXKestrelSO.so") || !WriteEntry(comName)) {
        state.SkipWithError("cannot register the control and the service object or write the entry");
        return;
    }
    Events events;
    Container container(events);
    // The -1 matters: if the control was never created, the task returns at once, `opened` stays
    // -1, and the check below skips.
    LONG opened = -1;
    container.run([&] {
        if (container.control.get() == nullptr)
            return;
        container.control.callI4(Open, {platform::DispatchArg::latin1("BenchContainer")}, &opened);
        // Each step runs only if the previous one returned 0. ClaimDevice waits up to 10000.
        if (opened == 0)
            container.control.callI4(ClaimDevice, {platform::DispatchArg::i4(10000)}, &opened);
        if (opened == 0)
            container.control.invoke(DeviceEnabled, DISPATCH_PROPERTYPUT, {platform::DispatchArg::boolean(true)},
                                     nullptr);
    });
    if (opened != 0) {
        state.SkipWithError("the control did not open and claim the scanner");
        return;
    }
    std::mt19937 random(42);
    // The pause is 0 to 10000 µs, and the fixed seed 42 gives the same pause sequence on every
    // run.
    std::uniform_int_distribution<int> pauseUs(0, 10000);
    std::vector<double> latencies;
    std::vector<double> wires;
    for (auto _ : state) {
        // Set again before every scan, on the container's thread, and finished before the pause
        // and the start time, so it stays outside the measured span.
        container.run([&] {
            container.control.invoke(DataEventEnabled, DISPATCH_PROPERTYPUT, {platform::DispatchArg::boolean(true)},
                                     nullptr);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        // The count is read before the scan starts, so only an event arriving after this scan can
        // pass `seen`.
        const int seen = events.count();
        const auto start = Clock::now();
        scanner.scan("LABEL123");
        Clock::time_point at;
        if (!events.waitBeyond(seen, at)) {
            state.SkipWithError("a label never became a DataEvent");
            break;
        }
        // For example, a DataEvent 3.2 ms after `start` gives 3200 µs, which is passed on as
        // 0.0032 s of manual iteration time.
        const double latency = std::chrono::duration<double, std::micro>(at - start).count();
        state.SetIterationTime(latency / 1e6);
        latencies.push_back(latency);
        // This is the scanner's delivery time relative to the same start. scanCounters uses it,
        // paired with the latency, to derive the time beyond the wire.
        wires.push_back(std::chrono::duration<double, std::micro>(scanner.deliveredAt() - start).count());
    }
    // Close and release run on the container's thread, before the Container destructor stops it.
    container.run([&] {
        LONG closed = 0;
        container.control.callI4(Close, {}, &closed);
        container.control.release();
    });
    // If the first iteration failed there is nothing to report, so no counters are set.
    if (latencies.empty())
        return;
    vxbench::scanCounters(state, latencies, wires);
}
// Runs 200 iterations timed by SetIterationTime, reported in milliseconds.
BENCHMARK(BM_SerialScanToContainerDataEvent)->Iterations(200)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
