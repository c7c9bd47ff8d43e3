#include "CDeviceStatusChecker.h"

#include "base/CLogHelper.h"
#include "base/CScanningSDK.h"
#include "base/CStopper.h"
#include "ports/CBreaker.h"

#include "platform/time.h"

bool CDeviceStatusChecker::isDeviceFunctional(PORTINFO* portInfo, int interfaceType)
{
    static const char* const kMethod = "CDeviceStatusChecker::isDeviceFunctional";
    CLogHelper trace(kMethod);
    if (portInfo == nullptr || portInfo->port == nullptr || interfaceType == -1) {
        SDK_LOG(logbit::trace, kMethod, "port info is null OR interface type is unknonw");
        return false;
    }
    switch (interfaceType) {
    case 0:
    case 1:
        return isSerialDeviceFunctional(portInfo, interfaceType);
    case 2:
    case 3:
    case 4:
        return isUsbHidDeviceFunctional(portInfo, interfaceType);
    default:
        return false;
    }
}

bool CDeviceStatusChecker::isSerialDeviceFunctional(PORTINFO* portInfo, int interfaceType)
{
    static const char* const kMethod = "CDeviceStatusChecker::isSerialDeviceFunctional";
    CLogHelper trace(kMethod);
    if (portInfo == nullptr || portInfo->port == nullptr) {
        SDK_LOG(logbit::trace, kMethod, "Port is null...");
        return false;
    }
    // The ping retunes the read count and delay of the record it is given.
    PORTINFO copy = *portInfo;
    CBreaker breaker(&copy);
    // The worker this checker is a base of bounds the check with its cancel
    // flag and budget.
    if (const auto* owner = dynamic_cast<const CStopper*>(this)) {
        breaker.setCancelFlag(owner->getCancelFlag());
        breaker.setTimeout(owner->getRemaingTimeout());
    }
    // A device that answered a moment ago can be kept from answering for a
    // while on a busy machine: it is judged lost only once pinging has found
    // it silent for kLostAfterMs.
    const DWORD start = GetTickCount();
    while (!breaker.pingWithLateLook(interfaceType == 1, false)) {
        if (breaker.isStopped() || breaker.lineNeverQuiet()
            || platform::tickElapsed(start, GetTickCount()) >= kLostAfterMs) {
            SDK_LOG(logbit::trace, kMethod, "Ping the device via SYNC failure, no response....");
            return false;
        }
        SDK_LOG(logbit::retry, kMethod, "No answer to the ping: pinging again before the device counts as lost.");
    }
    return true;
}

bool CDeviceStatusChecker::isUsbHidDeviceFunctional(PORTINFO* portInfo, int /*interfaceType*/)
{
    static const char* const kMethod = "CDeviceStatusChecker::isUsbHidDeviceFunctional";
    CLogHelper trace(kMethod);
    if (portInfo == nullptr || portInfo->port == nullptr) {
        SDK_LOG(logbit::trace, kMethod, "Port is null...");
        return false;
    }
    return !portInfo->port->isDisconnected();
}
