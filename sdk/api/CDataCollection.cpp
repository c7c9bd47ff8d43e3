/*
 * Collects data from one connected device. initialize opens or adopts the device's port, creates
 * the data processor, switches a filter-driver line-of-business port into wrapper mode and reads
 * or changes the decode header; shutDown undoes these steps in reverse. Two guards coordinate the
 * threads. The named Win32 mutex covers initialize, shutDown and the synchronous menu exchange.
 * The critical section (m_lock) covers the other processor operations. enterLock, leaveLock and
 * setHolderWaitsForThread form a turn protocol: the data callback on the processing thread is
 * refused the lock, rather than left to deadlock, while the holder waits for that thread.
 */
#include "api/CDataCollection.h"

#include "api/CConnection.h"

#include "base/CLogHelper.h"
#include "base/CScanningSDK.h"
#include "base/MenuPatterns.h"
#include "base/StringUtils.h"
#include "discovery/CSerialDevice.h"
#include "ports/CFilterDriver.h"
#include "ports/CSerialPort.h"
#include "ports/CUsbHidBarcodeScanner.h"
#include "products/CHubProduct.h"
#include "products/CSubProductHandler.h"

#include "platform/error.h"
#include "platform/sync.h"
#include "platform/time.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>

namespace {
// Failure texts shared by several methods; fail makes each one the last-error text.
const char* const kNotInitialized = "data collection not been initialized!";
const char* const kNoLock = "the lock object pointer is null";
const char* const kNoMutex = "the mutex object pointer is null";
const char* const kMutexTimeout = "wait for another operation timeout!";
const char* const kNoProcessor = "null data processor!";
// The text for the case where enterLock answers false: the lock's holder is marked by ThreadWait
// as waiting for the very thread that asks.
const char* const kHolderWaitsRefusal =
    "refused inside the data callback: another call holds the collection and waits for this thread!";

// Milliseconds shutDown waits for the mutex; shutDownHeld also uses it as the time-out for
// restoring the decode header.
constexpr DWORD kShutDownMutexWait = 3000;
// The destructor waits in slices of this many milliseconds and logs each one that passes without
// the mutex.
constexpr DWORD kDestructorWaitStep = 10000;
// The header time-out that switchProcessorState hands to the processor.
constexpr DWORD kSwitchHeaderTimeout = 10000;
// The poll interval sendMenuCmdSync uses while the filter driver reports a transaction under way.
constexpr DWORD kLobPollMs = 25;

// True only for the two results that leave the caller owning the mutex; WAIT_TIMEOUT and
// WAIT_FAILED give false.
bool obtained(DWORD wait)
{
    // An abandoned mutex is ours now: its owner ended without a release.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}
}  // namespace

// Scoped lock built on enterLock and leaveLock. m_held records whether enterLock entered, and the
// bool conversion lets a caller turn a refusal on the processing thread into an error code.
class CDataCollection::LockTurn {
public:
    explicit LockTurn(CDataCollection& owner) : m_owner(owner), m_held(owner.enterLock()) {}
    ~LockTurn()
    {
        // A refused turn entered nothing, so leaving here would release a lock this thread does
        // not hold.
        if (m_held)
            m_owner.leaveLock();
    }
    LockTurn(const LockTurn&) = delete;
    LockTurn& operator=(const LockTurn&) = delete;
    explicit operator bool() const { return m_held; }

private:
    CDataCollection& m_owner;
    bool m_held;
};

// Sets the holder's mark for one scope and clears it on exit. The clear also wakes a waiting
// callback, which then waits for the lock as usual. Build it only while holding the lock.
class CDataCollection::ThreadWait {
public:
    explicit ThreadWait(CDataCollection& owner) : m_owner(owner) { m_owner.setHolderWaitsForThread(true); }
    ~ThreadWait() { m_owner.setHolderWaitsForThread(false); }
    ThreadWait(const ThreadWait&) = delete;
    ThreadWait& operator=(const ThreadWait&) = delete;

private:
    CDataCollection& m_owner;
};

// The lock exists before anything else. If the mutex cannot be created, m_mutex stays null, and
// initialize, shutDown and sendMenuCmdSync then fail with 4. The thread's last-error code is saved
// and restored so that building the object leaves it as the caller had it.
CDataCollection::CDataCollection() : m_lock(std::make_unique<CCriticalSectionHolder>())
{
    DWORD savedError = GetLastError();
    m_mutex = CreateMutexW(nullptr, FALSE, generateUniqueName().c_str());
    if (m_mutex == nullptr)
        SDK_LOG(logbit::internal, "CDataCollection::CDataCollection", "can't create the mutex object");
    SetLastError(savedError);
}

// shutDown answers EDCR_TIMEOUT only after 3 s without the mutex. The destructor then waits in 10
// s steps, without limit, until it owns the mutex, and runs shutDownHeld (which releases it). A
// wait that fails in any other way ends the loop without a tear-down. Exceptions are caught so
// that none leave the destructor.
CDataCollection::~CDataCollection()
{
    try {
        if (shutDown() == EDCR_TIMEOUT && m_initialized) {
            // A synchronous exchange still holds the mutex and uses the port
            // and the processor: wait for it to end, then tear down fully.
            for (;;) {
                DWORD wait = WaitForSingleObject(m_mutex, kDestructorWaitStep);
                if (obtained(wait)) {
                    shutDownHeld();
                    break;
                }
                if (wait != WAIT_TIMEOUT) {
                    SDK_LOG(logbit::internal, "CDataCollection::~CDataCollection", "the mutex wait failed!");
                    break;
                }
                SDK_LOG(logbit::retry, "CDataCollection::~CDataCollection",
                        "wait for the menu command to end for 10s, continue waitting...");
            }
        }
    } catch (...) {
        SDK_LOG(logbit::internal, "CDataCollection::~CDataCollection",
                "unknown error when de construct data collection!");
    }
    // The lock is freed only here, after the tear-down that enters it.
    m_lock.reset();
    if (m_mutex != nullptr)
        CloseHandle(m_mutex);
}

// Reads m_processingOf rather than m_processor because shutDownHeld nulls m_processor before
// deleting it, and the check must still hold while that delete waits for the thread.
bool CDataCollection::onOwnProcessingThread() const
{
    return CDataProcessor::onProcessingThread(m_processingOf.load());
}

// Off the processing thread this is a plain blocking enter. On that thread it never blocks inside
// the critical section: it only tries. Example: shutDown holds the lock under ThreadWait, and the
// callback calls setPattern; tryEnter fails, the mark is seen, and the answer is false, so
// setPattern returns 4 instead of deadlocking.
bool CDataCollection::enterLock()
{
    if (!onOwnProcessingThread()) {
        m_lock->enter();
        return true;
    }
    // The holder marks itself before it waits for this thread and leaves
    // through leaveLock: either wakes this wait, which holds the turn mutex
    // from its try to its sleep.
    std::unique_lock<std::mutex> turn(m_turnMutex);
    for (;;) {
        if (m_lock->tryEnter())
            return true;
        if (m_holderWaitsForThread)
            return false;
        // The wait drops m_turnMutex while asleep. Both wakers take that mutex before notifying,
        // so no wake-up can land between a failed try and the sleep.
        m_turnChanged.wait(turn);
    }
}

// The lock is left first, so a callback that wakes, or one that is about to try, finds it free.
void CDataCollection::leaveLock()
{
    m_lock->leave();
    {
        // This empty scope waits out any callback that is between its tryEnter and its wait, so
        // the notify below cannot be missed.
        std::lock_guard<std::mutex> turn(m_turnMutex);
    }
    m_turnChanged.notify_all();
}

// The flag changes under m_turnMutex. Setting it wakes a waiting callback so that it returns
// false; clearing it lets the callback retry.
void CDataCollection::setHolderWaitsForThread(bool waits)
{
    {
        std::lock_guard<std::mutex> turn(m_turnMutex);
        m_holderWaitsForThread = waits;
    }
    m_turnChanged.notify_all();
}

// The last-error text has its own mutex, so it can be written or read while another call holds
// m_lock or the Win32 mutex.
void CDataCollection::setLastError(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lastErrorLock);
    m_lastError = text;
}

// Always answers 0; the text is the outcome of the most recent call.
int CDataCollection::getLastError(std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lastErrorLock);
    text = m_lastError;
    return 0;
}

// Records and logs text and returns code unchanged, so callers can write return fail(...). Callers
// that pass 0 record an error without failing.
int CDataCollection::fail(const char* method, const std::string& text, int code)
{
    setLastError(text);
    SDK_LOG(logbit::error, method, text);
    return code;
}

// Validates the connection, then forwards its device and handle. The other overload repeats the
// initialised check under the mutex.
int CDataCollection::initialize(CConnection* connection, int mode, DWORD timeout)
{
    static const char* const kMethod = "CDataCollection::initialize";
    if (m_initialized)
        return fail(kMethod, "data collection already been initialized!", EDCR_INTERNAL);
    if (connection == nullptr || connection->getDevice() == nullptr)
        return fail(kMethod, "parameter error with connection object!", EDCR_PARAMETER);
    return initialize(connection->getDevice(), connection->getHandle(), mode, timeout);
}

// The success text is set first; each failure overwrites it. The method takes the mutex, then the
// lock, as shutDown does. It then sets up the port and processor, sets wrapper mode, and reads or
// changes the decode header. Failures after setUpEnv go through failAfterSetUp so that no
// half-built state remains.
int CDataCollection::initialize(CDevice* device, HANDLE handle, int mode, DWORD timeout)
{
    static const char* const kMethod = "CDataCollection::initialize";
    CLogHelper scope(kMethod);
    setLastError("initialize successful!");
    if (!m_lock)
        return fail(kMethod, kNoLock, EDCR_INTERNAL);
    if (m_initialized)
        return fail(kMethod, "data collection already been initialized!", EDCR_INTERNAL);
    if (device == nullptr)
        return fail(kMethod, "parameter error for device or handle!", EDCR_PARAMETER);
    if (!device->connectible)
        return fail(kMethod, "the device is not connectible!", EDCR_PARAMETER);
    if (m_mutex == nullptr)
        return fail(kMethod, kNoMutex, EDCR_INTERNAL);
    // The mutex keeps a synchronous exchange of another thread off the port
    // and processor this call may make and free again; its holder leaves
    // within its own time-out.
    if (!obtained(WaitForSingleObject(m_mutex, INFINITE)))
        return fail(kMethod, kMutexTimeout, EDCR_TIMEOUT);
    // Declared before the LockTurn, so on return the lock is left first and the mutex is released
    // after it.
    struct MutexRelease {
        HANDLE mutex;
        ~MutexRelease() { ReleaseMutex(mutex); }
    } release{m_mutex};
    LockTurn turn(*this);
    // Another initialize may have completed while this one waited for the mutex and the lock.
    if (m_initialized)
        return fail(kMethod, "data collection already been initialized!", EDCR_INTERNAL);

    // The header is left alone only for a QOX interface not reached through the filter driver.
    m_touchDecHdr = !(device->interfaceUsage == EIU_QOX && device->fromFilterDriver == 0);
    SDK_LOG(logbit::trace, kMethod, m_touchDecHdr ? "touch dechdr setting!" : "not touch dechdr setting!");
    m_decHdrAnswer = 0;
    // The processor is built with this state, identify (1), by setUpEnv.
    m_currentState = 1;
    m_wrapperWasOn = false;
    if (int result = setUpEnv(device, handle); result != 0)
        return result;

    m_lobInterface = device->interfaceUsage == EIU_LOB && device->fromFilterDriver == 1;
    bool wrapperSwitchedOn = false;
    // Every failure below undoes the wrapper mode it switched on while the
    // port (whose handle the request needs) still exists.
    auto failAfterSetUp = [&](int code) {
        if (wrapperSwitchedOn)
            restoreWrapper();
        m_lobInterface = false;
        deleteResource();
        return code;
    };
    if (m_lobInterface) {
        SDK_LOG(logbit::trace, kMethod, "LOB interface check transaction mode and will set wrapper!");
        HANDLE portHandle = handle != nullptr ? handle : m_port.load()->getHandle();
        // Recorded so that shutDown switches the wrapper off only when initialize switched it on.
        m_wrapperWasOn = CFilterDriver::isWrapper(portHandle);
        if (!m_wrapperWasOn) {
            if (!CFilterDriver::setWrapper(portHandle, true)) {
                fail(kMethod, "Filter Driver set wrap to true failed!", EDCR_INTERNAL);
                return failAfterSetUp(EDCR_INTERNAL);
            }
            wrapperSwitchedOn = true;
        }
    }

    CDataProcessor* processor = m_processor.load();
    std::string text = "initialize successful!";
    // 0 means no answer, with the reason in text. shutDownHeld and switchProcessorState treat only
    // '0' and '1' as known answers.
    m_decHdrAnswer = processor->getDecHdr(text, timeout);
    // In mode 1 an answer is required and the header is turned on when allowed. Mode 0 switches
    // the processor to raw without touching the header. Any other mode only reads the header.
    if (mode == 1) {
        if (m_decHdrAnswer == 0) {
            fail(kMethod, text, EDCR_INTERNAL);
            return failAfterSetUp(EDCR_INTERNAL);
        }
        // Example: the answer is '0' and m_touchDecHdr is true, so changeDecHdr(true) runs here
        // and shutDown later writes '0' back.
        if (m_touchDecHdr && m_decHdrAnswer != '1' && !processor->changeDecHdr(true, text, timeout)) {
            fail(kMethod, text, EDCR_INTERNAL);
            return failAfterSetUp(EDCR_INTERNAL);
        }
    } else if (mode == 0) {
        int result = processor->switchProcessorState(0, false, false, text, timeout);
        if (result != 0) {
            fail(kMethod, text, result);
            return failAfterSetUp(result);
        }
    }
    // These are set only after every step has succeeded, so no failure leaves the object marked
    // initialised.
    m_device = device;
    m_initialized = true;
    return 0;
}

// Opens the port, taking the handshaking flags from it, and builds the processor on that port with
// the current state and the flags. m_processingOf starts tracking the same processor. Exceptions
// free whatever was made and answer 5.
int CDataCollection::setUpEnv(CDevice* device, HANDLE handle)
{
    static const char* const kMethod = "CDataCollection::setUpEnv";
    try {
        int cts = 0;
        int xon = 0;
        int ack = 0;
        if (int result = openPort(device, handle, &cts, &xon, &ack); result != 0) {
            SDK_LOG(logbit::error, kMethod, "failed to open the port!");
            return result;
        }
        SDK_LOG(logbit::trace, kMethod, "data processor creating now.");
        m_processor = new CDataProcessor(m_port.load(), m_currentState.load(), cts, xon, ack);
        m_processingOf = m_processor.load();
    } catch (const std::bad_alloc& error) {
        deleteResource();
        return fail(kMethod, std::string("memory allocation failed with: ") + error.what(), EDCR_PORT);
    } catch (...) {
        deleteResource();
        return fail(kMethod, "unknown error!", EDCR_PORT);
    }
    return 0;
}

int CDataCollection::openPort(CDevice* device, HANDLE handle, int* cts, int* xon, int* ack)
{
    static const char* const kMethod = "CDataCollection::openPort";
    std::string upper = device->portName;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string path = upper.rfind("COM", 0) == 0 ? "\\\\.\\" + device->portName : device->portName;
    // Undoes a successful open when a later check fails. A failed open needs no undo, because
    // adoptPort has already freed that port.
    auto dropPort = [this]() {
        InterfacePort* port = m_port.exchange(nullptr);
        if (port != nullptr) {
            port->close();
            delete port;
        }
    };
    switch (device->interfaceType) {
    case EIT_RS232:
    case EIT_OTHER_SERIAL:
    case EIT_USB_SERIAL: {
        if (int result = openSerialPort(path, handle); result != 0)
            return result;
        // Every serial type must be a CSerialDevice, because its handshaking flags are read below;
        // only USB serial skips the line settings.
        auto* serialDevice = dynamic_cast<CSerialDevice*>(device);
        if (serialDevice == nullptr) {
            dropPort();
            return fail(kMethod, "convert to CSerialDevice object failed!", EDCR_PARAMETER);
        }
        if (device->interfaceType != EIT_USB_SERIAL) {
            auto* serial = dynamic_cast<CSerialPort*>(m_port.load());
            if (serial == nullptr) {
                dropPort();
                return fail(kMethod, "convert to CSerialPort object failed!", EDCR_INTERNAL);
            }
            // Best effort: a setting the line refuses leaves the one before.
            serial->setup(serialDevice->baudRate, serialDevice->dataBits, serialDevice->parity,
                          serialDevice->stopBits);
            serial->setupQueueSize(65536, 4096);
            DCB dcb{};
            // The Xon/Xoff limits are changed only on a DCB read back from the line, so its other
            // settings are written back as read.
            if (serial->getDCB(&dcb) == 0) {
                dcb.XonLim = 100;
                dcb.XoffLim = 100;
                serial->setDCB(&dcb);
            }
            serial->setupHandshaking(3);
        }
        *cts = serialDevice->ctsHandshaking;
        *xon = serialDevice->xonXoff;
        *ack = serialDevice->ackNakHandshaking;
        return 0;
    }
    case EIT_USB_HID_BARCODE_SCANNER: {
        if (int result = openUsbHidPort(path, handle); result != 0)
            return result;
        auto* scanner = dynamic_cast<CUsbHidBarcodeScanner*>(m_port.load());
        if (scanner == nullptr) {
            dropPort();
            return fail(kMethod, "convert to CUsbHidBarcodeScanner object failed!", EDCR_INTERNAL);
        }
        // The HID read time-out comes from m_hidReadTimeout; nothing in this class changes it from
        // 100.
        scanner->setTimeout(static_cast<DWORD>(m_hidReadTimeout), 500);
        return 0;
    }
    // Nothing was opened, so there is no port to drop.
    default:
        return fail(kMethod, "port type not supported!", EDCR_PARAMETER);
    }
}

int CDataCollection::openSerialPort(const std::string& path, HANDLE handle)
{
    return adoptPort(new CSerialPort(), path, handle, "CDataCollection::openSerialPort", "serial port open failed!");
}

int CDataCollection::openUsbHidPort(const std::string& path, HANDLE handle)
{
    return adoptPort(new CUsbHidBarcodeScanner(), path, handle, "CDataCollection::openUsbHidPort",
                     "usbhid port open failed!");
}

// The port is stored before it is opened and cleared before it is deleted, so m_port never points
// to a freed port.
int CDataCollection::adoptPort(InterfacePort* port, const std::string& path, HANDLE handle, const char* method,
                               const char* failure)
{
    m_port = port;
    int result = handle != nullptr ? port->open(handle) : port->open(stringToWString(path));
    if (result == 0)
        return 0;
    m_port = nullptr;
    delete port;
    return fail(method, failure, EDCR_PORT);
}

// The processor goes first because it uses the port. m_processingOf is cleared only after the
// delete, so the thread stays recognised while the delete runs.
void CDataCollection::deleteResource()
{
    delete m_processor.exchange(nullptr);
    m_processingOf = nullptr;
    delete m_port.exchange(nullptr);
}

// Needs the port's handle, so it must run before the port is closed. A null port counts as a
// failure, which is only recorded; the tear-down goes on.
bool CDataCollection::restoreWrapper()
{
    InterfacePort* port = m_port.load();
    if (port != nullptr && CFilterDriver::setWrapper(port->getHandle(), false))
        return true;
    setLastError("Filter Driver restore unwrapper mode to false failed!");
    SDK_LOG(logbit::error, "CDataCollection::restoreWrapper", "Filter Driver restore unwrapper mode to false failed!");
    return false;
}

// Repeated calls answer 0. The processing thread is refused because freeing the processor waits
// for that thread. After 3 s without the mutex the answer is 2, which the destructor takes as a
// reason to keep waiting.
int CDataCollection::shutDown()
{
    static const char* const kMethod = "CDataCollection::shutDown";
    CLogHelper scope(kMethod);
    setLastError("shutDown successful!");
    if (!m_initialized) {
        SDK_LOG(logbit::trace, kMethod, "Already shutdown!");
        return 0;
    }
    if (m_mutex == nullptr)
        return fail(kMethod, kNoMutex, EDCR_INTERNAL);
    // Freeing the processor waits for its thread to end.
    if (onOwnProcessingThread())
        return fail(kMethod, CDataProcessor::kProcessingThreadRefusal, EDCR_INTERNAL);
    if (!obtained(WaitForSingleObject(m_mutex, kShutDownMutexWait)))
        return fail(kMethod, kMutexTimeout, EDCR_TIMEOUT);
    return shutDownHeld();
}

// Requires the held mutex and releases it on every path. The lock is taken with a plain enter, and
// the order is: restore the header, restore the wrapper, free the processor, close the port, clear
// the state.
int CDataCollection::shutDownHeld()
{
    static const char* const kMethod = "CDataCollection::shutDown";
    if (!m_lock) {
        ReleaseMutex(m_mutex);
        return fail(kMethod, kNoLock, EDCR_INTERNAL);
    }
    m_lock->enter();
    // Another shutDown finished while this one waited.
    if (!m_initialized) {
        // Another shutDown finished while this one waited.
        ReleaseMutex(m_mutex);
        leaveLock();
        return 0;
    }
    CDataProcessor* processor = m_processor.load();
    {
        // The header's reply comes through the processing thread, and
        // freeing the processor lets that thread deliver what is queued.
        ThreadWait threadWait(*this);
        if (m_touchDecHdr) {
            if (processor == nullptr) {
                fail(kMethod, "null data processor pointer!", 0);
            } else if (m_decHdrAnswer == '0' || m_decHdrAnswer == '1') {
                std::string text;
                processor->changeDecHdr(m_decHdrAnswer == '1', text, kShutDownMutexWait);
            }
        }
        if (m_lobInterface && !m_wrapperWasOn)
            restoreWrapper();
        if (processor != nullptr) {
            SDK_LOG(logbit::trace, kMethod, "delete data processor now.");
            // m_processor is nulled before the delete; m_processingOf stays set until the delete
            // returns.
            delete m_processor.exchange(nullptr);
            m_processingOf = nullptr;
        }
    }
    if (InterfacePort* port = m_port.exchange(nullptr); port != nullptr) {
        SDK_LOG(logbit::trace, kMethod, "close interface port now.");
        if (port->close() != 0)
            fail(kMethod, "interface port close error!", 0);
        delete port;
    }
    m_device = nullptr;
    m_lobInterface = false;
    // The object is unmarked before the mutex is released and the lock left. leaveLock then wakes
    // any callback waiting for the lock.
    m_initialized = false;
    ReleaseMutex(m_mutex);
    leaveLock();
    return 0;
}

// Takes the lock before the initialised check, so a shutDown cannot free the processor between the
// check and work. The text starts as successText, and work may overwrite it; a non-zero code makes
// that text the last error. A callback refused the lock gets refusal.
int CDataCollection::onProcessor(const char* method, const char* successText, const ProcessorWork& work,
                                 bool waitsForThread, int refusal)
{
    setLastError(successText);
    if (!m_lock)
        return fail(method, kNoLock, EDCR_INTERNAL);
    LockTurn turn(*this);
    if (!turn)
        return fail(method, kHolderWaitsRefusal, refusal);
    if (!m_initialized)
        return fail(method, kNotInitialized, EDCR_NOT_INITIALIZED);
    CDataProcessor* processor = m_processor.load();
    if (processor == nullptr)
        return fail(method, kNoProcessor, EDCR_INTERNAL);
    std::string text = successText;
    int result = 0;
    // Two branches so that the ThreadWait scope covers exactly the call to work.
    if (waitsForThread) {
        ThreadWait threadWait(*this);
        result = work(*processor, text);
    } else {
        result = work(*processor, text);
    }
    if (result != 0)
        return fail(method, text, result);
    return 0;
}

// Runs under the lock; a callback refused the lock gets 4.
int CDataCollection::setCallback(void* user, DataCallback callback)
{
    return onProcessor("CDataCollection::setCallback", "setCallback successful!",
                       [&](CDataProcessor& processor, std::string& text) {
                           return processor.setCallback(user, callback, text);
                       });
}

// The patterns are validated before the lock is taken. Example: {"abc", ""} answers 1. The
// initialised check runs without the lock; the null-processor check under the lock catches a
// shutDown that finished between the two.
int CDataCollection::setPattern(std::vector<std::string> patterns)
{
    static const char* const kMethod = "CDataCollection::setPattern";
    setLastError("set Pattern successful!");
    if (!m_lock)
        return fail(kMethod, kNoLock, EDCR_INTERNAL);
    if (!m_initialized)
        return fail(kMethod, kNotInitialized, EDCR_NOT_INITIALIZED);
    if (patterns.empty())
        return fail(kMethod, "invalid pattern parameter, empty pattern!", EDCR_PARAMETER);
    for (const std::string& pattern : patterns)
        if (pattern.empty())
            return fail(kMethod, "invalid pattern parameter, it has empty value.", EDCR_PARAMETER);
    LockTurn turn(*this);
    if (!turn)
        return fail(kMethod, kHolderWaitsRefusal, EDCR_INTERNAL);
    CDataProcessor* processor = m_processor.load();
    if (processor == nullptr)
        return fail(kMethod, "data processor pointer is null!", EDCR_INTERNAL);
    std::string text = "set Pattern successful!";
    int result = processor->setPattern(std::move(patterns), text);
    if (result != 0)
        return fail(kMethod, text, result);
    return 0;
}

// Needs no device or initialisation.
std::vector<std::string> CDataCollection::getDefaultPattern()
{
    return defaultMenuPatterns();
}

// One time budget, measured from start, covers the mutex wait, the wait for the line-of-business
// driver and the exchange itself. Only the mutex is taken, never the lock, so asynchronous
// operations are not held up. Unsigned tick differences stay correct across a GetTickCount wrap.
CMenuData* CDataCollection::sendMenuCmdSync(int* result, std::string command, DWORD timeout)
{
    static const char* const kMethod = "CDataCollection::sendMenuCmdSync";
    const DWORD start = GetTickCount();
    CLogHelper scope(kMethod);
    int ignored = 0;
    // code refers to the caller's result, or to a local when result is null, so every path can
    // write it.
    int& code = result != nullptr ? *result : ignored;
    setLastError("sendMenuCmdSync successful!");
    if (!m_initialized) {
        code = fail(kMethod, kNotInitialized, EDCR_NOT_INITIALIZED);
        return nullptr;
    }
    if (m_mutex == nullptr) {
        code = fail(kMethod, kNoMutex, EDCR_INTERNAL);
        return nullptr;
    }
    // The reply would come through this very thread; and the mutex may be
    // held by an exchange that waits for it. The processor's code for a
    // wait that cannot be made.
    if (onOwnProcessingThread()) {
        code = fail(kMethod, CDataProcessor::kProcessingThreadRefusal, 5);
        return nullptr;
    }
    if (!obtained(WaitForSingleObject(m_mutex, timeout))) {
        code = fail(kMethod, kMutexTimeout, EDCR_TIMEOUT);
        return nullptr;
    }
    struct MutexRelease {
        HANDLE mutex;
        ~MutexRelease() { ReleaseMutex(mutex); }
    } release{m_mutex};

    // The port and processor can change only under the mutex held here, so they stay valid for the
    // whole exchange.
    InterfacePort* port = m_port.load();
    if (port == nullptr) {
        code = fail(kMethod, "the communication port is null!", EDCR_INTERNAL);
        return nullptr;
    }
    if (m_lobInterface) {
        while (CFilterDriver::isInTransMode(port->getHandle())) {
            if (GetTickCount() - start > timeout) {
                code = fail(kMethod, "timeout waiting for no Lob transaction!", EDCR_TIMEOUT);
                return nullptr;
            }
            Sleep(kLobPollMs);
        }
    }
    CDataProcessor* processor = m_processor.load();
    if (processor == nullptr) {
        code = fail(kMethod, kNoProcessor, EDCR_INTERNAL);
        return nullptr;
    }
    // Example: timeout 1000 ms, 300 ms for the mutex and 200 ms for the driver wait, so the
    // processor gets 500 ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout) {
        code = fail(kMethod, "wait until timeout before send data to device!", EDCR_TIMEOUT);
        return nullptr;
    }
    std::string text = "sendMenuCmdSync successful!";
    CData* reply = processor->sendMsgSync(&code, std::move(command), timeout - elapsed, text);
    if (code != 0)
        setLastError(text);
    // A reply of any other type is freed and answered with 4 and null. A null reply passes the
    // processor's code through.
    auto* menuReply = dynamic_cast<CMenuData*>(reply);
    if (reply != nullptr && menuReply == nullptr) {
        delete reply;
        code = fail(kMethod, "the response is not a menu response!", EDCR_INTERNAL);
    }
    return menuReply;
}

// Runs under the lock; the command is moved into the processor, and a refused callback gets 4.
int CDataCollection::sendMenuCmdAsync(std::string command)
{
    static const char* const kMethod = "CDataCollection::sendMenuCmdAsync";
    CLogHelper scope(kMethod);
    return onProcessor(kMethod, "sendMenuCmdAsync successful!", [&](CDataProcessor& processor, std::string& text) {
        return processor.sendMsgAsync(std::move(command), text);
    });
}

// Refused on the processing thread before the lock is even tried, with 4.
int CDataCollection::switchProcessorState(int state)
{
    static const char* const kMethod = "CDataCollection::switchProcessorState";
    CLogHelper scope(kMethod);
    // The switch waits for the processing thread, and the lock may be held
    // by a caller that waits for it too.
    if (onOwnProcessingThread())
        return fail(kMethod, CDataProcessor::kProcessingThreadRefusal, EDCR_INTERNAL);
    // Example: state 1 turns the header on when touching is allowed. State 0 with a stored '0'
    // turns it off again. In both cases m_touchDecHdr decides whether the device is written to.
    const auto work = [&](CDataProcessor& processor, std::string& text) {
        bool touch = false;
        bool headerOn = false;
        if (state != 0) {
            touch = m_touchDecHdr;
            headerOn = true;
        } else if (m_decHdrAnswer == '0' || m_decHdrAnswer == '1') {
            touch = m_touchDecHdr;
            headerOn = m_decHdrAnswer == '1';
        }
        // Any other stored answer (none, or a byte that is neither '0' nor
        // '1'): switch to raw and leave the header alone.
        return processor.switchProcessorState(state, touch, headerOn, text, kSwitchHeaderTimeout);
    };
    // The switch waits for the processing thread to change jobs, and for
    // header replies that thread parses.
    return onProcessor(kMethod, "switchProcessorState successful!", work, true);
}

// Never fails. It answers the cached m_currentState, which starts at 1, refreshed from the
// processor when one exists. With no lock it records an error and still answers the cache.
int CDataCollection::getCurrentState()
{
    setLastError("getCurrentState successful!");
    if (!m_lock) {
        fail("CDataCollection::getCurrentState", kNoLock, 0);
        return m_currentState;
    }
    // Inside the data callback the processor lives as long as the call
    // (freeing it waits for this thread), and the lock's holder may be
    // waiting for this thread: the state is read without the lock.
    if (onOwnProcessingThread()) {
        // m_processingOf is non-null here, because the check above found this thread to be its
        // processing thread.
        m_currentState = m_processingOf.load()->getCurrentState();
        return m_currentState;
    }
    LockTurn turn(*this);
    if (CDataProcessor* processor = m_processor.load(); processor != nullptr)
        m_currentState = processor->getCurrentState();
    return m_currentState;
}

// A callback refused the lock during a flush gets 2, not 4.
int CDataCollection::flush()
{
    static const char* const kMethod = "CDataCollection::flush";
    CLogHelper scope(kMethod);
    // The flush waits for the processing thread to end the parse under way.
    return onProcessor(
        kMethod, "flush successful!",
        [](CDataProcessor& processor, std::string& text) { return processor.flushLocalBuff(text); }, true,
        EDCR_TIMEOUT);
}

// Requires a device whose product is a hub. The handler queries it through this object's
// sendMenuCmdSync, within the given timeout. A timed-out query answers 2; any other failure
// answers 4.
int CDataCollection::getSubProductDetails(DWORD timeout)
{
    static const char* const kMethod = "CDataCollection::getSubProductDetails";
    CLogHelper scope(kMethod);
    setLastError("getSubProductDetails successful!");
    if (!m_initialized)
        return fail(kMethod, kNotInitialized, EDCR_NOT_INITIALIZED);
    CDevice* device = m_device.load();
    if (device == nullptr || device->product == nullptr)
        return fail(kMethod, "null device or product pointer!", EDCR_INTERNAL);
    if (dynamic_cast<CHubProduct*>(device->product) == nullptr)
        return fail(kMethod, "null sub product pointer!", EDCR_INTERNAL);
    CSubProductHandler handler(this, timeout);
    if (handler.fillSubProductDetails(device)) {
        // The hub queries went through sendMenuCmdSync, which wrote its own.
        setLastError("getSubProductDetails successful!");
        return 0;
    }
    if (handler.isTimedOut())
        return fail(kMethod, "timeout during get sub product details!", EDCR_TIMEOUT);
    return fail(kMethod, "error happen during get sub product details!", EDCR_INTERNAL);
}

// Always answers 0.
int CDataCollection::getLibraryVersion(std::string& version)
{
    setLastError("getLibraryVersion successful!");
    version = CScanningSDK::getVersion();
    return 0;
}

// Takes no lock and skips the initialised check. A null record, or a missing processor, means
// nothing is passed on.
void CDataCollection::injectData(CData* record)
{
    CDataProcessor* processor = m_processor.load();
    if (record != nullptr && processor != nullptr)
        processor->injectData(record);
}

// Without a processor the buffer is left as it was.
void CDataCollection::getLocalBuff(std::string& buffer)
{
    if (CDataProcessor* processor = m_processor.load(); processor != nullptr)
        processor->getLocalBuff(buffer);
}
