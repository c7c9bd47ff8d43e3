/*
 * Connects to one USB HID scanner interface and switches a point-of-sale scanner back out of that
 * mode on the way out. connect reads the interface's HID information, opens a
 * CUsbHidBarcodeScanner, clones the discovered record and, for point-of-sale usage, sends feature
 * report 254 with value 1. The port, its handle and the clone are stored in the inherited members
 * only when every step passes. disconnect reads those members to send value 0 before the base
 * class lets the port go, and copyDevice clones the stored record for a caller.
 */
#include "discovery/CUsbHidDeviceConnector.h"

#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidDeviceFactory.h"

#include "base/CAlarmClock.h"
#include "base/CScanningSDK.h"
#include "base/StringUtils.h"
#include "ports/CUsbHidBarcodeScanner.h"

#include "platform/hid.h"

CUsbHidDeviceConnector::CUsbHidDeviceConnector(CDevice* device, bool exclusive, bool breakSignal)
    : CDeviceConnector(device, breakSignal), m_exclusive(exclusive)
{
}

bool CUsbHidDeviceConnector::send254Report(CUsbHidBarcodeScanner* port, int value)
{
    // The buffer has the full report length and is zeroed, but only two bytes go out: the
    // point-of-sale feature report id, then the value.
    unsigned char report[CUsbHidBarcodeScanner::kReportLength] = {};
    report[0] = CUsbHidBarcodeScanner::kPosFeatureReportId;
    report[1] = static_cast<unsigned char>(value);
    if (port == nullptr || !port->setFeature(report, 2)) {
        SDK_LOG(logbit::error, "CUsbHidDeviceConnector::send254Report", "Failure in sending 254 report.");
        return false;
    }
    return true;
}

// Returns 0 when connected, 1 when preCheck fails, 2 when the interface cannot be read, opened,
// cloned or switched, and 3 when the alarm runs out between steps. A timeout of zero or less
// leaves the alarm unstarted.
int CUsbHidDeviceConnector::connect(int timeout)
{
    constexpr const char* kMethod = "CUsbHidDeviceConnector::connect";
    if (!preCheck())
        return 1;
    CAlarmClock alarm;
    if (timeout > 0) {
        alarm.setTimeout(static_cast<DWORD>(timeout));
        alarm.start();
    }
    const std::wstring path = stringToWString(m_device->portName);
    HidDeviceInfo info;
    if (CUsbHidPort::GetDeviceInfo(path, info) != 0) {
        fail(kMethod, "Error during get the hid information", logbit::error);
        return 2;
    }
    // The port, and below it the clone, belong to this method until the final assignments; every
    // failing return closes and deletes them.
    auto* port = new CUsbHidBarcodeScanner(m_exclusive);
    if (port->open(path) != 0) {
        // A share-lock file the platform refused (a planted link, say) is
        // said with the file and why: nothing else could tell it from a
        // port that another program holds.
        std::string text = "Port isn't available. Port = " + m_device->portName;
        if (const std::string refused = platform::hidShareLockRefusal(); !refused.empty())
            text += ". " + refused;
        fail(kMethod, text, logbit::error);
        port->close();
        delete port;
        return 2;
    }
    CDevice* copy = new CUsbHidDevice();
    bool posModeOn = false;
    // Captures by reference, so it sees posModeOn as it stands when the failure happens, not when
    // the lambda was made.
    auto failWith = [&](const std::string& text, int code) {
        fail(kMethod, text, logbit::error);
        // A scanner left in its point-of-sale mode would stay there for
        // every later host: switch it back before letting it go.
        if (posModeOn)
            send254Report(port, 0);
        port->close();
        delete port;
        delete copy;
        return code;
    };
    {
        // With copyOnly set the factory only clones the record and opens no port; it is destroyed
        // at the end of the block, before the handshake.
        CUsbHidDeviceFactory factory(info, nullptr);
        CDevice* source = m_device;
        if (factory.copyDevice(source, copy, true) != 0)
            return failWith("Error happens during copying the device content.", 2);
    }
    // Time is checked only between steps, so a step already under way runs to its end before the
    // timeout is noticed.
    if (alarm.isTimeout())
        return failWith("Error happened during setup the handshaking.", 3);
    if (m_device->interfaceUsage == EIU_HID_POS) {
        // Set before sending, so a switch-on that fails is still followed by a switch-off attempt
        // in failWith.
        posModeOn = true;
        if (!send254Report(port, 1))
            return failWith("Error happens during send 254(1) report to HID interface.", 2);
    }
    if (alarm.isTimeout())
        return failWith("Error happened during setup the handshaking.", 3);
    if (!port->isOpened())
        return failWith("Device is disconnected..", 2);

    m_port = port;
    m_nativeHandle = port->getHandle();
    m_connectedDevice = copy;
    return 0;
}

int CUsbHidDeviceConnector::disconnect()
{
    // Null when the port is not a HID scanner; the switch-off is tried only for a connected
    // point-of-sale scanner.
    auto* scanner = dynamic_cast<CUsbHidBarcodeScanner*>(m_port);
    if (m_connectedDevice != nullptr && m_connectedDevice->interfaceType == EIT_USB_HID_BARCODE_SCANNER &&
        m_connectedDevice->interfaceUsage == EIU_HID_POS && scanner != nullptr) {
        // A scanner that is gone cannot take the report; it leaves its
        // point-of-sale mode with its power, so the port is let go as usual.
        if (!scanner->isDisconnected() && !send254Report(scanner, 0)) {
            fail("CUsbHidDeviceConnector::disconnect", "Error happens during send 254 report to HID interface.",
                 logbit::error);
            return 2;
        }
    }
    return CDeviceConnector::disconnect();
}

bool CUsbHidDeviceConnector::copyDevice(CDevice* device)
{
    // The empty HID information goes unread here: copyDevice's copy-only path returns before it
    // reads the interface type or opens a port.
    CUsbHidDeviceFactory factory(HidDeviceInfo{}, nullptr);
    CDevice* source = m_connectedDevice;
    if (factory.copyDevice(source, device, true) != 0) {
        fail("CUsbHidDeviceConnector::copyDevice", "Error happens during copy the device...", logbit::error);
        return false;
    }
    return true;
}
