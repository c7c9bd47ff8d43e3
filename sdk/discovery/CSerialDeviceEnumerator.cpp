/*
 * Finds serial scanners of one kind (RS232, USB serial or other serial) and adds each one to the
 * shared device list. The LOB pass walks the filtered normal ports and then the filter driver's
 * ports. It opens each one under a CProbeMark and pings it through a CBreaker. On an answer, a
 * CSerialDeviceFactory builds or copies the device record. The QOX pass then asks the filter
 * driver for the QOX port paired with each LOB port. It copies the record of a device already
 * found on that LOB port, or probes the QOX port in transaction mode. m_lineNeverQuiet carries a
 * breaker's "line never quiet" finding from the probe to the failure log.
 */
#include "discovery/CSerialDeviceEnumerator.h"

#include "discovery/CPortEnumerator.h"
#include "discovery/CProbeMark.h"
#include "discovery/CSerialDeviceFactory.h"
#include "discovery/CSerialFilterDriver.h"
#include "discovery/CSerialProbePort.h"

#include "base/CScanningSDK.h"
#include "base/StringUtils.h"
#include "ports/CBreaker.h"
#include "ports/CFilterDriver.h"
#include "ports/CSerialPort.h"
#include "protocol/CDeviceInfoFetcher.h"

#include <cstring>

namespace {

// Passed to setTransTimeOut whenever a QOX port is put into transaction mode.
constexpr int kQoxTransactionTimeout = 15000;
// Means no line setting answered. It differs from the factory's codes, so the probe loop can tell
// silence apart from a failed calibration (6).
constexpr int kNoAnswer = -1;

// Prefixes the Win32 device namespace, so "COM12" becomes "\\.\COM12".
std::wstring devicePath(const std::string& port)
{
    return stringToWString("\\\\.\\" + port);
}

}  // namespace

CSerialDeviceEnumerator::CSerialDeviceEnumerator(const CDiscoveryTemplate* discoveryTemplate,
                                                 std::vector<CDevice*>* devices, int serialKind)
    : CDeviceEnumerator(discoveryTemplate, devices), m_serialKind(serialKind)
{
}

// Zeroes every field and then sets only the port, so the breaker and factory start from an empty
// record.
PORTINFO CSerialDeviceEnumerator::emptyPortInfo(CSerialPort* port)
{
    PORTINFO info;
    std::memset(&info, 0, sizeof info);
    info.port = port;
    return info;
}

// Returns -1 to go on, otherwise the code to return, so callers test ">= 0". Time-out is checked
// before cancel and cancel before max count, so a search that is both timed out and cancelled
// reports time-out.
int CSerialDeviceEnumerator::stopCheck(const char* method)
{
    if (isTimeout()) {
        SDK_LOG(logbit::trace, method, "Timeout..");
        return kTimedOut;
    }
    if (isCancelled()) {
        SDK_LOG(logbit::trace, method, "Cancelled..");
        return kCancelled;
    }
    if (maxCountReached()) {
        SDK_LOG(logbit::trace, method, "Already reach the maxCount_....");
        return kFinished;
    }
    return -1;
}

// A failure is only logged. The callers go on to return their own result.
void CSerialDeviceEnumerator::transactionModeOff(HANDLE handle, const char* method)
{
    if (!CFilterDriver::setTransMode(handle, 0))
        SDK_LOG(logbit::error, method, "Disaster, can't switch it to transaction mode off.");
}

int CSerialDeviceEnumerator::enumerate()
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::enumerate";
    int stop = stopCheck(kMethod);
    if (stop >= 0)
        return stop;
    // Read before the LOB pass. A nonzero LOB result returns early and skips the QOX pass.
    const bool qox = isQoxUsage();
    if (isLobUsage()) {
        const int result = enumerateLOB();
        if (result != 0)
            return result;
    }
    stop = stopCheck(kMethod);
    if (stop >= 0)
        return stop;
    // Without QOX usage the LOB pass is the whole search.
    return qox ? enumerateFDQox() : kFinished;
}

// Unfiltered, because the QOX pass filters the paired QOX names itself. An unknown serial kind
// gives an empty list.
std::vector<std::string> CSerialDeviceEnumerator::getAllFDLOBPorts()
{
    CPortEnumerator ports;
    switch (m_serialKind) {
    case kRs232:
        return ports.enumerateFDSerial();
    case kUsbSerial:
        return ports.enumerateFDUsbSerial();
    case kOtherSerial:
        return ports.enumerateFDSerialOthers();
    default:
        return {};
    }
}

std::vector<std::string> CSerialDeviceEnumerator::getFilteredFDLOBPorts()
{
    std::vector<std::string> ports = getAllFDLOBPorts();
    // filterPorts is skipped for an empty list.
    return ports.empty() ? ports : filterPorts(std::move(ports));
}

std::vector<std::string> CSerialDeviceEnumerator::getFilteredNormalLOBPorts()
{
    CPortEnumerator enumerator;
    std::vector<std::string> ports;
    switch (m_serialKind) {
    case kRs232:
        ports = enumerator.enumerateSerialQZT();
        break;
    case kUsbSerial:
        ports = enumerator.enumerateUsbSerialQZT();
        break;
    case kOtherSerial:
        // The template's patterns, when there are any, replace the plain "other serial" listing.
        ports = m_template->serialOtherPatterns.empty()
                    ? enumerator.enumerateSerialOthers()
                    : enumerator.enumerateSerialOthersWithPattern(m_template->serialOtherPatterns);
        break;
    default:
        break;
    }
    return ports.empty() ? ports : filterPorts(std::move(ports));
}

// Only the upper four bits of modemSignalMask count. With none set, every port passes. Otherwise
// any selected line that is up shows a device. For example, mask 0x30 passes when CTS or DSR is
// on.
bool CSerialDeviceEnumerator::modemLinesShowDevice(CSerialPort& port)
{
    const unsigned mask = static_cast<unsigned>(m_template->modemSignalMask);
    if ((mask & 0xF0u) == 0)
        return true;
    return ((mask & 0x10u) && port.getCTS()) || ((mask & 0x20u) && port.getDSR()) ||
           ((mask & 0x40u) && port.getRing()) || ((mask & 0x80u) && port.getRLSD());
}

// Sticky: once any breaker reports a line that never fell quiet, this keeps returning true until a
// new probe or logIfGivenUp clears the flag.
bool CSerialDeviceEnumerator::noteChatter(const CBreaker& breaker)
{
    if (breaker.lineNeverQuiet())
        m_lineNeverQuiet = true;
    return m_lineNeverQuiet;
}

// Logs the chatter reason at most once per port and resets the flag for the next port.
void CSerialDeviceEnumerator::logIfGivenUp(const std::string& portName)
{
    if (m_lineNeverQuiet)
        SDK_LOG(logbit::error, "CSerialDeviceEnumerator::enumerate",
                "The line never fell quiet: port given up. Port=" + portName);
    m_lineNeverQuiet = false;
}

int CSerialDeviceEnumerator::enumerateLOB()
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::enumerateLOB";
    const int stop = stopCheck(kMethod);
    if (stop >= 0)
        return stop;

    struct Candidate {
        std::string name;
        bool viaFilterDriver;
    };
    std::vector<Candidate> candidates;
    // Normal ports are walked before filter-driver ports. Each remembers which list it came from,
    // for fromFilterDriver.
    for (std::string& name : getFilteredNormalLOBPorts())
        candidates.push_back({std::move(name), false});
    for (std::string& name : getFilteredFDLOBPorts())
        candidates.push_back({std::move(name), true});

    for (const Candidate& candidate : candidates) {
        const int portStop = stopCheck(kMethod);
        if (portStop >= 0)
            return portStop;
        SDK_LOG(logbit::trace, kMethod, "check port - " + candidate.name);
        // Declared before the port, so that the port is closed first.
        CProbeMark mark(candidate.name);
        if (!mark.take(*this))
            continue;  // stopped: the check above ends the walk
        CSerialProbePort port;
        // A port that will not open is skipped without a log line.
        if (port.open(devicePath(candidate.name)) != 0)
            continue;
        // The modem-line check applies to RS232 only.
        if (m_serialKind == kRs232 && !modemLinesShowDevice(port)) {
            SDK_LOG(logbit::trace, kMethod, "No device is connected!!!!" + candidate.name);
            port.close();
            continue;
        }
        // Drops any stale input before the first ping.
        port.purge();
        CDevice* device = nullptr;
        int result = kNoAnswer;
        // Each probe starts from a fresh device record, a cleared chatter flag and a port that
        // forgets what it heard. The record of the previous probe is deleted (null the first
        // time).
        for (int probe = 0;; ++probe) {
            m_lineNeverQuiet = false;
            port.forget();
            delete device;
            device = new CSerialDevice();
            device->interfaceUsage = EIU_LOB;
            if (m_serialKind == kUsbSerial) {
                SDK_LOG(logbit::trace, kMethod, "Use Ping at USB Serial port " + candidate.name);
                result = createUsbSerialDevice(device, &port);
            } else {
                if (m_serialKind == kRs232)
                    SDK_LOG(logbit::trace, kMethod, "Use Ping at port " + candidate.name);
                result = createRS232Device(device, &port, false);
            }
            // No setting answered in time (or none let itself be questioned),
            // yet the port carried a scanner's answer or its labels: a busy
            // machine held them back.
            if ((result != kNoAnswer && result != 6) || probe == kProbesAgain || m_lineNeverQuiet
                || !port.heardScanner() || isStopped())
                break;
            SDK_LOG(logbit::retry, kMethod, "A scanner was heard on the port but not found: probing it again. Port="
                                                + candidate.name);
        }
        // On success the record passes to m_devices with its port name and source list. An
        // other-serial device is relabelled with its own interface type.
        if (result == 0) {
            SDK_LOG(logbit::trace, kMethod, "find one device at port " + candidate.name);
            device->portName = candidate.name;
            device->fromFilterDriver = candidate.viaFilterDriver ? 1 : 0;
            if (m_serialKind == kOtherSerial)
                device->interfaceType = EIT_OTHER_SERIAL;
            m_devices->push_back(device);
        } else {
            delete device;
            SDK_LOG(logbit::trace, kMethod, "Fail to create device." + intToString(result));
            // The failed record is deleted first. The log then says whether chatter was why the
            // port was given up.
            logIfGivenUp(candidate.name);
        }
        port.close();
    }
    // Once the walk is finished, time-out is reported before cancel. Max count is not checked
    // again here, because stopCheck ended the walk earlier when it applied.
    if (isTimeout())
        return kTimedOut;
    if (isCancelled())
        return kCancelled;
    return kFinished;
}

int CSerialDeviceEnumerator::createRS232Device(CDevice*& device, CSerialPort* port, bool viaFilterDriver)
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::createRS232Device";
    if (isStopped())
        return 3;
    // Before the settings walk the line gets a fixed setup, queues, handshaking, timeouts and a
    // DCB. Any failure among these returns 7.
    if (port->setup(115200, 2u) != 0) {
        SDK_LOG(logbit::error, kMethod, "Error during setup port - baud and dps.");
        return 7;
    }
    if (port->setupQueueSize(65536, 4096) != 0) {
        SDK_LOG(logbit::error, kMethod, "Error during setup port QUEUE SIZE.");
        return 7;
    }
    if (port->setupHandshaking(3) != 0) {
        SDK_LOG(logbit::error, kMethod, "Error during setup port handshaking.");
        return 7;
    }
    COMMTIMEOUTS timeouts{};
    // A read-interval timeout of MAXDWORD with zero total read timeouts makes each read return at
    // once with whatever is buffered. Writes are bounded at 5000 ms.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = 5000;
    if (port->setTimeout(timeouts) != 0) {
        SDK_LOG(logbit::error, kMethod, "Error during setup port handshaking.");
        return 7;
    }
    DCB dcb{};
    // The DCB is read back first, so only the XON and XOFF limits change and the other fields are
    // kept.
    if (port->getDCB(&dcb) != 0) {
        SDK_LOG(logbit::error, kMethod, "Error get port DCB.");
        return 7;
    }
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    if (port->setDCB(&dcb) != 0) {
        SDK_LOG(logbit::error, kMethod, "Error during set DCB.");
        return 7;
    }

    PORTINFO portInfo = emptyPortInfo(port);
    CBreaker breaker(&portInfo);
    breaker.setCancelFlag(getCancelFlag());
    breaker.setTimeout(getRemaingTimeout());
    int result = kNoAnswer;
    // Tries every baud rate and every DPS setting in the template's order. With two baud rates and
    // two settings, there are up to four pings. A setup failure skips that pair.
    for (int baud : m_template->baudRates) {
        for (int dps : m_template->dpsSettings) {
            SDK_LOG(logbit::trace, kMethod, "baud rate=" + intToString(baud));
            SDK_LOG(logbit::trace, kMethod, "dps=" + intToString(dps));
            if (isStopped())
                return 3;
            if (port->setup(baud, static_cast<unsigned>(dps)) != 0) {
                SDK_LOG(logbit::error, kMethod, "Cann't setup the baud rate and DPS..");
                continue;
            }
            breaker.setTimeout(getRemaingTimeout());
            if (!breaker.pingWithLateLook(false, viaFilterDriver)) {
                // Every other line setting would drain as long again.
                if (noteChatter(breaker))
                    return kNoAnswer;
                continue;
            }
            result = createDeviceGeneral(device, &portInfo);
            // Any result other than 6 ends the walk. A calibration failure (6) goes on to the next
            // setting, and the last one is returned if none succeeds.
            if (result != 6)
                return result;
        }
    }
    return result;
}

// Probes once at the port's current settings, with no baud walk. The results of the handshaking
// and queue setup calls are not checked.
int CSerialDeviceEnumerator::createUsbSerialDevice(CDevice*& device, CSerialPort* port)
{
    if (isStopped())
        return 3;
    PORTINFO portInfo = emptyPortInfo(port);
    CBreaker breaker(&portInfo);
    breaker.setCancelFlag(getCancelFlag());
    breaker.setTimeout(getRemaingTimeout());
    port->setupHandshaking(3);
    port->setupQueueSize(65536, 4096);
    if (isStopped())
        return 3;
    if (!breaker.pingWithLateLook(true, false)) {
        noteChatter(breaker);
        return kNoAnswer;
    }
    return createDeviceGeneral(device, &portInfo);
}

int CSerialDeviceEnumerator::createDeviceGeneral(CDevice*& device, PORTINFO* portInfo)
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::createDeviceGeneral";
    // The factory shares m_menuMemory across ports, and it takes the template's product and usage
    // filters and information level.
    CSerialDeviceFactory factory(portInfo, m_serialKind == kUsbSerial, &m_menuMemory);
    factory.setFilterNamedProduct(m_template->namedProducts);
    factory.setFilterInterfaceUsage(m_template->interfaceUsages);
    factory.setDeviceInfoLevel(m_template->deviceInfoLevel);
    factory.setCancelFlag(getCancelFlag());
    factory.setTimeout(getRemaingTimeout());
    if (isStopped())
        return 3;
    if (!factory.calibratePortInfo()) {
        SDK_LOG(logbit::trace, kMethod, "Error happened during calibration of the port.");
        // 6 makes the RS232 walk try the next setting and lets the probe loop in enumerateLOB try
        // the port again.
        return 6;
    }
    if (isStopped())
        return 3;
    // At information level 2 the device is built directly, without reading its serial number.
    if (m_template->deviceInfoLevel == 2)
        return factory.createDevice(device);

    CDevice* earlier = nullptr;
    {
        // Scoped so the fetcher ends before the factory builds the device. An empty serial number
        // never matches an earlier device.
        CDeviceInfoFetcher fetcher(portInfo, nullptr);
        fetcher.setCancelFlag(getCancelFlag());
        fetcher.setTimeout(getRemaingTimeout());
        const std::string serial = fetcher.getSerialNum(std::string());
        if (!serial.empty())
            earlier = checkCompositeDeviceExist(serial);
    }
    if (isStopped())
        return 3;
    // A device already found with the same serial number is copied. For USB serial this happens
    // only when that device is a USB HID barcode scanner in QOX usage.
    if (earlier != nullptr &&
        (m_serialKind != kUsbSerial ||
         (earlier->interfaceType == EIT_USB_HID_BARCODE_SCANNER && earlier->interfaceUsage == EIU_QOX)))
        return factory.copyDevice(earlier, device);
    return factory.createDevice(device);
}

int CSerialDeviceEnumerator::enumerateFDQox()
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::enumerateFDQox";
    int stop = stopCheck(kMethod);
    if (stop >= 0)
        return stop;
    // Unfiltered LOB ports. Only the QOX name paired with each one is checked against the filter.
    const std::vector<std::string> lobPorts = getAllFDLOBPorts();
    for (const std::string& lob : lobPorts) {
        stop = stopCheck(kMethod);
        if (stop >= 0)
            return stop;
        CSerialFilterDriver driver;
        const std::string qox = driver.getFDQoxPort(lob);
        if (qox.empty() || isPortFiltered(qox))
            continue;
        SDK_LOG(logbit::trace, kMethod, "check LOB port state- " + lob);
        bool lobPortFree = false;
        {
            // Under its own mark and inner scope, the LOB port is opened only to see if it is
            // free, and it is closed before the QOX port is taken.
            CProbeMark lobMark(lob);
            if (!lobMark.take(*this))
                continue;
            CSerialPort lobPort;
            lobPortFree = lobPort.open(devicePath(lob)) == 0;
            lobPort.close();
        }
        SDK_LOG(logbit::trace, kMethod, "check QOX port - " + qox);
        CProbeMark mark(qox);
        if (!mark.take(*this))
            continue;
        CSerialPort port;
        if (port.open(stringToWString(qox)) != 0) {
            SDK_LOG(logbit::trace, kMethod, "Can't open QOX port - " + qox);
            continue;
        }
        CDevice* lobDevice = nullptr;
        // Looks for a device this search already added on the paired LOB port. sameName compares
        // the names.
        for (CDevice* device : *m_devices)
            if (device != nullptr && sameName(device->portName, lob)) {
                lobDevice = device;
                break;
            }
        // A device found on the LOB port is copied over the QOX port instead of being probed
        // again.
        if (lobDevice != nullptr) {
            copyFDQoxDeviceFromLOB(&port, lobDevice, qox);
            SDK_LOG(logbit::trace, kMethod, "FD LOB Port is already been detected......" + lob);
        } else {
            createFDQoxDeviceFromPort(&port, qox, lobPortFree);
        }
        port.close();
    }
    return kFinished;
}

void CSerialDeviceEnumerator::createFDQoxDeviceFromPort(CSerialPort* port, const std::string& qoxPort,
                                                        bool lobPortFree)
{
    // Usage is re-set after the probe, so the listed record is QOX whatever the factory wrote into
    // it.
    CDevice* device = new CSerialDevice();
    device->interfaceUsage = EIU_QOX;
    m_lineNeverQuiet = false;
    if (createFDQoxDevice(device, port, lobPortFree) == 0) {
        device->fromFilterDriver = 1;
        device->interfaceUsage = EIU_QOX;
        device->portName = qoxPort;
        m_devices->push_back(device);
    } else {
        delete device;
        logIfGivenUp(qoxPort);
    }
}

int CSerialDeviceEnumerator::createFDQoxDevice(CDevice*& device, CSerialPort* port, bool lobPortFree)
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::createFDQoxDevice";
    if (isStopped())
        return 3;
    PORTINFO portInfo = emptyPortInfo(port);
    CBreaker breaker(&portInfo);
    breaker.setCancelFlag(getCancelFlag());
    breaker.setTimeout(getRemaingTimeout());
    HANDLE handle = port->getHandle();
    // The timeout is set before transaction mode is switched on. Every path after mode 1 turns the
    // mode off again.
    if (!CFilterDriver::setTransTimeOut(handle, kQoxTransactionTimeout)) {
        SDK_LOG(logbit::error, kMethod, "Cann't set the QOX Port into the transaction mode timeout.");
        return kNoAnswer;
    }
    if (!CFilterDriver::setTransMode(handle, 1)) {
        SDK_LOG(logbit::error, kMethod, "Cann't set the QOX Port into the transaction mode timeout.");
        transactionModeOff(handle, kMethod);
        return kNoAnswer;
    }
    if (isStopped()) {
        transactionModeOff(handle, kMethod);
        return 3;
    }
    int result = kNoAnswer;
    // With the LOB port free and a kind other than USB serial, the full RS232 settings walk runs
    // through the filter driver. Otherwise a single ping decides.
    if (lobPortFree && m_serialKind != kUsbSerial) {
        result = createRS232Device(device, port, true);
    } else if (breaker.pingWithLateLook(m_serialKind == kUsbSerial, true)) {
        result = createDeviceGeneral(device, &portInfo);
    } else {
        noteChatter(breaker);
    }
    // If the mode cannot be turned off, the probe's result is dropped and kNoAnswer makes the
    // caller delete the record.
    if (!CFilterDriver::setTransMode(handle, 0)) {
        SDK_LOG(logbit::error, kMethod, "Disaster, can't switch it to transaction mode off.");
        return kNoAnswer;
    }
    return result;
}

void CSerialDeviceEnumerator::copyFDQoxDeviceFromLOB(CSerialPort* port, CDevice* lobDevice,
                                                     const std::string& qoxPort)
{
    constexpr const char* kMethod = "CSerialDeviceEnumerator::copyFDQoxDeviceFromLOB";
    PORTINFO portInfo = emptyPortInfo(port);
    HANDLE handle = port->getHandle();
    if (!CFilterDriver::setTransTimeOut(handle, kQoxTransactionTimeout)) {
        SDK_LOG(logbit::error, kMethod, "Cann't set the QOX Port into the transaction mode timeout.");
        return;
    }
    if (!CFilterDriver::setTransMode(handle, 1)) {
        SDK_LOG(logbit::error, kMethod, "Cann't set the QOX Port into the transaction mode timeout.");
        transactionModeOff(handle, kMethod);
        return;
    }
    auto* lob = dynamic_cast<CSerialDevice*>(lobDevice);
    if (lob == nullptr) {
        SDK_LOG(logbit::error, kMethod, "The Lob device is not one CSerialDevice!");
        transactionModeOff(handle, kMethod);
        return;
    }
    // Uses the LOB device's line settings, so no settings walk is needed. The result of the setup
    // call is not checked.
    port->setup(lob->baudRate, lob->dataBits, lob->parity, lob->stopBits);
    CBreaker breaker(&portInfo);
    breaker.setCancelFlag(getCancelFlag());
    breaker.setTimeout(getRemaingTimeout());
    if (breaker.pingWithLateLook(m_serialKind == kUsbSerial, true)) {
        CDevice* device = new CSerialDevice();
        device->interfaceUsage = EIU_QOX;
        CSerialDeviceFactory factory(&portInfo, m_serialKind == kUsbSerial, &m_menuMemory);
        factory.setFilterNamedProduct(m_template->namedProducts);
        factory.setFilterInterfaceUsage(m_template->interfaceUsages);
        factory.setDeviceInfoLevel(m_template->deviceInfoLevel);
        factory.setCancelFlag(getCancelFlag());
        factory.setTimeout(getRemaingTimeout());
        CDevice* source = lobDevice;
        // Copies the LOB record's details instead of questioning the device again. A failed copy
        // deletes the new record.
        if (factory.copyDevice(source, device) == 0) {
            device->interfaceUsage = EIU_QOX;
            device->fromFilterDriver = 1;
            device->portName = qoxPort;
            m_devices->push_back(device);
        } else {
            delete device;
            SDK_LOG(logbit::error, kMethod, "Error happened during copy device....");
        }
    }
    // Reached after a ping, whether or not the copy succeeded, so transaction mode is switched off
    // on every path past mode 1.
    transactionModeOff(handle, kMethod);
}
