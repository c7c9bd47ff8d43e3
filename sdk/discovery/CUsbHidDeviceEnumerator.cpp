/*
 * Discovers USB HID devices in two passes and appends them to the shared m_devices list, whose
 * records this code deletes when pruning. enumerate walks the HID interfaces the port enumerator
 * lists, narrowed first by the template's named ports and then by its exclusion list.
 * enumerateFDQox, reached only when the first pass ends without cancel or timeout, questions the
 * filter driver's Qox paths with the driver in transaction mode. Each wanted interface is
 * questioned under its probe mark by a CUsbHidDeviceFactory, which clones a known record of the
 * same serial number or builds a new one.
 */
#include "discovery/CUsbHidDeviceEnumerator.h"

#include "discovery/CPortEnumerator.h"
#include "discovery/CProbeMark.h"
#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidDeviceFactory.h"
#include "discovery/CUsbHidFilterDriver.h"
#include "discovery/CUsbHidTable.h"

#include "base/CScanningSDK.h"
#include "base/StringUtils.h"
#include "ports/CFilterDriver.h"
#include "ports/CUsbHidBarcodeScanner.h"
#include "ports/CUsbHidPort.h"

#include <algorithm>
#include <cctype>

namespace {

// Handed to the filter driver as the transaction timeout before a Qox port is put into transaction
// mode.
constexpr int kQoxTransactionTimeout = 15000;

// The scanner protocol's packets fill 64-byte reports; an interface whose
// reports are shorter cannot carry them, and each query would only wait out
// its time.
bool reportsTooShort(const HidDeviceInfo& info, int interfaceType, const char* method)
{
    // Only scanner interfaces are judged, and both report lengths must reach kReportLength; for
    // example, input 64 with output 32 is skipped.
    if (interfaceType != EIT_USB_HID_BARCODE_SCANNER ||
        (info.inputReportLength >= CUsbHidBarcodeScanner::kReportLength &&
         info.outputReportLength >= CUsbHidBarcodeScanner::kReportLength))
        return false;
    SDK_LOG(logbit::error, method,
            "The interface's reports are shorter than 64 bytes (input " + intToString(info.inputReportLength) +
                ", output " + intToString(info.outputReportLength) + "): interface skipped. Port=" + info.path);
    return true;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

CUsbHidDeviceEnumerator::CUsbHidDeviceEnumerator(const CDiscoveryTemplate* discoveryTemplate,
                                                 std::vector<CDevice*>* devices)
    : CDeviceEnumerator(discoveryTemplate, devices)
{
}

bool CUsbHidDeviceEnumerator::interfaceTypeWanted(int type) const
{
    const auto& types = m_template->interfaceTypes;
    return std::find(types.begin(), types.end(), type) != types.end();
}

void CUsbHidDeviceEnumerator::noteRefusal(const std::string& refused)
{
    // The first non-empty refusal is kept for the whole run; an empty argument leaves room for a
    // later one.
    if (m_refusal.empty())
        m_refusal = refused;
}

bool CUsbHidDeviceEnumerator::walkEnds() const
{
    return isStopped() || maxCountReached();
}

void CUsbHidDeviceEnumerator::filterByNamedPorts(std::vector<HidDeviceInfo>& interfaces,
                                                 std::vector<std::string> namedPorts)
{
    // No named ports means no narrowing, so every interface stays. Otherwise an interface stays
    // only if some named port matches its path, as sameName judges.
    if (interfaces.empty() || namedPorts.empty())
        return;
    std::erase_if(interfaces, [&](const HidDeviceInfo& info) {
        return std::none_of(namedPorts.begin(), namedPorts.end(),
                            [&](const std::string& named) { return sameName(named, info.path); });
    });
}

void CUsbHidDeviceEnumerator::filterByExclusionList(std::vector<HidDeviceInfo>& interfaces,
                                                    std::vector<CDevice*> exclusionList)
{
    if (interfaces.empty() || exclusionList.empty())
        return;
    // Null entries of the exclusion list are skipped; an interface is dropped when any listed
    // device's port name matches its path.
    std::vector<std::string> excluded;
    for (const CDevice* device : exclusionList)
        if (device != nullptr)
            excluded.push_back(device->portName);
    std::erase_if(interfaces, [&](const HidDeviceInfo& info) {
        return std::any_of(excluded.begin(), excluded.end(),
                           [&](const std::string& name) { return sameName(name, info.path); });
    });
}

void CUsbHidDeviceEnumerator::deleteDisconnectedDevice()
{
    CPortEnumerator ports;
    // Both the present paths and each record's port name are lower-cased, so the match ignores
    // case.
    std::vector<std::string> present = ports.enumerateUsbHidPath();
    for (std::string& path : present)
        path = lower(path);
    for (auto it = m_devices->begin(); it != m_devices->end();) {
        CDevice* device = *it;
        // Records of other interface types are never touched; a HID-typed record that is not a
        // CUsbHidDevice is logged and kept.
        const bool hidKind = device != nullptr && (device->interfaceType == EIT_USB_HID_BARCODE_SCANNER ||
                                                   device->interfaceType == EIT_USB_HID_IBM_SUREPOS ||
                                                   device->interfaceType == EIT_USB_HID_KBD);
        if (!hidKind) {
            ++it;
            continue;
        }
        if (dynamic_cast<CUsbHidDevice*>(device) == nullptr) {
            SDK_LOG(logbit::error, "CUsbHidDeviceEnumerator::deleteDisconnectedDevice",
                    "*****ERROR - this device should be usb hid device, but it isn't*****");
            ++it;
            continue;
        }
        if (std::find(present.begin(), present.end(), lower(device->portName)) != present.end()) {
            ++it;
            continue;
        }
        delete device;
        it = m_devices->erase(it);
    }
}

int CUsbHidDeviceEnumerator::enumerate()
{
    constexpr const char* kMethod = "CUsbHidDeviceEnumerator::enumerate";
    if (isCancelled())
        return kCancelled;
    if (isTimeout())
        return kTimedOut;

    CPortEnumerator ports;
    std::vector<HidDeviceInfo> interfaces = ports.enumerateUsbHid();
    filterByNamedPorts(interfaces, m_template->namedPorts);
    filterByExclusionList(interfaces, m_template->exclusionList);

    for (const HidDeviceInfo& info : interfaces) {
        // Checked before each interface: a stop or a full list ends the walk and leaves the
        // remaining interfaces unseen.
        if (walkEnds())
            break;
        const int type = CUsbHidTable::getInterfaceType(info);
        if (!interfaceTypeWanted(type)) {
            SDK_LOG(logbit::trace, kMethod, "The interface isn't in our detecing boundary. Port=" + info.path);
            continue;
        }
        if (reportsTooShort(info, type, kMethod))
            continue;
        // Looked up before the factory runs, so the clone source is a record already in the list
        // with this serial number.
        CDevice* composite = checkCompositeDeviceExist(wstringToString(info.serialNumber));

        // The factory opens the interface: wait while another discovery has
        // it open for its own questions (declared first: released last).
        CProbeMark mark(info.path);
        if (!mark.take(*this))
            continue;
        CUsbHidDeviceFactory factory(info, &m_menuMemory);
        factory.setFilterInterfaceUsage(m_template->interfaceUsages);
        factory.setFilterNamedProduct(m_template->namedProducts);
        factory.setDeviceInfoLevel(m_template->deviceInfoLevel);
        factory.setCancelFlag(getCancelFlag());
        // The factory gets the time left at this moment, so its questions stay inside the
        // enumerator's budget.
        factory.setTimeout(getRemaingTimeout());

        CDevice* device = new CUsbHidDevice();
        int result = -1;
        // Only a scanner interface is cloned, and only from a scanner or serial record; copyOnly
        // false makes the factory verify the clone on this interface. Other interface kinds are
        // built fresh.
        if (composite != nullptr &&
            (composite->interfaceType == EIT_USB_HID_BARCODE_SCANNER || composite->interfaceType == EIT_USB_SERIAL) &&
            type == EIT_USB_HID_BARCODE_SCANNER) {
            result = factory.copyDevice(composite, device, false);
        } else if (isTimeout() || isCancelled()) {
            delete device;
            continue;
        } else {
            result = factory.createDevice(device);
        }
        noteRefusal(factory.refusal());

        if (result == 0) {
            SDK_LOG(logbit::trace, kMethod, "Find one device and add it to the list.");
            m_devices->push_back(device);
        } else {
            if (result == 4) {
                // Result 4 means the device went away during the questions. Records of vanished
                // interfaces are pruned, while the new record, not yet listed, is deleted below.
                deleteDisconnectedDevice();
                SDK_LOG(logbit::trace, kMethod, "Fail to create device.");
            }
            delete device;
        }
    }

    if (isTimeout())
        return kTimedOut;
    if (isCancelled())
        return kCancelled;
    return enumerateFDQox();
}

int CUsbHidDeviceEnumerator::enumerateFDQox()
{
    constexpr const char* kMethod = "CUsbHidDeviceEnumerator::enumerateFDQox";
    // When isQoxUsage is false the pass is finished at once, with no cancel or timeout check.
    if (!isQoxUsage())
        return kFinished;
    if (isCancelled())
        return kCancelled;
    if (isTimeout())
        return kTimedOut;

    const std::vector<std::string> paths = filterPorts(CUsbHidFilterDriver::listQoxHidDevice());
    for (const std::string& path : paths) {
        if (walkEnds())
            break;
        CProbeMark mark(path);
        if (!mark.take(*this))
            continue;
        // The port is opened here rather than by the factory because transaction mode needs its
        // handle. The handle is handed over with setPortHandle, so the factory adopts it instead
        // of reopening the path.
        CUsbHidPort port(true);
        if (port.open(stringToWString(path)) != 0) {
            SDK_LOG(logbit::trace, kMethod, "Device is already occupied.");
            // A failed open is taken as the interface being held elsewhere; a share-lock refusal,
            // if any, is kept.
            noteRefusal(CScanningSDK::checkHidShareLock(kMethod));
            continue;
        }
        HidDeviceInfo info;
        if (port.GetDeviceInfo(info) != 0) {
            SDK_LOG(logbit::trace, kMethod, "Error happened during get the device information.");
            port.close();
            continue;
        }
        const int type = CUsbHidTable::getInterfaceType(info);
        if (!interfaceTypeWanted(type) || reportsTooShort(info, type, kMethod)) {
            port.close();
            continue;
        }
        HANDLE handle = port.getHandle();
        // The timeout is set before entering mode 1; if either call fails, the port is closed and
        // the interface skipped.
        if (!CFilterDriver::setTransTimeOut(handle, kQoxTransactionTimeout) ||
            !CFilterDriver::setTransMode(handle, 1)) {
            SDK_LOG(logbit::error, kMethod, "Cann't set the QOX Port into the transaction mode timeout.");
            port.close();
            continue;
        }
        CDevice* composite = checkCompositeDeviceExist(wstringToString(info.serialNumber));

        CUsbHidDeviceFactory factory(info, &m_menuMemory);
        factory.setFilterInterfaceUsage(m_template->interfaceUsages);
        factory.setFilterNamedProduct(m_template->namedProducts);
        factory.setDeviceInfoLevel(m_template->deviceInfoLevel);
        factory.setCancelFlag(getCancelFlag());
        factory.setTimeout(getRemaingTimeout());
        factory.setPortHandle(handle);

        CDevice* device = new CUsbHidDevice();
        // Preset so the factory keeps Qox: a scanner build runs checkUsage only when usage is
        // unknown, and copyDevice lets a preset usage win over the checked one.
        device->interfaceUsage = EIU_QOX;
        int result = -1;
        if (composite != nullptr &&
            (composite->interfaceType == EIT_USB_HID_BARCODE_SCANNER || composite->interfaceType == EIT_USB_SERIAL) &&
            type == EIT_USB_HID_BARCODE_SCANNER) {
            result = factory.copyDevice(composite, device, false);
            if (device->interfaceUsage == EIU_LOB) {
                SDK_LOG(logbit::error, kMethod, "ERROR HAPPENS....We shouldn't get LOB USAGE..Now change it to QOX..");
                device->interfaceUsage = EIU_QOX;
            }
        } else if (!isTimeout() && !isCancelled()) {
            result = factory.createDevice(device);
        }
        noteRefusal(factory.refusal());
        // Mode 0 leaves transaction mode whatever the result; a failure is only logged.
        if (!CFilterDriver::setTransMode(handle, 0))
            SDK_LOG(logbit::trace, kMethod, "***Error happened during exit the QOX transaction mode.");

        if (result == 0) {
            SDK_LOG(logbit::trace, kMethod, "Find one device and add it to the list.");
            // Every accepted record is marked Qox and as coming from the filter driver, whatever
            // the factory set.
            device->interfaceUsage = EIU_QOX;
            device->fromFilterDriver = 1;
            m_devices->push_back(device);
        } else {
            if (result == 4) {
                deleteDisconnectedDevice();
                SDK_LOG(logbit::trace, kMethod, "Fail to create device.");
            }
            delete device;
        }
    }
    if (isTimeout())
        return kTimedOut;
    if (isCancelled())
        return kCancelled;
    return kFinished;
}
