/*
 * Implements the scanner service object's open, claim, enable, release and close steps, its
 * properties, DirectIO, CheckHealth, statistics and firmware calls, and the firing of data, error
 * and status events. It reaches the device only through the COPOSKestrel singleton: menu commands
 * go out through the facade, and replies come back through the CScannerDataQ queue, which Exchange
 * polls. m_exchangeLock lets one request and its reply run at a time, and a Budget carries one
 * time-out across the wait for that lock, the wait for the reply and any follow-up switch.
 * m_queueLock guards the queue's lifetime against CloseService; events are fired outside it. Calls
 * expect open, then claim, then enable, and most check that state first.
 */
#include "CScannerMgr.h"

#include "CEventWindowThread.h"
#include "COPOSKestrel.h"
#include "CScannerWrapper.h"
#include "DirectIOText.h"
#include "RegistrySettings.h"
#include "SOHost.h"
#include "debug/ZRIDbgBase.h"

#include "platform/debug.h"
#include "platform/time.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ASCII control bytes used to judge replies: a NAK or ENQ anywhere in a reply means the command
// was refused, and ACK bytes are removed before an echo is matched or are paired with digits as
// switch answers.
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char ENQ = 0x05;
// Interval between reply polls in Exchange; the last sleep is cut to whatever is left of the
// budget, so a 120 ms budget sleeps 50, 50, then 20.
constexpr DWORD kReplyPollMs = 50;
// The event-window start is polled in 100 ms waits up to 30000 ms, so OpenService makes at most
// 300 waits before it gives up with 403.
constexpr DWORD kWindowPollMs = 100;
constexpr DWORD kWindowStartLimitMs = 30000;

// Returned unchanged as string property 1000004.
const char* const kDescription = "Varnex OPOS Scanner (Barcode) Service Object";
// Stored in the common object at construction.
constexpr int kServiceObjectVersion = 1013210;

// The byte is cast to unsigned char before toupper, because passing a negative char value (bytes
// above 127) to toupper is undefined.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The command text without its marks and without a leading ":address:".
std::string stripMarks(const std::string& command)
{
    // strchr also matches the terminating NUL, so without the explicit '\0' test every NUL byte in
    // a command would be dropped as a mark. Example: "C39ENA?." becomes "C39ENA".
    std::string text;
    for (char c : command)
        if (std::strchr("?.!*^$#@", c) == nullptr || c == '\0')
            text.push_back(c);
    // An address prefix is removed up to its second colon: ":12:ABC" becomes "ABC", while ":12"
    // with no closing colon leaves an empty text.
    if (!text.empty() && text[0] == ':') {
        const std::size_t close = text.find(':', 1);
        text = close == std::string::npos ? std::string() : text.substr(close + 1);
    }
    return text;
}

// Nothing but switch answers: a digit and ACK each.
bool onlySwitchAnswers(const std::string& reply)
{
    // Answers come in digit/ACK pairs, so an odd length cannot be one. "1" ACK "1" ACK passes; "1"
    // ACK "A" fails at its length, and "1A" fails because its second byte is not ACK.
    if (reply.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < reply.size(); i += 2)
        if ((reply[i] != '0' && reply[i] != '1') || reply[i + 1] != ACK)
            return false;
    return true;
}

}  // namespace

// Two SYN-framed switches carrying the digit '1', joined by ';'. Exchange recognises both
// sequences by content, sends them unchanged and completes only when two matching digit/ACK
// answers end the reply; the disable sequence is the same with '0'.
const char* const CScannerMgr::kEnableSequence = "\x16" "1\r.;\x16" "1\r.";
const char* const CScannerMgr::kDisableSequence = "\x16" "0\r.;\x16" "0\r.";

CScannerMgr::CScannerMgr()
{
    // Constructor: the version goes into the common object, SetCheckHealthView(nullptr) falls back
    // to m_defaultView (possibly empty yet) and builds the dialog, and InitClosedVars sets the
    // values a closed object reports.
    m_common.m_nServiceObjectVersion = kServiceObjectVersion;
    SetCheckHealthView(nullptr);
    InitClosedVars();
}

CScannerMgr::~CScannerMgr()
{
    // Teardown order: the event-window thread is closed and joined first, then an open service is
    // closed (which releases a claim), then the reconnect thread stops and the firmware thread is
    // joined, and only then is the queue deleted under its lock.
    if (m_windowThread) {
        m_windowThread->PostClose();
        m_windowThread->WaitForEnd(INFINITE);
    }
    if (m_common.m_nOpened != 0)
        CloseService();
    m_reconnect.Shutdown();
    m_firmware.WaitForEnd();
    m_windowThread.reset();
    std::lock_guard lock(m_queueLock);
    delete m_pQueue;
    m_pQueue = nullptr;
}

ZRIDbgBase& CScannerMgr::Debug() const
{
    return ZRIDbgBase::Or(m_pDebug);
}

void CScannerMgr::Trace(const char* text)
{
    // Forwards to the process-wide facade, which GetInstance creates on first use.
    COPOSKestrel::GetInstance()->Trace(text);
}

void CScannerMgr::SetCheckHealthView(ICheckHealthView* view)
{
    // The process's own view is chosen when it is first needed: a host may
    // start its Qt application after it made the service object.
    m_pView = view != nullptr ? view : m_defaultView.get();
    // The dialog is rebuilt on every call so it always refers to the current view; m_common
    // receives the raw pointer while m_dialog keeps ownership, and the new pointer is handed over
    // right after the old dialog is freed.
    m_dialog = std::make_unique<CInteractive>(m_pView);
    m_common.SetCheckHealthDialog(m_dialog.get());
}

void CScannerMgr::InitClosedVars()
{
    // The values reported while closed: scan data and its label read "[Error]" until a label
    // arrives; the two texts are set under m_scanLock because event processing writes them from
    // another thread.
    m_nDecodeData = 0;
    m_nAutoDisable = 0;
    m_nDeviceEnabled = 0;
    {
        std::lock_guard lock(m_scanLock);
        m_strScanData = "[Error]";
        m_strScanDataLabel = "[Error]";
    }
    m_nScanDataType = 0;
}

void CScannerMgr::Store(int code)
{
    // Result code and extended result code always get the same value here; methods that write only
    // m_nResultCode leave the extended code from an earlier call.
    m_common.m_nResultCode = code;
    m_common.m_nResultCodeExtended = code;
}

int CScannerMgr::GetDeviceOpenStatus()
{
    // When already opened this records the same 301 open result and 106 result code that a second
    // OpenService records, then returns the opened flag.
    if (m_common.m_nOpened != 0) {
        m_common.m_nOpenResult = 301;
        Store(106);
    }
    return m_common.m_nOpened;
}

// Checks run in this order: closed gives 101, queue state 3 gives 113 (busy), a power state other
// than 2001 gives the caller's own code (106 from ClaimDevice, 107 elsewhere), otherwise 0.
int CScannerMgr::CheckBusyOnline(const char* tag, int disconnected)
{
    if (m_pQueue == nullptr || m_common.m_nOpened == 0)
        return 101;  // closed: there is no queue to tell busy or online
    if (m_pQueue->GetState() == 3) {
        Debug().LogText(tag, "Busy");
        return 113;
    }
    if (m_pQueue->GetPowerState() != 2001) {
        Debug().LogText(tag, "Device is disconnected");
        return disconnected;
    }
    return 0;
}

// ---------------------------------------------------------------- open

long CScannerMgr::OpenService(const std::string& deviceName, const std::string& autoDetect, const std::string& port,
                              const std::string& maximumTimeOut, const std::string& commandTimeOut,
                              const std::string& scanDataOption, const std::string& decodeGs1Ltd)
{
    static const char* const tag = "ScnrSO.OpenService();";
    // A second open is refused without touching the running service.
    if (m_common.m_nOpened != 0) {
        m_common.m_nOpenResult = 301;
        Store(106);
        return 106;
    }
    // Open fills m_pDebug with the facade's debug output, which m_common, the queue, the reconnect
    // and firmware helpers and the device info all share.
    m_pFacade = COPOSKestrel::GetInstance();
    const std::string deviceKey = DeviceKeyPath("Scanner", deviceName);
    m_pFacade->Open(&m_pDebug);
    m_common.SetDebug(m_pDebug);
    m_common.SetFacade(m_pFacade);
    m_common.m_strDeviceKey = deviceKey;
    // atoi yields 0 for empty or non-numeric text, so a missing setting reads as 0.
    m_nDecodeGs1Ltd = std::atoi(decodeGs1Ltd.c_str());
    m_common.m_nScanDataOption = std::atoi(scanDataOption.c_str());
    Debug().LogText(tag, " Initialized from registry");

    // Every failure after the queue exists goes through here: the queue is detached from the
    // facade before it is deleted, so the facade no longer hands it records, then the facade
    // forgets its device; the given code becomes the open result and the call returns 104.
    auto fail = [&](int code) -> long {
        {
            std::lock_guard lock(m_queueLock);
            m_pFacade->SetQueue(nullptr);
            delete m_pQueue;
            m_pQueue = nullptr;
        }
        m_pFacade->Close();
        m_common.m_nOpenResult = code;
        Store(104);
        return 104;
    };

    {
        std::lock_guard lock(m_queueLock);
        // The queue is made before the reconnect helper is initialised, because that helper is
        // given the pointer.
        m_pQueue = new CScannerDataQ(m_common.m_nQueueCapacity, m_pDebug);
        m_pFacade->SetQueue(m_pQueue);
    }
    m_reconnect.Init(m_pFacade, m_pDebug, m_pQueue, &m_common);
    // InitFromRegistry returns 0 on failure, which fails the open with 403.
    if (m_common.InitFromRegistry(autoDetect, maximumTimeOut, commandTimeOut, port) == 0) {
        Debug().LogText(tag, " Failed to initialized from registry");
        return fail(403);
    }
    Debug().LogText(tag, " Initialized from registry");

    // One event-window thread serves every open of this object: a later
    // open finds it running with its window.
    m_window.SetDebug(m_pDebug);
    m_window.SetOwner(this);
    // A thread is reused only when its window reports ready (1); a thread in any other state is
    // closed and joined before a new one replaces it.
    if (!m_windowThread || m_windowThread->WindowReady() != 1) {
        if (m_windowThread) {
            m_windowThread->PostClose();
            m_windowThread->WaitForEnd(INFINITE);
        }
        m_windowThread = std::make_unique<CEventWindowThread>(m_window, m_pDebug, m_windowThreadStarter);
        if (!m_windowThread->Start()) {
            Debug().LogText(tag, "event window thread could not be started");
            m_windowThread.reset();
            return fail(403);
        }
        int ready = 0;
        // WaitForWindow returns 0 while the window is still pending; the loop stops on any other
        // value or when the 30000 ms limit is reached, and anything but 1 then tears the thread
        // down and fails with 403.
        for (DWORD waited = 0; ready == 0 && waited < kWindowStartLimitMs; waited += kWindowPollMs)
            ready = m_windowThread->WaitForWindow(kWindowPollMs);
        if (ready != 1) {
            m_windowThread->PostClose();
            m_windowThread->WaitForEnd(INFINITE);
            m_windowThread.reset();
            return fail(403);
        }
    }
    OutputDebugStringA("^^^^^^^^^ Handle Created ^^^^^^^^^");

    m_firmware.Init(m_pFacade, m_pDebug, m_pQueue, m_common.m_descriptor);
    m_pQueue->SetDeviceKey(deviceKey);
    // The device information (flash type, imaging ability, name and description texts) is read
    // here and used later by DirectIO, DIOGetImage and the string properties.
    m_common.m_pDeviceInfo = std::make_unique<CDeviceInfo>(m_pDebug, m_pFacade);
    const bool setUp = m_common.m_pDeviceInfo->GetInfo() == 0;
    if (!setUp)
        Debug().LogText("ScnrSO.SetUpDevice();", "failed in setup device");
    // CheckBusyOnline treats power state 2001 as online, so claims and property calls pass that
    // check from now on.
    m_pQueue->SetPowerState(2001);
    if (!setUp) {
        Debug().LogText(tag, " SetUp Device failed");
        return fail(104);
    }
    Debug().LogText(tag, " opened");
    // The service counts as opened only after every step above succeeded; enabled and auto-disable
    // start at 0.
    m_common.SetOpened();
    m_nDeviceEnabled = 0;
    m_nAutoDisable = 0;
    m_common.m_nOpened = 1;
    m_common.m_nOpenResult = 0;
    Store(0);
    return 0;
}

// ---------------------------------------------------------------- claim

long CScannerMgr::ClaimDevice(long timeout)
{
    static const char* const tag = "CScannerMgr::Claimdevice";
    Debug().LogText("CScannerMgr::ClaimDevice", "entered ");
    // An offline scanner is refused with 106 here, not the 107 used by other calls.
    const int check = CheckBusyOnline(tag, 106);
    if (check != 0) {
        Store(check);
        return check;
    }
    // A repeated claim returns 0 without storing a result code.
    if (m_common.m_nClaimed != 0)
        return 0;
    // A firmware thread that ended after its update reconnects no more.
    m_firmware.WaitForEnd();
    const int claimed = m_common.ClaimDevice(timeout);
    if (claimed != 0) {
        // ReleaseDevice returns 106 without side effects when the claim was not recorded, so
        // calling it here is harmless either way.
        ReleaseDevice();
        Store(claimed);
        return claimed;
    }
    // The in-use flag goes on before any command: while it is set the facade's Close and
    // DisConnect leave the device alone.
    m_pFacade->SetInUse(true);
    // Each command must be echoed within CommandTimeOut; the first one that fails releases the
    // device and the claim returns 106.
    for (const char* command : {"UPACKX1.", "UPECKX1.", "E13CKX1.", "EA8CKX1."}) {
        if (SendCmdToDevice(command, nullptr, m_common.m_llCommandTimeOut, 0) != 0) {
            Debug().LogText(tag, (std::string(" can't set ") + command).c_str());
            ReleaseDevice();
            Store(106);
            return 106;
        }
    }
    // Sends the AutoDisable value kept from before the claim; when DeviceEnabled reads 0 that call
    // also sends the disable sequence.
    if (SetAutoDisable(m_nAutoDisable.load()) != 0) {
        ReleaseDevice();
        Store(106);
        return 106;
    }
    // The reconnect thread starts on every claim; the queue's delivery thread starts only once and
    // is then given the event window's handle.
    m_reconnect.StartThread();
    if (!m_pQueue->IsRunning()) {
        m_pQueue->StartThread();
        Debug().Log("m_pScannerQ thread started");
        m_pQueue->SetEventWindow(m_window.GetSafeHwnd());
    }
    return 0;
}

long CScannerMgr::SetDeviceEnabled(long enable)
{
    const long long timeout = m_common.m_llCommandTimeOut;
    // A negative CommandTimeOut fails with 112 before anything is sent; otherwise the budget
    // starts counting here.
    if (timeout < 0) {
        Debug().LogText("CScannerMgr.SetDeviceEnabled();", "Timed out");
        return 112;
    }
    return SetDeviceEnabledWithin(enable, BudgetOf(timeout));
}

long CScannerMgr::SetDeviceEnabledWithin(long enable, const Budget& budget)
{
    const long wanted = enable != 0 ? 1 : 0;
    // The switch and the switch back are one exchange: nothing else reaches
    // the scanner between them.
    std::unique_lock exchange(m_exchangeLock, std::defer_lock);
    // Waiting for the exchange counts against the same budget as the switch itself.
    if (!TakeExchange(exchange, budget)) {
        Debug().LogText("CScannerMgr.SetDeviceEnabled();", "Timed out");
        return 112;
    }
    const long result = SwitchDevice(wanted, budget);
    // SwitchDevice writes m_nDeviceEnabled only after a confirmed answer, so after a failure this
    // is still the earlier value. Example: reads 0, enable(1) times out, so the disable sequence
    // is sent; a failed enable while already enabled sends nothing more.
    const long reads = m_nDeviceEnabled.load();
    if (result != 0 && reads != wanted) {
        // The scanner may have taken the switch and only its answer was
        // lost: it is told again what DeviceEnabled still reads, so that
        // the two agree. The switch back has what is left of the same
        // time-out; once that is spent it is sent and its answers are not
        // waited for.
        SwitchDevice(reads, budget);
    }
    return result;
}

long CScannerMgr::SwitchDevice(long enable, const Budget& budget)
{
    static const char* const tag = "CScannerMgr.SetDeviceEnabled();";
    // The exchange lock is recursive for its holder: called from SetDeviceEnabledWithin or
    // SetAutoDisable this take succeeds at once, called directly it waits within the budget.
    std::unique_lock exchange(m_exchangeLock, std::defer_lock);
    // raw 1 makes the facade send the sequence as it stands instead of framing it as a menu
    // command.
    const int result = TakeExchange(exchange, budget)
                           ? Exchange(enable != 0 ? kEnableSequence : kDisableSequence, nullptr, budget, 1)
                           : kTimedOut;
    // kTimedOut maps to 112; any other failure (a refusal, or a send error from the facade) maps
    // to 111.
    if (result == kTimedOut) {
        Debug().LogText(tag, "Timed out");
        return 112;
    }
    if (result != 0) {
        Debug().LogText(tag, "Bad cmd response");
        return 111;
    }
    Debug().LogText(tag, enable != 0 ? "enabled" : "disabled");
    m_nDeviceEnabled = enable != 0 ? 1 : 0;
    return 0;
}

long CScannerMgr::SetAutoDisable(long value)
{
    static const char* const tag = "CScannerMgr.SetAutoDisable();";
    // Before a claim the value is only stored; ClaimDevice sends it.
    if (m_common.m_nClaimed == 0) {
        m_nAutoDisable = value;
        return 0;
    }
    // The command and the disable after it are one exchange within one
    // CommandTimeOut: no switch from another thread comes between them, and
    // a late answer to the command leaves the disable only what is left of
    // the time (with nothing left it is sent and its answers are not waited
    // for).
    const long long timeout = m_common.m_llCommandTimeOut;
    const Budget budget = BudgetOf(timeout);
    std::unique_lock exchange(m_exchangeLock, std::defer_lock);
    // A negative CommandTimeOut never tries the lock and counts as timed out.
    const bool held = timeout >= 0 && TakeExchange(exchange, budget);
    // Only a value of exactly 1 sends the "1" command; any other value sends the "0" command, yet
    // m_nAutoDisable keeps the value as given.
    const int result = held ? Exchange(value == 1 ? "OPSADM1!" : "OPSADM0!", nullptr, budget, 0) : kTimedOut;
    if (result != 0) {
        Debug().LogText(tag, result == kTimedOut ? "Timed out" : "Bad cmd response");
        Debug().LogText(tag, "cannot setup auto disable");
        return result == kTimedOut ? 112 : 111;
    }
    m_nAutoDisable = value;
    if (m_nDeviceEnabled.load() == 0) {
        // Runs inside the exchange already held, so no other switch can come between the command
        // and this disable.
        const long disabled = SetDeviceEnabledWithin(0, budget);
        if (disabled != 0) {
            Debug().LogText(tag, "cannot setup device disable");
            return disabled;
        }
    }
    return 0;
}

void CScannerMgr::DisableDevice()
{
    // The result is dropped: callers of DisableDevice get no code back.
    SetDeviceEnabled(0);
}

// ---------------------------------------------------------------- release, close

long CScannerMgr::ReleaseDevice()
{
    static const char* const tag = "ScanSO.ReleaseDevice(); ";
    // Releasing without a claim stores 106.
    if (m_common.m_nClaimed == 0) {
        Store(106);
        return 106;
    }
    // Queue state 3 is the busy state, during which a firmware update is running; cancelling is
    // tried and only logged.
    if (m_pQueue != nullptr && m_pQueue->GetState() == 3) {
        if (m_firmware.cancelFirmwareUpgrade() != 0)
            Debug().LogText(tag, "failed to stop firmware update");
        else
            Debug().LogText(tag, "firmware update canceled successfully");
    }
    // The update thread connects the device again when a flash fails or is
    // cancelled: it must be done before the device is let go.
    m_firmware.WaitForEnd();
    // Left scanning whatever it answers (DeviceEnabled reads 0 after the
    // release all the same).
    if (m_common.m_llCommandTimeOut >= 0)
        SwitchDevice(1, BudgetOf(m_common.m_llCommandTimeOut));
    // Order matters: the reconnect thread stops first, then the queue's delivery thread, and the
    // in-use flag is cleared before DisConnect, which the facade skips while the device is in use.
    m_reconnect.Shutdown();
    if (m_pQueue != nullptr) {
        m_pQueue->SetEventWindow(nullptr);
        m_pQueue->Shutdown();
    }
    m_pFacade->SetInUse(false);
    m_pFacade->DisConnect();
    m_common.m_nClaimed = 0;
    m_nDeviceEnabled = 0;
    // The queue returns to state 2, the same state ClearInput and an error's Clear answer restore.
    if (m_pQueue != nullptr)
        m_pQueue->SetState(2);
    Debug().LogText(tag, "Device released");
    Store(0);
    return 0;
}

long CScannerMgr::CloseService()
{
    static const char* const tag = "ScnrSO.CloseService; ";
    Debug().LogText(tag, "entered ");
    // Closing a closed service succeeds, setting only the result code.
    if (m_common.m_nOpened == 0) {
        m_common.m_nResultCode = 0;
        return 0;
    }
    // A failed release aborts the close and leaves the service opened.
    if (m_common.m_nClaimed != 0) {
        const long released = ReleaseDevice();
        if (released != 0)
            return released;
    }
    // The in-use flag was cleared by ReleaseDevice, so the facade now forgets its device and
    // discovery.
    m_pFacade->Close();
    {
        // Both locks are held while the queue is deleted: the queue lock keeps event firing and
        // property reads off it, and the exchange lock waits for any running Exchange, which reads
        // m_pQueue only while holding it.
        std::lock_guard lock(m_queueLock);
        std::lock_guard exchange(m_exchangeLock);
        if (m_pQueue != nullptr) {
            // State 1 is also what GetPropertyNumber reports for index 9 once no queue exists.
            m_pQueue->SetState(1);
            m_pQueue->SetEventWindow(nullptr);
            m_pFacade->SetQueue(nullptr);
            delete m_pQueue;
            m_pQueue = nullptr;
        }
        InitClosedVars();
        m_common.Reset();
        m_common.m_nOpened = 0;
    }
    Store(0);
    return 0;
}

// ---------------------------------------------------------------- menu exchange

CScannerMgr::Budget CScannerMgr::BudgetOf(long long timeout)
{
    // The time-out is clamped to 0..0x7FFFFFFF ms so the cast to DWORD cannot wrap: 5000000000
    // becomes 2147483647 and a negative value becomes 0.
    return Budget{GetTickCount(), static_cast<DWORD>(std::clamp<long long>(timeout, 0, 0x7FFFFFFF))};
}

DWORD CScannerMgr::Budget::Spent() const
{
    return platform::tickElapsed(start, GetTickCount());
}

// Returns 0 on a matched echo, kNoFacade, kTimedOut or kRefused, or the facade's own send result;
// a negative time-out fails before the lock is tried.
int CScannerMgr::SendCmdToDevice(const std::string& command, std::string* response, long long timeout, int raw)
{
    if (m_pFacade == nullptr)
        return kNoFacade;
    if (timeout < 0)
        return kTimedOut;
    const Budget budget = BudgetOf(timeout);
    // The exchange lock: one request and its reply at a time. Waiting for it
    // uses up the same time-out.
    std::unique_lock exchange(m_exchangeLock, std::defer_lock);
    if (!TakeExchange(exchange, budget))
        return kTimedOut;
    return Exchange(command, response, budget, raw);
}

int CScannerMgr::Exchange(const std::string& command, std::string* response, const Budget& budget, int raw)
{
    static const char* const tag = "CScannerMgr::SendCmdToDevice();";
    if (m_pFacade == nullptr)
        return kNoFacade;
    // The queue stays while the exchange lock is held: closing takes it.
    CScannerDataQ* queue = m_pQueue;
    if (queue == nullptr)
        return kNoFacade;
    int result = kTimedOut;
    try {
        // Earlier reply state is cleared so an old reply cannot complete this request.
        queue->ClearExchange();
        const bool rawSequence = command == kEnableSequence || command == kDisableSequence;
        // Other commands are stripped and uppercased to give the text an echo must contain.
        // Example: "IMGSNP1L;IMGSHP2P8F." becomes "IMGSNP1L;IMGSHP2P8F", and the step after keeps
        // only "IMGSHP2P8F".
        std::string request = rawSequence ? command : stripMarks(command);
        request = upper(request);
        if (!rawSequence) {
            const std::size_t semicolon = request.find(';');
            if (semicolon != std::string::npos)
                request = request.substr(semicolon + 1);
        }
        // The pending request is set before the send, so a reply that arrives right after it
        // already belongs to this exchange; every exit path clears it again.
        queue->SetPendingRequest(request);
        // Each switch's answer is taken on its own until the sequence ends.
        struct SwitchAnswers {
            COPOSKestrel* facade;
            explicit SwitchAnswers(COPOSKestrel* f) : facade(f)
            {
                if (facade != nullptr)
                    facade->TakeSwitchAnswers(true);
            }
            ~SwitchAnswers()
            {
                if (facade != nullptr)
                    facade->TakeSwitchAnswers(false);
            }
        } switchAnswers(rawSequence ? m_pFacade : nullptr);
        const int sent = m_pFacade->SendMenuCmdASynch(command, raw);
        // A facade error (such as 1006 or 1012) is returned as it is, not as kTimedOut.
        if (sent != 0) {
            Debug().LogText(tag, "Bad cmd response");
            queue->SetPendingRequest({});
            return sent;
        }
        for (;;) {
            const std::string reply = queue->GetLastResponse();
            if (!reply.empty()) {
                // A refusal wins over any echo in the same reply, and the reply is still handed
                // back so DirectIO can pass it to the application.
                if (reply.find(NAK) != std::string::npos || reply.find(ENQ) != std::string::npos) {
                    Debug().LogText2(tag, "cmd resp; NAK or ENQ", command.c_str());
                    if (response != nullptr)
                        *response = reply;
                    result = kRefused;
                    break;
                }
                std::string plain;
                for (char c : reply)
                    if (c != ACK)
                        plain.push_back(c);
                // Example: request "C39ENA" and reply "c39ena1" ACK: with ACK removed and
                // uppercased the reply contains "C39ENA", so the exchange succeeds. Switch
                // sequences never complete this way.
                if (upper(plain).find(request) != std::string::npos && !rawSequence) {
                    Debug().LogText2(tag, "response", reply.c_str());
                    if (response != nullptr)
                        *response = reply;
                    result = 0;
                    break;
                }
                if (rawSequence) {
                    // Each switch echoes its own digit. An earlier switch's
                    // answer that came late (one that timed out, say) may
                    // stand in front: only this switch's two answers at the
                    // end complete it.
                    const std::string answer{command == kEnableSequence ? '1' : '0', ACK};
                    const std::string both = answer + answer;
                    // Example for enable: a reply "0" ACK "1" ACK "1" ACK ends with both answers
                    // and succeeds, even with a late "0" ACK in front; a reply of just "1" ACK
                    // keeps waiting.
                    if (reply.size() >= both.size() &&
                        reply.compare(reply.size() - both.size(), both.size(), both) == 0) {
                        if (response != nullptr)
                            *response = reply;
                        result = 0;
                        break;
                    }
                    // Switch answers so far: labels the scanner sends now go
                    // their own way, the rest of the answers follows.
                    if (!onlySwitchAnswers(reply))
                        break;
                }
            }
            // Leaving the loop on a spent budget, or on a reply that is neither echo nor switch
            // answers, keeps result at kTimedOut.
            const DWORD spent = budget.Spent();
            if (spent >= budget.limit)
                break;
            Sleep(std::min(kReplyPollMs, budget.limit - spent));
        }
    } catch (...) {
        // An exception is only logged; the result reached so far is returned and the pending
        // request is still cleared.
        Debug().LogText(tag, "exception in sendmenucmd");
    }
    queue->SetPendingRequest({});
    return result;
}

bool CScannerMgr::TakeExchange(std::unique_lock<ExchangeLock>& exchange, const Budget& budget)
{
    // Free, or this thread's already (a call's second exchange): taken
    // without a wait, whatever is left of the time.
    if (exchange.try_lock())
        return true;
    // A budget already spent fails at once instead of waiting for zero milliseconds.
    const DWORD spent = budget.Spent();
    if (spent >= budget.limit)
        return false;
    // m_exchangesWaiting counts the threads blocked here for the length of their wait.
    ++m_exchangesWaiting;
    const bool locked = exchange.try_lock_for(std::chrono::milliseconds(budget.limit - spent));
    --m_exchangesWaiting;
    // A lock freed just as the time ran out comes too late all the same.
    if (locked && budget.Spent() > budget.limit) {
        exchange.unlock();
        return false;
    }
    return locked;
}

// ---------------------------------------------------------------- properties

long CScannerMgr::GetPropertyNumber(long index)
{
    long value = 0;
    // The common object answers the shared properties first; a nonzero return means it handled the
    // index.
    if (m_common.GetPropertyNumber(index, &value) != 0)
        return value;
    // Held so CloseService cannot delete the queue during the read; without a queue, index 9 reads
    // 1 and the queue-based indexes read 0.
    std::lock_guard lock(m_queueLock);
    CScannerDataQ* queue = m_pQueue;
    switch (index) {
    case 2:
        return queue != nullptr && queue->GetDataEventEnabled() ? 1 : 0;
    case 3:
        return m_nDeviceEnabled.load();
    case 4:
        return queue != nullptr && queue->GetFreezeEvents() ? 1 : 0;
    case 9:
        return queue != nullptr ? queue->GetState() : 1;
    case 10:
        return m_nAutoDisable.load();
    case 12:
        return queue != nullptr ? queue->GetDataCount() : 0;
    case 14:
        // The queue's power state is reported only while enabled, with power reporting capable and
        // notification set to 1; otherwise 2000.
        if (queue != nullptr && m_nDeviceEnabled.load() != 0 && m_common.m_nCapPowerReporting != 0 &&
            m_common.m_nPowerNotify == 1)
            return queue->GetPowerState();
        return 2000;
    case 10001:
        return m_nDecodeData.load();
    case 10002:
        return m_nScanDataType.load();
    default:
        return 0;
    }
}

long CScannerMgr::SetPropertyNumber(long index, long value)
{
    static const char* const tag = "CScannerMgr::SetPropertyNumber";
    // Setting any property needs an open service and a queue, else 101.
    if (m_pQueue == nullptr || m_common.m_nOpened == 0) {
        Store(101);
        return 101;
    }
    // Only index 3 (the enabled flag) and 10 (auto disable) reach the scanner, so only they check
    // busy and online first, with 107 for offline.
    if (index == 3 || index == 10) {
        const int check = CheckBusyOnline(tag, 107);
        if (check != 0) {
            Store(check);
            return check;
        }
    }
    // Stays 106 for an index nobody handles and for index 13 when it is refused.
    long result = 106;
    if (m_common.SetPropertyNumber(index, value) != 0) {
        result = 0;
    } else {
        switch (index) {
        case 2:
            m_pQueue->SetDataEventEnabled(value != 0);
            result = 0;
            break;
        case 3:
            result = m_common.m_nClaimed != 0 ? SetDeviceEnabled(value) : 103;
            break;
        case 4:
            m_pQueue->SetFreezeEvents(value != 0);
            result = 0;
            break;
        case 10:
            result = SetAutoDisable(value);
            break;
        case 13:
            // Index 13 is taken only when power reporting is capable and the device is not
            // enabled.
            if (m_common.m_nCapPowerReporting != 0 && m_nDeviceEnabled.load() == 0) {
                m_common.m_nPowerNotify = static_cast<int>(value);
                result = 0;
            }
            break;
        case 10001:
            m_nDecodeData = value;
            result = 0;
            break;
        case 10002:
            m_nScanDataType = value;
            result = 0;
            break;
        default:
            break;
        }
    }
    Store(static_cast<int>(result));
    return result;
}

BSTR CScannerMgr::GetPropertyString(long index)
{
    // Every index yields a string; an unknown one yields the error text, and the scan texts are
    // copied under m_scanLock.
    std::string text;
    switch (index) {
    case 1000001:
        text = m_common.m_strCheckHealthText;
        break;
    case 1000002:
        text = m_common.m_pDeviceInfo ? m_common.m_pDeviceInfo->m_strDescriptionText : std::string();
        break;
    case 1000003:
        text = m_common.m_pDeviceInfo ? m_common.m_pDeviceInfo->m_strNameText : std::string();
        break;
    case 1000004:
        text = kDescription;
        break;
    case 1010001: {
        std::lock_guard lock(m_scanLock);
        text = m_strScanData;
        break;
    }
    case 1010002: {
        std::lock_guard lock(m_scanLock);
        text = m_strScanDataLabel;
        break;
    }
    default:
        text = "[Error: Automation?]";
        break;
    }
    return platform::bstrFromAnsi(text);
}

long CScannerMgr::SetPropertyString(long, const std::string&)
{
    // No string property can be set: always 106.
    Store(106);
    return 106;
}

// ---------------------------------------------------------------- DirectIO

long CScannerMgr::DirectIO(long command, long* pData, BSTR* pString)
{
    static const char* const tag = "CScannerMgr.DirectIO();";
    // Checks run in order: busy (113) or offline (107), then no claim, then a null pointer, the
    // last two giving 106.
    int check = CheckBusyOnline(tag, 107);
    if (check == 0 && m_common.m_nClaimed == 0)
        check = 106;
    if (check == 0 && (pString == nullptr || pData == nullptr))
        check = 106;
    if (check != 0) {
        Store(check);
        return check;
    }
    // Preset so the common DirectIO path, which does not go through Store, leaves 106 unless it
    // sets a code itself.
    m_common.m_nResultCode = 106;
    // Commands outside 10..19 go to the common object as 5001 with a copy of *pData and an empty
    // text; neither *pData nor *pString is written back.
    if (command < 10 || command > 19) {
        long number = pData != nullptr ? *pData : 0;
        std::string text;
        return m_common.DirectIO(5001, &number, &text);
    }
    long result = 106;
    if (command >= 10 && command <= 13) {
        result = DIOGetImage(command, pData, pString);
    } else if (command == 18) {
        const std::string text = DirectIOCommandText(*pString);
        const std::string name = DirectIOCommandName(text);
        // Refused: a ';' (more than one command), a name under six characters, a negative length
        // limit, or a text too long for a menu.
        if (text.find(';') != std::string::npos || name.size() < 6 || *pData < 0 || DirectIOTooLongForAMenu(text)) {
            result = 106;
        } else if (upper(name) == "IMGSHP") {
            result = DIOGetImage(18, pData, pString, text + ".");
        } else {
            // The command and the re-enable after it are one exchange: an
            // AutoDisable from the event-window thread comes after both, so
            // the re-enable never undoes it. The wait for the exchange, the
            // wait for the reply and the re-enable share one CommandTimeOut;
            // without the exchange nothing is sent.
            const long long timeout = m_common.m_llCommandTimeOut;
            const Budget budget = BudgetOf(timeout);
            std::unique_lock exchange(m_exchangeLock, std::defer_lock);
            const bool held = timeout >= 0 && TakeExchange(exchange, budget);
            std::string reply;
            const int sent = held ? Exchange(text + ".", &reply, budget, 0) : kTimedOut;
            if (sent == kTimedOut) {
                result = 112;
            } else if (sent != 0 && sent != kRefused) {
                result = 106;
            } else {
                // *pData caps the reply and is then set to the length returned: *pData 4 and reply
                // "ABCDEFG" return "ABCD" and 4. A refused reply is returned the same way with 0.
                const std::size_t count = std::min<std::size_t>(reply.size(), static_cast<std::size_t>(*pData));
                result = WriteDirectIOAnswer(pString, WidenDirectIOBytes(reply.substr(0, count))) ? 0 : 111;
                if (result == 0)
                    *pData = static_cast<long>(count);
            }
            // After a command that used the time up, the re-enable is sent
            // and its answers are not waited for.
            if (held && m_common.m_pDeviceInfo && m_common.m_pDeviceInfo->m_nFlashType == 5)
                SetDeviceEnabledWithin(m_nDeviceEnabled.load(), budget);
        }
    } else if (command == 19) {
        long long value = 0;
        // An unparsable value leaves the result at 106 and the time-out unchanged; -1 takes
        // MaximumTimeOut, 0 the value read at open, any other number as given.
        if (DirectIOTimeoutValue(DirectIOCommandText(*pString), value)) {
            if (value == -1)
                m_common.m_llCommandTimeOut = m_common.m_llMaximumTimeOut;
            else if (value == 0)
                m_common.m_llCommandTimeOut = m_common.m_llCommandTimeOutAtOpen;
            else
                m_common.m_llCommandTimeOut = value;
            Debug().LogTextNumber(tag, "Timeout changed", static_cast<long>(m_common.m_llCommandTimeOut));
            result = 0;
        }
    }
    Store(static_cast<int>(result));
    return result;
}

long CScannerMgr::DIOGetImage(long command, long* pData, BSTR* pString, const std::string& captureCommand)
{
    static const char* const tag = "CScannerMgr.DIOGetImage(); ";
    // Only a device whose information marks it as imaging can capture; otherwise only the result
    // code is set.
    if (!m_common.m_pDeviceInfo || m_common.m_pDeviceInfo->m_nImaging == 0) {
        Debug().LogText(tag, "connected device is not an imager");
        m_common.m_nResultCode = 106;
        return 106;
    }
    // Commands 10 to 13 pick one of these by command - 10, so 12 sends the third.
    static const char* const captures[] = {"IMGSNP1L;IMGSHP2P8F.", "IMGSNP1L;IMGSHP2P1F.", "IMGSNP1L;IMGSHP2P3F.",
                                           "IMGSNP1L;IMGSHP2P6F."};
    std::string capture;
    if (command >= 10 && command <= 13)
        capture = captures[command - 10];
    else if (command == 18)
        capture = captureCommand;
    else
        return 106;
    if (pData == nullptr || *pData < 0 || pString == nullptr)
        return 106;
    // Any earlier image is discarded so a stale one is never returned; a failed send discards
    // again so a late image does not linger for the next call.
    m_pQueue->TakeLastImage();
    const int sent = SendCmdToDevice(capture, nullptr, m_common.m_llCommandTimeOut, 0);
    if (sent != 0) {
        m_pQueue->TakeLastImage();
        if (sent == kTimedOut) {
            Debug().LogText(tag, "Did not get the response on time");
            return 112;
        }
        Debug().LogText(tag, "Request and response did not match");
        return 106;
    }
    Debug().LogText(tag, "SUCCESS");
    const std::vector<unsigned char> image = m_pQueue->TakeLastImage();
    if (image.empty()) {
        Debug().LogText(tag, "Did not get image data");
        return 106;
    }
    Debug().LogText(tag, "image acquired");
    // *pData caps the bytes taken: 100 with a 5000-byte image takes the first 100.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(*pData), image.size());
    const std::string bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(k));
    std::string encoded;
    // Nibble encoding is used whenever the host's AppType is nonzero or BinaryConversion is 1,
    // decimal for 2, raw bytes otherwise; *pData then reports the encoded length, not the byte
    // count.
    if (SOHost().AppType() != 0 || m_common.m_nBinaryConversion == 1)
        encoded = CCommonSO::ToNibbles(bytes);
    else if (m_common.m_nBinaryConversion == 2)
        encoded = CCommonSO::ToDecimal(bytes);
    else
        encoded = bytes;
    if (!WriteDirectIOAnswer(pString, WidenDirectIOBytes(encoded)))
        return 111;
    *pData = static_cast<long>(encoded.size());
    Debug().LogText(tag, "Copied image");
    return 0;
}

// ---------------------------------------------------------------- CheckHealth, input

long CScannerMgr::CheckHealth(long level)
{
    static const char* const tag = "CScannerMgr::CheckHealth";
    const int check = CheckBusyOnline(tag, 107);
    // The health text is set for a busy or offline scanner before the code is stored.
    if (check == 113)
        m_common.m_strCheckHealthText = "Busy";
    else if (check == 107)
        m_common.m_strCheckHealthText = "Device is disconnected";
    if (check != 0) {
        Store(check);
        return check;
    }
    if (m_common.m_nClaimed == 0) {
        m_common.m_strCheckHealthText = "Must claim first";
        m_common.m_nResultCode = 103;
        return 103;
    }
    if (m_nDeviceEnabled.load() == 0) {
        m_common.m_strCheckHealthText = "Device is not enabled";
        m_common.m_nResultCode = 105;
        return 105;
    }
    long result = 106;
    if (level == 1 || level == 2) {
        // Levels 1 and 2 send the same query; they differ only in the text recorded.
        const bool answered = SendCmdToDevice("C39ENA?.", nullptr, m_common.m_llCommandTimeOut, 0) == 0;
        if (level == 1)
            m_common.m_strCheckHealthText = answered ? "Internal HCheck; Successful" : "Internal HCheck; Not Responding";
        else
            m_common.m_strCheckHealthText = answered ? "External HCheck; Successful" : "External HCheck; Not Responding";
        result = answered ? 0 : 111;
    } else if (level == 3) {
        // The view is built on first use, since a host may start its user interface after making
        // the object.
        if (m_pView == nullptr) {
            m_defaultView = MakeCheckHealthView();
            SetCheckHealthView(m_defaultView.get());
        }
        // During the interactive test auto-disable is switched off and back on afterwards, with
        // both answers ignored; any level other than 1, 2 or 3 gives 106.
        m_pQueue->SetDirectPost(true);
        const bool autoDisable = m_nAutoDisable.load() != 0;
        if (autoDisable)
            SendCmdToDevice("OPSADM0!", nullptr, m_common.m_llCommandTimeOut, 0);
        result = m_common.CheckHealth(3);
        if (autoDisable)
            SendCmdToDevice("OPSADM1!", nullptr, m_common.m_llCommandTimeOut, 0);
        m_pQueue->SetDirectPost(false);
    }
    Store(static_cast<int>(result));
    return result;
}

long CScannerMgr::ClearInput()
{
    long result = 0;
    if (m_common.m_nOpened == 0 || m_pQueue == nullptr) {
        result = 101;
    } else if (m_common.m_nClaimed == 0) {
        result = 103;
    } else {
        m_pQueue->PurgeInput();
        // State 4 is the one FireErrorEvent sets; clearing the input returns it to 2.
        if (m_pQueue->GetState() == 4)
            m_pQueue->SetState(2);
    }
    Store(static_cast<int>(result));
    return result;
}

long CScannerMgr::ClearInputProps()
{
    Debug().LogText("ScnrSO.ClearInputProps; ", "entered ");
    long result = 0;
    if (m_common.m_nOpened == 0 || m_pQueue == nullptr) {
        result = 101;
    } else if (m_common.m_nClaimed == 0) {
        result = 103;
    } else {
        // DataEventEnabled goes off and the scan data and label become empty, not "[Error]".
        m_pQueue->SetDataEventEnabled(false);
        m_nScanDataType = 0;
        std::lock_guard lock(m_scanLock);
        m_strScanData.clear();
        m_strScanDataLabel.clear();
    }
    Store(static_cast<int>(result));
    return result;
}

long CScannerMgr::ClearOutput()
{
    // There is no output to clear: always 106.
    Store(106);
    return 106;
}

long CScannerMgr::COFreezeEvents(int freeze)
{
    Debug().LogText("ScnrSO.COFreezeEvents ", "entered ");
    std::lock_guard lock(m_queueLock);
    if (m_pQueue == nullptr || m_common.m_nOpened == 0) {
        Store(101);
        return 101;
    }
    m_pQueue->SetFreezeEvents(freeze != 0);
    Store(0);
    return 0;
}

// ---------------------------------------------------------------- statistics, firmware

namespace {

// 101 not open, 103 not claimed, 105 not enabled, else 0.
int stateCheck(const CCommonSO& common, long enabled)
{
    // Checked in order, so a closed service reports 101 even when also unclaimed.
    if (common.m_nOpened == 0)
        return 101;
    if (common.m_nClaimed == 0)
        return 103;
    if (enabled == 0)
        return 105;
    return 0;
}

}  // namespace

long CScannerMgr::ResetStatistics(const std::string& text)
{
    const int check = stateCheck(m_common, m_nDeviceEnabled.load());
    if (check != 0) {
        m_common.m_nResultCode = check;
        return check;
    }
    return m_common.ResetStatistics(text);
}

long CScannerMgr::UpdateStatistics(const std::string& text)
{
    const int check = stateCheck(m_common, m_nDeviceEnabled.load());
    if (check != 0) {
        m_common.m_nResultCode = check;
        return check;
    }
    return m_common.UpdateStatistics(text);
}

long CScannerMgr::RetrieveStatistics(BSTR* statistics)
{
    int result = stateCheck(m_common, m_nDeviceEnabled.load());
    if (result == 0) {
        if (statistics == nullptr) {
            result = 106;
        } else {
            // The caller's text is read, filled by the common object and returned in a new BSTR;
            // the old one is freed only after the new one exists, so a failed allocation leaves
            // the caller's string and gives 111.
            std::string text = platform::ansiFromBstr(*statistics);
            result = m_common.RetrieveStatistics(text);
            BSTR answer = platform::bstrFromAnsi(text);
            if (answer == nullptr) {
                result = 111;
            } else {
                SysFreeString(*statistics);
                *statistics = answer;
            }
        }
    }
    Store(result);
    return result;
}

long CScannerMgr::UpdateFirmware(const std::string& fileName)
{
    Debug().LogText("ScnrSO.UpdateFirmware, ", "entered");
    int check = CheckBusyOnline("ScnrSO.UpdateFirmware, ", 107);
    if (check == 0)
        check = stateCheck(m_common, m_nDeviceEnabled.load());
    if (check != 0) {
        // Busy and offline store both codes; a state failure sets only the result code.
        if (check == 113 || check == 107)
            Store(check);
        else
            m_common.m_nResultCode = check;
        return check;
    }
    return m_common.UpdateFirmware(fileName, &m_firmware);
}

long CScannerMgr::CompareFirmwareVersion(const std::string& fileName, long* result)
{
    Debug().LogText("ScnrSO.CompareFirmwareVersion ", "entered ");
    int check = CheckBusyOnline("ScnrSO.CompareFirmwareVersion ", 107);
    if (check == 0)
        check = stateCheck(m_common, m_nDeviceEnabled.load());
    if (check == 0) {
        check = m_common.CompareFirmware(fileName);
        if (result != nullptr && check == 0)
            *result = 2;  // the file's version could not be compared with the device's
    }
    Store(check);
    return check;
}

// ---------------------------------------------------------------- fires

void CScannerMgr::ProcessBarcodeEventData(CDataEvent& event)
{
    const bool interactive = m_common.m_nInteractiveCheck.load() != 0;
    const bool decode = m_nDecodeData.load() != 0;
    long n = event.DataLength();
    // Example: bytes 2 and 3 holding 'E' and '3' give the identifier "]E3"; a zero byte 2 gives no
    // identifier. The type is worked out from the raw data before any stripping, with the label
    // length taken as n - 4.
    if (decode && !interactive) {
        std::string aim;
        if (n >= 4 && event.m_data[2] != 0) {
            aim.assign(1, ']');
            aim.push_back(static_cast<char>(event.m_data[2]));
            if (event.m_data[3] != 0)
                aim.push_back(static_cast<char>(event.m_data[3]));
        }
        m_nScanDataType = GetScanDataType(event.m_cCodeId, aim, std::max<long>(n - 4, 0), m_nDecodeGs1Ltd.load());
    }
    // p is where the label starts in the scan data: after the four leading bytes, or at 0 once
    // identifiers are stripped.
    long p = 4;
    if (m_common.m_nScanDataOption == 1) {
        event.StripIdentifiers();
        Debug().LogText("ScnrSO.ProcessBarcodeEventData, ", "strip code and aim ids");
        n = event.DataLength();
        p = 0;
    }
    const std::string bytes(event.m_data.begin(), event.m_data.end());
    std::string scanData;
    // The conversion scales both counts: nibbles use two characters per byte, so a prefix of 4
    // becomes 8; decimal uses three, so 4 becomes 12. Example: 10 bytes in decimal give n 30 and a
    // label from character 12.
    switch (m_common.m_nBinaryConversion) {
    case 1:
        scanData = CCommonSO::ToNibbles(bytes);
        n *= 2;
        p = p == 4 ? 8 : p;
        break;
    case 2:
        scanData = CCommonSO::ToDecimal(bytes);
        n *= 3;
        p = p == 4 ? 12 : p;
        break;
    default:
        scanData = bytes;
        break;
    }
    // When the data is no longer than the prefix the label is empty.
    const std::string shown = n > p ? scanData.substr(static_cast<std::size_t>(p)) : std::string();
    std::lock_guard lock(m_scanLock);
    m_strScanData = scanData;
    // Label and type are kept only when decoding outside the interactive test.
    if (!decode || interactive) {
        m_strScanDataLabel.clear();
        m_nScanDataType = 0;
    } else {
        m_strScanDataLabel = shown;
    }
    // During the interactive test the label goes to the dialog instead and ScanData is cleared.
    if (interactive) {
        m_dialog->SetText(shown);
        m_strScanData.clear();
    }
}

void CScannerMgr::FireDataEvent(CDataEvent* event)
{
    bool fire = false;
    {
        std::lock_guard lock(m_queueLock);
        if (m_pQueue == nullptr || event == nullptr)
            return;  // closed meanwhile: the record is freed, not fired
        ProcessBarcodeEventData(*event);
        // DataEventEnabled is switched off before each fire, so the application must enable it
        // again to get the next label; during the interactive test nothing is fired.
        fire = m_common.m_nInteractiveCheck.load() == 0;
        if (fire)
            m_pQueue->SetDataEventEnabled(false);
    }
    // Fired without the queue's lock: the control hands the event to the
    // application's thread and waits for its handler, which reads the
    // properties (DataEventEnabled, DecodeData, ...) under that lock. The
    // record stays the caller's, so it outlives a Close from the handler.
    if (fire)
        CScannerWrapper::ScannerFireUpdateDataEvent(event->m_lStatus);
    std::lock_guard lock(m_queueLock);
    // A status update held back behind this data event is released now.
    if (m_pQueue != nullptr && m_pQueue->GetStatusBehind()) {
        m_pQueue->SignalOne();
        m_pQueue->ClearStatusBehind();
    }
}

void CScannerMgr::FireErrorEvent(CErrorEvent* event)
{
    static const char* const tag = "ScnrSO.FireErrorEvent, ";
    {
        std::lock_guard lock(m_queueLock);
        if (m_pQueue == nullptr || event == nullptr)
            return;
        // The error state and the error-firing flag are set before the fire, so the delivery
        // thread waits while the application handles the error.
        m_pQueue->SetState(4);
        m_pQueue->SetErrorFiring(true);
    }
    // Fired without the queue's lock, as a data event is: the handler runs
    // on the application's thread and may read properties or close.
    long response = event->m_lErrorResponse;
    CScannerWrapper::ScannerFireErrorEvent(event->m_lResultCode, event->m_lResultCodeExtended, event->m_lErrorLocus,
                                           &response);
    Debug().LogNumber(tag, response);
    std::lock_guard lock(m_queueLock);
    if (m_pQueue == nullptr)
        return;  // the application closed the service from its handler
    // The answer is acted on while the flag still holds the delivery thread
    // off: cleared first, a label queued while the application handled the
    // error could be taken before the Clear removed it.
    bool signal = false;
    // 12 purges the input and returns to state 2, 13 keeps state 4; both release the next waiting
    // item, while 11 and unknown answers only clear the flag.
    switch (response) {
    case 11:
        break;
    case 12:
        // Clear drops the input the error stands for, never a status update.
        m_pQueue->PurgeInput();
        m_pQueue->SetState(2);
        signal = true;
        break;
    case 13:
        m_pQueue->SetState(4);
        signal = true;
        break;
    default:
        Debug().LogText(tag, "received and unknown errorResponse");
        break;
    }
    m_pQueue->SetErrorFiring(false);
    if (signal)
        m_pQueue->SignalOne();
}

void CScannerMgr::FireStatus(long status)
{
    // Fires straight through the wrapper, without the queue lock or any state check.
    CScannerWrapper::ScannerFireStatusEvent(status);
}

void CScannerMgr::FireSUE(CStatusUpdateEvent* event)
{
    static const char* const tag = "ScnrSO.FireSUE, ";
    long status = 0;
    bool fire = false;
    {
        std::lock_guard lock(m_queueLock);
        if (m_pQueue == nullptr || event == nullptr)
            return;
        status = event->m_lStatus;
        // Statuses 2004 and 2001 are fired only while enabled with power notification on; every
        // other status is fired.
        const bool reported = m_nDeviceEnabled.load() != 0 && m_common.m_nPowerNotify != 0;
        if (status == 2004 || status == 2001) {
            fire = reported;
        } else if (status == 2205 && SOHost().AppType() != 1) {
            if (ReleaseDevice() != 0)
                Debug().LogText(tag, "ReleaseConnection failed");
            m_common.Reset();
            m_common.SetOpened();
            if (ClaimDevice(-1) != 0) {
                Debug().LogText(tag, "ClaimConnection in FireStatusUpdateEvent failed");
                Store(111);
            } else {
                // After a successful claim DecodeData and ScanDataType return to 0, the scan texts
                // are emptied and data events and freezing are switched off.
                m_common.m_nClaimed = 1;
                m_nDecodeData = 0;
                m_nScanDataType = 0;
                {
                    std::lock_guard scan(m_scanLock);
                    m_strScanData.clear();
                    m_strScanDataLabel.clear();
                }
                if (m_pQueue != nullptr) {
                    m_pQueue->SetDataEventEnabled(false);
                    m_pQueue->SetFreezeEvents(false);
                }
                Store(0);
            }
            fire = true;
        } else {
            fire = true;
        }
    }
    // Fired without the queue's lock: the handler runs on the application's
    // thread and may read properties, or close and open again (a power
    // return resynchronises that way).
    if (fire)
        FireStatus(status);
    // Whatever waits behind this status gets its turn, after a 2001 too: a
    // 2001 that follows a used-up signal would otherwise hold it back.
    std::lock_guard lock(m_queueLock);
    if (m_pQueue != nullptr)
        m_pQueue->SignalOne();
}

long CScannerMgr::GetScanDataType(signed char codeId, const std::string& aim, long labelLength, int decodeGs1Ltd)
{
    // The extended type is chosen when the identifier is "]E3", or, with no identifier, when the
    // label is longer than the limit. Example for 'c': length 14 with no identifier gives 111,
    // length 13 gives 101, and "]E0" gives 101 whatever the length.
    auto ean = [&](long plain, long extended, long limit) {
        return aim == "]E3" || (aim.empty() && labelLength > limit) ? extended : plain;
    };
    switch (codeId) {
    case 'a': return 107;
    case 'b': return 108;
    case 'c': return ean(101, 111, 13);
    case 'd': return ean(104, 119, 13);
    // 'D' uses a limit of 8 instead of 13.
    case 'D': return ean(103, 118, 8);
    case 'E': return ean(102, 112, 13);
    case 'e': return 106;
    case 'f': return 105;
    case 'I': return 120;
    case 'i': return 109;
    case 'j': return 110;
    case 'O': return aim == "]o2" ? 122 : 121;
    case 'R': return 207;
    case 'r': return 201;
    case 's': return aim == "]Q1" ? 205 : 204;
    case 'w': return 203;
    case 'x': return 202;
    case 'y': return 131;
    case 'z': return 206;
    // '{' gives 1000 only when decodeGs1Ltd is 1; otherwise it gives 131, the same as 'y'.
    case '{': return decodeGs1Ltd == 1 ? 1000 : 131;
    case '}': return 132;
    // Any code identifier not listed yields 501.
    default: return 501;
    }
}
