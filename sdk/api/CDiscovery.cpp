/*
 * Runs the SDK's device search for a caller. enumerate walks the interface kinds of a discovery
 * template and hands each kind to one enumerator built by discoveryEnumeratorMaker. All
 * enumerators add the devices they find to one list and share one alarm clock and one cancel flag.
 * A Win32 mutex with a name unique to the object lets one enumerate at a time run on it.
 * cancelEnumerate only sets the flag, so another thread can call it meanwhile. enumerate,
 * cancelEnumerate and the port listings first write a success text into the last-error string and
 * overwrite it when they fail.
 */
#include "api/CDiscovery.h"

#include "api/DiscoveryEnumerators.h"

#include "base/CAlarmClock.h"
#include "base/CLogHelper.h"
#include "base/CScanningSDK.h"
#include "base/CancelFlag.h"
#include "base/StringUtils.h"
#include "discovery/CDevice.h"
#include "discovery/CPortEnumerator.h"
#include "discovery/CUsbHidDeviceEnumerator.h"
#include "ports/CSerialPort.h"

#include "platform/error.h"
#include "platform/time.h"

#include <cstdio>
#include <exception>
#include <memory>

namespace {
// Text given with code 7 by every call that needs initialize to have run first.
const char* const kNotInitialized = "discovery not been initialized!";
}

CDiscovery::CDiscovery()
{
    // The name is unique per object: the mutex serialises the callers of
    // this object only.
    DWORD savedError = GetLastError();
    // If creation fails the object is still built, and enumerate then returns 6 before searching.
    m_mutex = CreateMutexW(nullptr, FALSE, generateUniqueName().c_str());
    if (m_mutex == nullptr)
        SDK_LOG(logbit::internal, "CDiscovery::CDiscovery", "can't create the mutex object");
    // Restoring the saved value means that building the object leaves the thread's Win32 last
    // error as the caller had it.
    SetLastError(savedError);
}

CDiscovery::~CDiscovery()
{
    m_initialized = false;
    if (m_mutex != nullptr)
        CloseHandle(m_mutex);
}

int CDiscovery::initialize()
{
    // Only a flag, checked by enumerate, cancelEnumerate and getPhysicalComPorts. No resource is
    // taken here, so a repeated call is harmless.
    m_initialized = true;
    return 0;
}

int CDiscovery::unInitialize()
{
    m_initialized = false;
    return 0;
}

// The text is guarded by its own lock, apart from m_mutex, so cancelEnumerate can write it while
// an enumerate holds the object.
void CDiscovery::setLastError(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lastErrorLock);
    m_lastError = text;
}

void CDiscovery::appendLastError(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lastErrorLock);
    m_lastError += text;
}

// Returns a copy taken under the lock, so the caller's string stays valid while another thread
// changes the text.
std::string CDiscovery::lastError()
{
    std::lock_guard<std::mutex> guard(m_lastErrorLock);
    return m_lastError;
}

// Always returns 0. The text is whatever the last call on this object left.
int CDiscovery::getLastError(std::string& text)
{
    text = lastError();
    return 0;
}

// Stores the text, logs it at the error bit and passes the code through, so a caller can write
// "return fail(...)".
int CDiscovery::fail(const char* method, const std::string& text, int code)
{
    setLastError(text);
    SDK_LOG(logbit::error, method, text);
    return code;
}

void CDiscovery::logTimeCost(DWORD startTick)
{
    // DWORD subtraction is modular, so the cost stays right when the tick count wraps between the
    // two reads.
    DWORD cost = GetTickCount() - startTick;
    SDK_LOG(logbit::trace, "CDiscovery::enumerate", "  @@@TIME COST@@@: - FINISH" + std::to_string(cost));
    std::printf("Total time for %s: %d\n", "FINISH", static_cast<int>(cost));
}

int CDiscovery::enumerate(CDiscoveryTemplate discoveryTemplate, std::vector<CDevice*>* devices, DWORD timeout)
{
    static const char* const kMethod = "CDiscovery::enumerate";
    CLogHelper scope(kMethod);
    DWORD startTick = GetTickCount();
    // Written first, so a search that ends with no other text keeps this one.
    setLastError("enumerate successful!");
    if (!m_initialized)
        return fail(kMethod, kNotInitialized, 7);
    // Method 1 is refused with 4 before any wait on the mutex.
    if (discoveryTemplate.method == 1) {
        setLastError("Invalid discovery method, not support Break.");
        SDK_LOG(logbit::trace, kMethod, lastError());
        return 4;
    }
    CAlarmClock clock;
    clock.setTimeout(timeout);
    // The clock starts before the wait for the mutex, so time spent waiting for another search
    // counts against this one's timeout.
    clock.start();
    if (m_mutex == nullptr)
        return fail(kMethod, "the mutex object pointer is null", 6);
    // An abandoned mutex is ours now: its owner ended without a release.
    DWORD wait = WaitForSingleObject(m_mutex, timeout);
    // Failing here returns without a release, because the mutex was never owned.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        return fail(kMethod, "wait for another operation timeout!", 1);

    // From here every return releases the mutex and logs the time cost.
    auto finish = [&](int code) {
        ReleaseMutex(m_mutex);
        logTimeCost(startTick);
        if (code != 0)
            SDK_LOG(logbit::error, kMethod, lastError());
        return code;
    };
    // Time-out and cancel win over whatever code ended the run.
    auto timedOrCancelled = [&](int code) {
        // Cancel is checked after time-out, so when both hold the code is 2 and the text ends with
        // " Timeout. Cancelled.".
        if (clock.isTimeout()) {
            appendLastError(" Timeout.");
            code = 1;
        }
        if (isCancelRequested(&m_cancelFlag)) {
            appendLastError(" Cancelled.");
            code = 2;
        }
        return code;
    };

    // Without a list of the caller's the search still runs (its code tells
    // how it ended), into a list of its own whose records are freed here.
    struct OwnList {
        std::vector<CDevice*> devices;
        ~OwnList()
        {
            for (CDevice* device : devices)
                delete device;
        }
    } ownList;
    if (devices == nullptr)
        devices = &ownList.devices;

    // The stored template is the caller's as given. Only the local copy handed to the enumerators
    // gets its defaults filled in.
    m_template = discoveryTemplate;
    discoveryTemplate.setDefaultValues();
    // A cancel requested before this point is cleared, so only cancels made during this search
    // stop it.
    clearCancel(&m_cancelFlag);
    bool rs232Done = false;
    bool usbSerialDone = false;
    bool otherSerialDone = false;
    bool usbHidDone = false;
    const char* failureText = "";
    std::string hidRefusal;
    try {
        // All four enumerators are built up front on the same template copy and device list, even
        // for kinds the template does not name.
        const DiscoveryEnumeratorMaker make = discoveryEnumeratorMaker();
        const auto hidEnumerator = make(DiscoveryEnumeratorKind::usbHid, &discoveryTemplate, devices);
        const auto rs232Enumerator = make(DiscoveryEnumeratorKind::rs232, &discoveryTemplate, devices);
        const auto usbSerialEnumerator = make(DiscoveryEnumeratorKind::usbSerial, &discoveryTemplate, devices);
        const auto otherEnumerator = make(DiscoveryEnumeratorKind::otherSerial, &discoveryTemplate, devices);
        // Kinds are taken in the template's order. A kind outside 0 to 5 is skipped.
        for (int kind : discoveryTemplate.interfaceTypes) {
            // A maxCount of 0 means no limit. With maxCount 2 and two devices already found by
            // RS232, the next kind ends the search with 0 without running.
            if (discoveryTemplate.maxCount != 0 &&
                devices->size() >= static_cast<std::size_t>(discoveryTemplate.maxCount)) {
                SDK_LOG(logbit::trace, kMethod, "Reach the maxCount....");
                return finish(0);
            }
            if (clock.isTimeout()) {
                setLastError("Enumeration is timeout.");
                return finish(1);
            }
            if (isCancelRequested(&m_cancelFlag)) {
                setLastError("Enumeration is canceled.");
                return finish(2);
            }
            CDeviceEnumerator* enumerator = nullptr;
            bool* done = nullptr;
            switch (kind) {
            case 0:
                enumerator = rs232Enumerator.get();
                done = &rs232Done;
                failureText = "Fail in RS232 scanner enumeration.";
                break;
            case 1:
                enumerator = usbSerialEnumerator.get();
                done = &usbSerialDone;
                failureText = "Fail in USB Serial scanner enumeration.";
                break;
            case 5:
                enumerator = otherEnumerator.get();
                done = &otherSerialDone;
                failureText = "Fail in Serial Other type interface enumeration.";
                break;
            case 2:
            case 3:
            case 4:
                enumerator = hidEnumerator.get();
                done = &usbHidDone;
                failureText = "Fail in USB HID scanner enumeration.";
                break;
            default:
                continue;
            }
            // Kinds 2, 3 and 4 share the HID enumerator, and one done flag per enumerator makes
            // each run at most once, even when the template repeats a kind.
            if (*done)
                continue;
            *done = true;
            startTick = GetTickCount();
            enumerator->setCancelFlag(&m_cancelFlag);
            // Each enumerator gets only what is left of the overall timeout, not the whole of it.
            enumerator->setTimeout(clock.getRemaining());
            int result = enumerator->enumerate();
            // Only the first HID refusal seen is kept.
            if (const auto* hid = dynamic_cast<const CUsbHidDeviceEnumerator*>(enumerator);
                hid != nullptr && hidRefusal.empty())
                hidRefusal = hid->refusal();
            if (result != 0) {
                setLastError(failureText);
                // The enumerator's own code is returned unless time-out or cancel replaces it. For
                // example, a result of 3 with the clock expired becomes 1.
                return finish(timedOrCancelled(result));
            }
        }
    } catch (const std::exception& error) {
        // A failure of the search is never a success: the kind's failure
        // text with the exception's, then 6 unless time or cancel ended it.
        setLastError(std::string(failureText) + " Exception:" + error.what());
        return finish(timedOrCancelled(6));
    } catch (...) {
        setLastError(std::string(failureText) + " Exception:unknown");
        return finish(timedOrCancelled(6));
    }
    // Without the runtime directory no virtual device is seen, and a HID
    // interface whose share lock was refused could not be asked: the search
    // found what it could, and the text says why the rest is missing.
    if (!hidRefusal.empty())
        setLastError(hidRefusal);
    // Set after the HID refusal, so when both are present the runtime-directory text is the one
    // the caller reads.
    if (const std::string refused = CScanningSDK::checkRuntimeDirectory(); !refused.empty())
        setLastError(refused);
    SDK_LOG(logbit::trace, kMethod, "Exit.");
    // A walk that ends normally can still return 1 or 2 if the clock ran out or a cancel came
    // during the last enumerator.
    return finish(timedOrCancelled(0));
}

// Does not take m_mutex. It only raises the flag that enumerate and its enumerators poll, and it
// returns 0 at once without waiting for the search to stop.
int CDiscovery::cancelEnumerate()
{
    CLogHelper scope("CDiscovery::cancelEnumerate");
    setLastError("cancelEnumerate successful!");
    if (!m_initialized)
        return fail("CDiscovery::cancelEnumerate", kNotInitialized, 7);
    requestCancel(&m_cancelFlag);
    return 0;
}

int CDiscovery::getPhysicalComPorts(std::vector<std::string>* ports)
{
    static const char* const kMethod = "CDiscovery::getPhysicalComPorts";
    CLogHelper scope(kMethod);
    setLastError("getPhysicalComPorts successful!");
    if (!m_initialized)
        return fail(kMethod, kNotInitialized, 7);
    std::vector<std::string> names;
    std::vector<std::string> friendlyNames;
    CPortEnumerator enumerator;
    // Names and friendly names are paired by index, which is why their sizes must match.
    if (!enumerator.enumeratePhysicalCOM(names, friendlyNames))
        return fail(kMethod, "Error happens during use SetupAPI to query the serial ports.", 5);
    if (names.size() != friendlyNames.size())
        return fail(kMethod, "SDK error, the friendly name's size isn't equal to seiral port's size....", 6);
    // A null list still runs the query and returns 0. Results are appended, not replacing what the
    // list held. For example, "COM3" with friendly name "X" gives "COM3 - X".
    if (ports != nullptr)
        for (std::size_t i = 0; i < names.size(); ++i)
            ports->push_back(names[i] + " - " + friendlyNames[i]);
    return 0;
}

// Needs no initialize. It returns whatever the port enumerator reports.
std::vector<HidDeviceInfo> CDiscovery::listUsbHidPorts()
{
    CLogHelper scope("CDiscovery::listUsbHidPorts");
    setLastError("listUsbHidPorts successful!");
    CPortEnumerator enumerator;
    return enumerator.enumerateUsbHid();
}

std::vector<std::string> CDiscovery::listSerialPorts(bool usbSerial)
{
    CLogHelper scope("CDiscovery::listSerialPorts");
    setLastError("listSerialPorts successful!");
    CPortEnumerator enumerator;
    // Pattern-matched ports come first, then the filter driver's ports, for the chosen kind of
    // serial.
    std::vector<std::string> candidates = usbSerial ? enumerator.enumerateUsbSerialQZT() : enumerator.enumerateSerialQZT();
    std::vector<std::string> driverPorts = usbSerial ? enumerator.enumerateFDUsbSerial() : enumerator.enumerateFDSerial();
    candidates.insert(candidates.end(), driverPorts.begin(), driverPorts.end());
    std::vector<std::string> openable;
    for (const std::string& candidate : candidates) {
        // Only names starting with "COM" get the Win32 device prefix, so "COM12" is opened as
        // "\\.\COM12". Other names are opened as given.
        std::string path = candidate.rfind("COM", 0) == 0 ? "\\\\.\\" + candidate : candidate;
        CSerialPort port;
        // A port counts only if it opens now. It is closed straight away, so a port held by
        // another program is left out.
        if (port.open(stringToWString(path)) == 0) {
            port.close();
            openable.push_back(candidate);
        }
    }
    return openable;
}
