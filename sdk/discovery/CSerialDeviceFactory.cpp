/*
 * Turns a serial port record on which a scanner answered into a complete CSerialDevice, or clones
 * an existing record onto this port. createDevice checks the record and port, filters by product
 * name and interface, then reads the RS-232 settings (handshaking, then dps, then delays) before
 * the filler adds the remaining information. Every settings query goes through answered, which
 * asks again while the device still answers the ping. All methods share m_portInfo: prepareData[0]
 * carries the ACK prefix for queries, and fillRS232Handshaking clears it when the device reports
 * no ACK/NAK handshaking.
 */
#include "discovery/CSerialDeviceFactory.h"

#include "discovery/CUsbHidDevice.h"

#include "base/CScanningSDK.h"
#include "ports/CSerialPort.h"
#include "products/CProduct.h"
#include "protocol/CDeviceInfoFetcher.h"
#include "protocol/CDeviceInfoFiller.h"

namespace {

constexpr unsigned char kAck = 0x06;

}  // namespace

CSerialDeviceFactory::CSerialDeviceFactory(PORTINFO* portInfo, bool usbSerial, CMenuMemory* menuMemory)
    : CDeviceFactory(menuMemory), m_portInfo(portInfo), m_usbSerial(usbSerial)
{
}

// Fetchers get the factory's cancel flag and remaining time, so their queries stop when the search
// is cancelled or runs out of time.
void CSerialDeviceFactory::prepareFetcher(CDeviceInfoFetcher& fetcher)
{
    fetcher.setCancelFlag(getCancelFlag());
    fetcher.setTimeout(getRemaingTimeout());
}

template <typename Query>
bool CSerialDeviceFactory::answered(CDeviceInfoFetcher& fetcher, const char* method, Query query)
{
    // A query runs once, plus at most kLateQueries more. A reply code of -1 means no reply at all;
    // any other code ends the loop at once.
    for (int again = 0;; ++again) {
        query();
        if (fetcher.getLastMenuResponseCode() != -1)
            return true;
        // The ping is checked on the interface type this factory builds, USB serial or RS-232.
        if (!isDeviceFunctional(m_portInfo, m_usbSerial ? EIT_USB_SERIAL : EIT_RS232)) {
            SDK_LOG(logbit::trace, method, "Device is disconnected...");
            return false;
        }
        // The device still answers the ping: the reply was lost (held back
        // by a busy machine, or among labels), not refused.
        if (again == CDeviceInfoFetcher::kLateQueries || isStopped())
            return true;
        SDK_LOG(logbit::retry, method, "No reply to a query from a device that answers the ping: asking again.");
    }
}

int CSerialDeviceFactory::checkUsage(PORTINFO*)
{
    // Only LOB usage is reported, and only when usageKept accepts it; the port record is ignored.
    return usageKept(EIU_LOB) ? EIU_LOB : EIU_UNKNOWN;
}

bool CSerialDeviceFactory::dpsCodeSettings(int code, int* dataBits, int* parity, int* stopBits)
{
    // Parity groups of three codes: none, even, odd, space, mark (Win32
    // parity codes 0, 2, 1, 4, 3); within a group 7/1, 7/2, 8/1.
    static constexpr int kParity[] = {0, 2, 1, 4, 3};
    // There are 15 slots in five groups of three, but only codes 0 to 13 are accepted, so the mark
    // group has no 8/1. For example, code 7 is group 2 (odd, 1) with variant 1, giving 7 data bits
    // and stopBits 2.
    if (code < 0 || code > 13)
        return false;
    const int variant = code % 3;
    *parity = kParity[code / 3];
    *dataBits = variant == 2 ? 8 : 7;
    *stopBits = variant == 1 ? 2 : 0;
    return true;
}

int CSerialDeviceFactory::createDevice(CDevice*& device)
{
    constexpr const char* kMethod = "CSerialDeviceFactory::createDevice";
    if (isStopped())
        return 3;
    auto* serial = dynamic_cast<CSerialDevice*>(device);
    if (serial == nullptr)
        return 7;
    // Set before any check, so the record stays connectible even when 5, 7 or 8 is returned.
    serial->connectible = true;
    if (m_portInfo == nullptr || m_portInfo->port == nullptr) {
        SDK_LOG(logbit::trace, kMethod, "Timeout or port is null.");
        return 7;
    }
    if (dynamic_cast<CSerialPort*>(m_portInfo->port) == nullptr) {
        SDK_LOG(logbit::error, kMethod, "the interface port isn't Serial Device.");
        return 7;
    }
    // From here on the queries on this port are sent with ACK first. fillRS232Handshaking may
    // clear this later.
    m_portInfo->prepareData[0] = kAck;
    if (!checkProductName(m_portInfo)) {
        SDK_LOG(logbit::trace, kMethod, "Product name not in the list to find.");
        return 5;
    }
    // The type must be set before isDeviceFiltered, which filters on it.
    serial->interfaceType = m_usbSerial ? EIT_USB_SERIAL : EIT_RS232;
    if (isDeviceFiltered(m_portInfo, serial->interfaceUsage, serial->interfaceType, std::string()))
        return 5;
    if (isStopped())
        return 3;
    CDeviceInfoFiller filler(serial, m_portInfo, &m_menuMemory, m_infoLevel);
    filler.setCancelFlag(getCancelFlag());
    filler.setTimeout(getRemaingTimeout());
    // Settings are read before fillDeviceInfo. A failure returns 8, and the filler is then never
    // run.
    if (!fillRS232Settings(serial))
        return 8;
    if (isStopped())
        return 3;
    if (!filler.fillDeviceInfo()) {
        SDK_LOG(logbit::error, kMethod, "Error during fill the information. ");
        return 7;
    }
    return 0;
}

bool CSerialDeviceFactory::calibratePortInfo()
{
    constexpr const char* kMethod = "CSerialDeviceFactory::calibratePortInfo";
    // USB serial ports need no calibration, and the port record is left untouched.
    if (m_usbSerial)
        return true;
    if (m_portInfo == nullptr || m_portInfo->port == nullptr) {
        SDK_LOG(logbit::trace, kMethod, "Timeout or port is null.");
        return false;
    }
    if (isStopped()) {
        SDK_LOG(logbit::trace, kMethod, "Stopped.");
        return false;
    }
    m_portInfo->prepareData[0] = kAck;
    if (dynamic_cast<CSerialPort*>(m_portInfo->port) == nullptr) {
        SDK_LOG(logbit::error, kMethod, "the interface port isn't Serial.");
        return false;
    }
    // Each call triples the count again, so two calls multiply it by nine.
    m_portInfo->readCount *= 3;
    CDeviceInfoFetcher fetcher(m_portInfo, &m_menuMemory);
    prepareFetcher(fetcher);
    // A single query with no asking again: calibration succeeds only on a reply received now.
    fetcher.getProductName(std::string());
    return fetcher.getLastMenuResponseCode() != -1;
}

bool CSerialDeviceFactory::fillRS232Settings(CSerialDevice* device)
{
    constexpr const char* kMethod = "CSerialDeviceFactory::fillRS232Settings";
    if (device == nullptr || isStopped())
        return false;
    if (m_portInfo != nullptr) {
        if (auto* port = dynamic_cast<CSerialPort*>(m_portInfo->port)) {
            // The open port's line settings come first. For RS-232, dps may overwrite data bits,
            // parity and stop bits, but the baud rate stays the port's. For USB serial, all four
            // become -1.
            device->baudRate = port->getBaudrate();
            device->dataBits = port->getDataBits();
            device->parity = port->getParity();
            device->stopBits = port->getStopBits();
        }
    }
    // At info level 2, or in boot mode, only the port's settings are kept and no queries are sent.
    if (m_infoLevel == 2 || device->mode == EDM_BOOT)
        return true;
    if (!fillRS232Handshaking(device)) {
        SDK_LOG(logbit::error, kMethod, "***Error happened during fill the RS232 handshakings...");
        return false;
    }
    if (isStopped())
        return false;
    if (!fillRS232DpsSettings(device)) {
        SDK_LOG(logbit::error, kMethod, "***Error happened during fill the RS232 dps settings...");
        return false;
    }
    if (isStopped())
        return false;
    if (!fillRS232Timeout(device)) {
        SDK_LOG(logbit::error, kMethod, "***Error happened during fill the RS232 timeout settings...");
        return false;
    }
    return true;
}

bool CSerialDeviceFactory::fillRS232Handshaking(CSerialDevice* device)
{
    constexpr const char* kMethod = "CSerialDeviceFactory::fillRS232Handshaking";
    if (device == nullptr || m_portInfo == nullptr)
        return false;
    CDeviceInfoFetcher fetcher(m_portInfo, &m_menuMemory);
    prepareFetcher(fetcher);
    // A missing reply (-1) is stored as 0, meaning the handshaking is off.
    auto nonNegative = [](int value) { return value < 0 ? 0 : value; };
    if (m_usbSerial) {
        // The USB path sets the ACK prefix again before its queries; the RS-232 path keeps what is
        // there.
        m_portInfo->prepareData[0] = kAck;
        if (!answered(fetcher, kMethod, [&] { device->ctsHandshaking = nonNegative(fetcher.getUSBCTS()); })
            || !answered(fetcher, kMethod, [&] { device->ackNakHandshaking = nonNegative(fetcher.getUSBACK()); }))
            return false;
    } else {
        if (!answered(fetcher, kMethod, [&] { device->ctsHandshaking = nonNegative(fetcher.get232CTS()); })
            || !answered(fetcher, kMethod, [&] { device->xonXoff = nonNegative(fetcher.get232XON()); })
            || !answered(fetcher, kMethod, [&] { device->ackNakHandshaking = nonNegative(fetcher.get232ACK()); }))
            return false;
    }
    // With ACK/NAK off, later queries through this port record are sent without the ACK prefix.
    if (device->ackNakHandshaking == 0)
        m_portInfo->prepareData[0] = 0;
    return true;
}

bool CSerialDeviceFactory::fillRS232DpsSettings(CSerialDevice* device)
{
    constexpr const char* kMethod = "CSerialDeviceFactory::fillRS232DpsSettings";
    if (device == nullptr)
        return false;
    if (m_usbSerial) {
        device->baudRate = -1;
        device->dataBits = -1;
        device->parity = -1;
        device->stopBits = -1;
        return true;
    }
    if (m_portInfo == nullptr)
        return false;
    CDeviceInfoFetcher fetcher(m_portInfo, &m_menuMemory);
    prepareFetcher(fetcher);
    int code = -1;
    // attached is false only when the device stopped answering the ping during the query.
    const bool attached = answered(fetcher, kMethod, [&] { code = fetcher.get232DpsSetting(); });
    int dataBits = 0;
    int parity = 0;
    int stopBits = 0;
    if (dpsCodeSettings(code, &dataBits, &parity, &stopBits)) {
        device->dataBits = dataBits;
        device->parity = parity;
        device->stopBits = stopBits;
        return true;
    }
    SDK_LOG(logbit::error, kMethod, "Unknown DPS settings");
    // A device that sent no reply at all has just been pinged.
    return attached && (fetcher.getLastMenuResponseCode() == -1 || isDeviceFunctional(m_portInfo, EIT_RS232));
}

bool CSerialDeviceFactory::fillRS232Timeout(CSerialDevice* device)
{
    constexpr const char* kMethod = "CSerialDeviceFactory::fillRS232Timeout";
    if (device == nullptr)
        return false;
    // The delays are zeroed first, so a USB serial record always ends with 0 delays.
    device->charDelay = 0;
    device->messageDelay = 0;
    device->functionDelay = 0;
    if (m_usbSerial)
        return true;
    if (m_portInfo == nullptr)
        return false;
    CDeviceInfoFetcher fetcher(m_portInfo, &m_menuMemory);
    prepareFetcher(fetcher);
    // The chain short-circuits: after a failed query, later delays are not asked and keep 0.
    return answered(fetcher, kMethod, [&] { device->charDelay = fetcher.get232DlyChr(); })
        && answered(fetcher, kMethod, [&] { device->messageDelay = fetcher.get232DlyMsg(); })
        && answered(fetcher, kMethod, [&] { device->functionDelay = fetcher.get232DlyFunc(); });
}

int CSerialDeviceFactory::copyDevice(CDevice*& source, CDevice*& destination)
{
    constexpr const char* kMethod = "CSerialDeviceFactory::copyDevice";
    auto* target = dynamic_cast<CSerialDevice*>(destination);
    if (source == nullptr || target == nullptr ||
        (dynamic_cast<CSerialDevice*>(source) == nullptr && dynamic_cast<CUsbHidDevice*>(source) == nullptr)) {
        SDK_LOG(logbit::error, kMethod, "the orignial device isn't CSerial device.");
        return 7;
    }
    // Saved before copyDeviceRecord overwrites it with the source's usage.
    const int ownUsage = target->interfaceUsage;
    // Copies the device fields (all serial settings from a serial source)
    // and clones the product; a hub's sub-product is refused.
    const bool cloned = copyDeviceRecord(*source, *target, kMethod);
    if (m_usbSerial) {
        target->interfaceType = EIT_USB_SERIAL;
    } else if (m_portInfo != nullptr && target->interfaceType != EIT_RS232 &&
               target->interfaceType != EIT_OTHER_SERIAL) {
        // A record cloned from another interface of the same scanner (a HID
        // interface) describes this serial port from now on: it must be
        // connected as a serial device, not the way its source was.
        target->interfaceType = EIT_RS232;
    }
    // The interface type is corrected even when cloning fails and 7 is returned.
    if (!cloned)
        return 7;
    // The target's own usage wins unless it is unknown; then the source's usage stays.
    if (ownUsage != EIU_UNKNOWN)
        target->interfaceUsage = ownUsage;
    // Without a port record, or at info level 2, the clone is returned with no queries.
    if (m_portInfo == nullptr || m_infoLevel == 2)
        return 0;

    CDeviceInfoFetcher fetcher(m_portInfo, &m_menuMemory);
    prepareFetcher(fetcher);
    if (target->product != nullptr)
        target->product->terminalId = fetcher.getTerminalID(std::string());
    // Its result does not affect the return value; a clone whose settings were not read still
    // returns 0 unless filtered.
    fillRS232Settings(target);
    // Filtering is checked only after cloning, because it needs the cloned product's serial
    // number.
    if (target->product != nullptr &&
        isDeviceFiltered(m_portInfo, target->interfaceUsage, target->interfaceType, target->product->serialNumber))
        return 5;
    return 0;
}
