/*
 * Turns one HID interface, described by HidDeviceInfo, into a filled CUsbHidDevice record.
 * createDevice routes by the type CUsbHidTable reports. A scanner interface is opened (or an
 * adopted handle used), switched on with feature report 254, checked for product, usage and
 * filters, then filled by CDeviceInfoFiller. Keyboard and SurePOS interfaces are recorded from the
 * HID information alone. copyDevice clones another interface's record and, unless copy-only,
 * re-checks usage and filters on this one. After a successful open, each return switches the mode
 * off and closes the port.
 */
#include "discovery/CUsbHidDeviceFactory.h"

#include "discovery/CPortEnumerator.h"
#include "discovery/CSerialDevice.h"
#include "discovery/CUsbHidTable.h"

#include "base/CScanningSDK.h"
#include "base/StringUtils.h"
#include "products/CProduct.h"
#include "protocol/CDeviceInfoFetcher.h"
#include "protocol/CDeviceInfoFiller.h"

#include <cctype>
#include <cstring>

namespace {

// The terminal ID that checkUsage takes as point-of-sale usage.
constexpr int kTerminalIdHidPos = 124;
// A PORTINFO error code which, like a port found disconnected, turns a filled scanner record into
// result 4.
constexpr int kLostDevice = 1167;

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

PORTINFO portInfoOn(InterfacePort* port, int readCount, int readDelay)
{
    PORTINFO info;
    // Every field is zeroed first, so errorCode holds only what the later questions set.
    std::memset(&info, 0, sizeof info);
    info.port = port;
    info.readCount = readCount;
    info.readDelay = readDelay;
    return info;
}

}  // namespace

CUsbHidDeviceFactory::CUsbHidDeviceFactory(const HidDeviceInfo& info, CMenuMemory* menuMemory)
    : CDeviceFactory(menuMemory), m_hidInfo(info), m_hidPort(true)
{
}

CUsbHidDeviceFactory::~CUsbHidDeviceFactory() = default;

void CUsbHidDeviceFactory::prepareFetcher(CDeviceInfoFetcher& fetcher)
{
    fetcher.setCancelFlag(getCancelFlag());
    fetcher.setTimeout(getRemaingTimeout());
}

int CUsbHidDeviceFactory::openPort()
{
    // An adopted handle wins over the path; the enumerator's Qox pass uses it for a port it
    // already opened.
    if (m_portHandle != nullptr)
        return m_hidPort.open(m_portHandle);
    return m_hidPort.open(stringToWString(m_hidInfo.path));
}

void CUsbHidDeviceFactory::noteRefusal(const char* method)
{
    // Only a non-empty refusal is stored, and a later one replaces an earlier one.
    if (std::string refused = CScanningSDK::checkHidShareLock(method); !refused.empty())
        m_refusal = std::move(refused);
}

void CUsbHidDeviceFactory::release()
{
    // Value 0 is sent even if switching on failed; a failed send is only logged, and the port is
    // closed anyway.
    send254Report(0);
    m_hidPort.close();
}

bool CUsbHidDeviceFactory::send254Report(int value)
{
    unsigned char report[CUsbHidBarcodeScanner::kReportLength] = {};
    report[0] = CUsbHidBarcodeScanner::kPosFeatureReportId;
    report[1] = static_cast<unsigned char>(value);
    if (!m_hidPort.setFeature(report, 2)) {
        SDK_LOG(logbit::error, "CUsbHidDeviceFactory::send254Report", "Failure to write 254 report.");
        return false;
    }
    return true;
}

bool CUsbHidDeviceFactory::isGeneratedByFilterDriver(std::string path)
{
    // The search runs on an upper-cased copy, so any case of vid_ counts; VID_ at position 20
    // still gives false, at 21 true.
    const std::size_t at = upper(std::move(path)).find("VID_");
    return at != std::string::npos && at > 20;
}

void CUsbHidDeviceFactory::fillUsbHidSetting(CUsbHidDevice* device)
{
    if (device != nullptr)
        device->setHidSettings(m_hidInfo);
}

int CUsbHidDeviceFactory::createDevice(CDevice*& device)
{
    constexpr const char* kMethod = "CUsbHidDeviceFactory::createDevice";
    // Checked in this order: wrong record gives 7, stop gives 3, then the interface type decides.
    // The pointer is taken by reference but never replaced.
    if (dynamic_cast<CUsbHidDevice*>(device) == nullptr) {
        SDK_LOG(logbit::trace, kMethod, "Internal Error happened.");
        return 7;
    }
    if (isStopped())
        return 3;
    const int type = CUsbHidTable::getInterfaceType(m_hidInfo);
    if (isStopped())
        return 3;
    switch (type) {
    case EIT_USB_HID_BARCODE_SCANNER:
        return createDeviceByUsbHidBarcodeScanner(device);
    case EIT_USB_HID_IBM_SUREPOS:
        // These kinds are recorded without a product, so a named-product filter could never match
        // them and refuses them with 5.
        if (!m_namedProducts.empty()) {
            SDK_LOG(logbit::trace, kMethod,
                    "the namedProducts isn't empty and we are IBM SUREPOS interface so that we will omit this "
                    "interface.");
            return 5;
        }
        return createDeviceByUsbHidIbmSurePos(device);
    case EIT_USB_HID_KBD:
        if (!m_namedProducts.empty()) {
            SDK_LOG(logbit::trace, kMethod,
                    "the namedProducts isn't empty and we are KBD interface so that we will omit this interface.");
            return 5;
        }
        return createDeviceByUsbHidKBD(device);
    default:
        SDK_LOG(logbit::error, kMethod, "Unknown interface type.");
        return -1;
    }
}

int CUsbHidDeviceFactory::createDeviceByUsbHidBarcodeScanner(CDevice*& device)
{
    constexpr const char* kMethod = "CUsbHidDeviceFactory::createDeviceByUsbHidBarcodeScanner";
    auto* hid = dynamic_cast<CUsbHidDevice*>(device);
    if (hid == nullptr) {
        SDK_LOG(logbit::trace, kMethod, "Orignal Device cann't dynamic cast to CUsbHidDevice");
        return 7;
    }
    hid->connectible = true;
    if (isStopped())
        return 3;
    if (openPort() != 0) {
        SDK_LOG(logbit::error, kMethod, "Cann't open the USB HID Port. Port=" + m_hidInfo.path);
        noteRefusal(kMethod);
        return 9;
    }
    send254Report(1);
    PORTINFO portInfo = portInfoOn(&m_hidPort, 8, 3);

    if (!checkProductName(&portInfo)) {
        SDK_LOG(logbit::trace, kMethod, "check the product name - fail.");
        release();
        return 5;
    }
    if (isStopped()) {
        release();
        return 3;
    }
    // A usage the caller preset, such as Qox from the filter-driver pass, is kept. Only an unknown
    // usage is asked of checkUsage, and an unknown answer refuses the interface.
    if (hid->interfaceUsage == EIU_UNKNOWN) {
        SDK_LOG(logbit::trace, kMethod, "I need to set the interface usage if it hasn't been set value..");
        hid->interfaceUsage = checkUsage(&portInfo);
        if (hid->interfaceUsage == EIU_UNKNOWN) {
            SDK_LOG(logbit::trace, kMethod, "check usage - fail.");
            release();
            return 5;
        }
    }
    hid->interfaceType = EIT_USB_HID_BARCODE_SCANNER;
    // Filtered with the serial number from the HID information, before the longer fill.
    if (isDeviceFiltered(&portInfo, hid->interfaceUsage, EIT_USB_HID_BARCODE_SCANNER,
                         wstringToString(m_hidInfo.serialNumber))) {
        release();
        return 5;
    }
    fillUsbHidSetting(hid);
    hid->fromFilterDriver = isGeneratedByFilterDriver(m_hidInfo.path) ? 1 : 0;
    if (isStopped()) {
        release();
        return 3;
    }

    CDeviceInfoFiller filler(hid, &portInfo, &m_menuMemory, m_infoLevel);
    filler.setCancelFlag(getCancelFlag());
    filler.setTimeout(getRemaingTimeout());
    // The mode is switched off between the fill and its check, so both outcomes leave the scanner
    // out of point-of-sale mode.
    const bool filled = filler.fillDeviceInfo();
    send254Report(0);
    if (!filled) {
        m_hidPort.close();
        SDK_LOG(logbit::error, kMethod, "Error during fill the information. ");
        return 7;
    }
    // Read before closing: a port that dropped during the fill, or the lost-device error code,
    // gives 4, so the enumerator prunes vanished records.
    const bool disconnected = m_hidPort.isDisconnected();
    m_hidPort.close();
    return (portInfo.errorCode == kLostDevice || disconnected) ? 4 : 0;
}

int CUsbHidDeviceFactory::createWithoutTraffic(CDevice*& device, int interfaceType)
{
    auto* hid = dynamic_cast<CUsbHidDevice*>(device);
    if (hid == nullptr) {
        SDK_LOG(logbit::trace,
                interfaceType == EIT_USB_HID_KBD ? "CUsbHidDeviceFactory::createDeviceByUsbHidKBD"
                                                 : "CUsbHidDeviceFactory::createDeviceByUsbHidIbmSurePos",
                "Orignal Device cann't dynamic cast to CUsbHidDevice");
        return 7;
    }
    // These interfaces only ever get LOB usage, so a template that drops LOB refuses them.
    if (!usageKept(EIU_LOB))
        return 5;
    hid->interfaceType = interfaceType;
    hid->mode = EDM_APP;
    hid->fromFilterDriver = isGeneratedByFilterDriver(m_hidInfo.path) ? 1 : 0;
    hid->interfaceUsage = EIU_LOB;
    delete hid->CDevice::product;
    hid->CDevice::product = nullptr;
    fillUsbHidSetting(hid);
    // No port is open, so filtering gets no PORTINFO and uses the record's own serial number.
    return isDeviceFiltered(nullptr, EIU_LOB, interfaceType, hid->serialNumber) ? 5 : 0;
}

int CUsbHidDeviceFactory::createDeviceByUsbHidKBD(CDevice*& device)
{
    return createWithoutTraffic(device, EIT_USB_HID_KBD);
}

int CUsbHidDeviceFactory::createDeviceByUsbHidIbmSurePos(CDevice*& device)
{
    return createWithoutTraffic(device, EIT_USB_HID_IBM_SUREPOS);
}

int CUsbHidDeviceFactory::checkUsage(PORTINFO* portInfo)
{
    constexpr const char* kMethod = "CUsbHidDeviceFactory::checkUsage";
    int usage = CUsbHidTable::getDeviceUsage(m_hidInfo);
    if (usage == EIU_UNKNOWN) {
        SDK_LOG(logbit::error, kMethod, "Cann't get the usage of the device");
    } else if (usage == EIU_LOB) {
        // Worked cases for LOB: product text with QOX but not BOOT-QOX gives Qox, and HID POS from
        // one of the maker's vendor IDs gives point-of-sale. BOOT-QOX stays LOB with no traffic.
        // Otherwise the terminal ID decides: 124 gives point-of-sale, a negative one unknown, any
        // other stays LOB.
        const std::string product = upper(wstringToString(m_hidInfo.product));
        const bool bootQox = product.find("BOOT-QOX") != std::string::npos;
        const bool makers = m_hidInfo.vendorId == CPortEnumerator::kMakerVendorId1 ||
                            m_hidInfo.vendorId == CPortEnumerator::kMakerVendorId2;
        if (product.find("QOX") != std::string::npos && !bootQox) {
            usage = EIU_QOX;
        } else if (product.find("HID POS") != std::string::npos && makers) {
            usage = EIU_HID_POS;
        } else if (!bootQox) {
            CDeviceInfoFetcher fetcher(portInfo, &m_menuMemory);
            prepareFetcher(fetcher);
            const int terminalId = fetcher.getTerminalID(std::string());
            if (terminalId == kTerminalIdHidPos) {
                usage = EIU_HID_POS;
            } else if (terminalId < 0) {
                SDK_LOG(logbit::error, kMethod, "Amazed!! cann't get the termid. Pleae check.");
                usage = EIU_UNKNOWN;
            }
        }
    }
    // Whatever was found, a usage the filters drop comes back as unknown, which callers treat as a
    // refusal.
    if (!usageKept(usage)) {
        SDK_LOG(logbit::error, kMethod, "This usage will be filtered.");
        return EIU_UNKNOWN;
    }
    return usage;
}

int CUsbHidDeviceFactory::copyDevice(CDevice*& source, CDevice*& destination, bool copyOnly)
{
    constexpr const char* kMethod = "CUsbHidDeviceFactory::copyDevice";
    SDK_LOG(logbit::trace, kMethod, "copy one device from original device because they have same serial number.");
    auto* target = dynamic_cast<CUsbHidDevice*>(destination);
    // A serial source is accepted as well as a HID one; the destination must be HID.
    const bool serialSource = dynamic_cast<CSerialDevice*>(source) != nullptr;
    if (source == nullptr || target == nullptr || (!serialSource && dynamic_cast<CUsbHidDevice*>(source) == nullptr)) {
        SDK_LOG(logbit::trace, kMethod, "Original device isn't USB HID DEVICE.");
        return 7;
    }
    // Kept before the record copy overwrites it, so a usage the caller preset survives.
    const int ownUsage = target->interfaceUsage;
    // The device fields (and HID settings from a HID source) with a clone of
    // the product; products of kinds 0 and 1 are cloned alike, so a device
    // identified at information level 2 stays connectible over HID.
    if (!copyDeviceRecord(*source, *target, kMethod))
        return 7;
    // Copy-only returns before this method sets the interface type or opens a port.
    if (copyOnly)
        return 0;

    // The clone describes this interface from now on, whatever interface
    // of the scanner it came from.
    target->interfaceType = CUsbHidTable::getInterfaceType(m_hidInfo);
    // A HID source keeps its copied flag; a serial source gets the flag from this interface's
    // path.
    if (serialSource)
        target->fromFilterDriver = isGeneratedByFilterDriver(m_hidInfo.path) ? 1 : 0;

    if (openPort() != 0) {
        noteRefusal(kMethod);
        m_hidPort.close();
        CPortEnumerator ports;
        // A failed open gives 9 while the path is still listed, and 4 when the interface has gone.
        return ports.isUsbHidDeviceExist(m_hidInfo.path) ? 9 : 4;
    }
    PORTINFO portInfo = portInfoOn(&m_hidPort, 10, 3);
    send254Report(1);
    const int usage = checkUsage(&portInfo);
    if (usage == EIU_UNKNOWN) {
        SDK_LOG(logbit::trace, kMethod, "check usage - fail.");
        release();
        return 5;
    }
    // The checked usage fills in only when the destination had none, yet it must still be known,
    // or 5 was returned above.
    target->interfaceUsage = ownUsage != EIU_UNKNOWN ? ownUsage : usage;
    const std::string serial = target->CDevice::product != nullptr ? target->CDevice::product->serialNumber : std::string();
    if (isDeviceFiltered(&portInfo, target->interfaceUsage, target->interfaceType, serial)) {
        SDK_LOG(logbit::trace, kMethod, "Filtered here....");
        release();
        return 5;
    }
    // Information level 2 skips this device traffic; otherwise the terminal ID is read again from
    // this interface.
    if (m_infoLevel != 2 && target->CDevice::product != nullptr) {
        CDeviceInfoFetcher fetcher(&portInfo, &m_menuMemory);
        prepareFetcher(fetcher);
        target->CDevice::product->terminalId = fetcher.getTerminalID(std::string());
    }
    release();
    // Runs after release has closed the port; this interface's HID settings replace the ones
    // copied from the source.
    fillUsbHidSetting(target);
    return 0;
}
