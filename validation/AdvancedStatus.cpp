// The scanner's StatusUpdateEvent sink: every status is shown; a power loss
// remembers the device's settings, and the power's return offers to open,
// claim and enable the device again with them; the end of a firmware
// update gives the firmware Apply button back.
#include "AdvancedValidation.h"

#include "AdvancedMethodTexts.h"
#include "AdvancedStrings.h"
#include "ProbeStrings.h"

#include <functional>

using namespace adv;

namespace {

// The settings a power loss remembers for the power's return. They belong
// to the process, not to one showing of the view.
struct RememberedSettings {
    std::string freezeEvents;
    std::string autoDisable;
    // These stay zero, and the two texts stay empty, until a power loss is seen. If the power
    // returns first, Resynchronise writes these defaults.
    LONG binaryConversion = 0;
    LONG powerNotify = 0;
    bool decodeData = false;
};

// A function-local static, built on first call, so one set survives each reopening of the view and
// is shared by every instance of the class.
RememberedSettings& remembered()
{
    static RememberedSettings settings;
    return settings;
}

// Statuses the sink acts on. Any other status is only shown.
constexpr LONG kPowerOnline = 2001;
constexpr LONG kPowerOffOffline = 2004;
// Every status from kUpdateEndFirst to kUpdateEndLast, both included, gives the Apply button back.
constexpr LONG kUpdateEndFirst = 2200;
constexpr LONG kUpdateEndLast = 2205;
constexpr LONG kUpdateCompleteNotRestored = 2205;
constexpr LONG kStateIdle = 2;
constexpr UINT kResynchronisationWaitMs = 9000;
// Period of kDataCountTimer once the device is claimed again.
constexpr UINT kResynchronisedPeriodMs = 1;

}  // namespace

// A status leaves the handler early, without its name being shown, only when it is a percentage or
// when resynchronisation stops. Every exception is logged here and goes no further.
void CAdvancedValidation::OnStatusUpdateEventScanner(LONG data)
{
    log("OnStatusUpdateEventScanner", "Entered");
    const std::string line = T(kStrStatusUpdateLine) + "   ";
    try {
        const std::string number = std::to_string(data);
        const std::string name = IniText("StatusUpdateEvent", data);
        // A status whose name equals its own digits is taken as a percentage: data 57 named "57"
        // shows as the status line plus "57%".
        if (name == number) {
            // Firmware progress arrives this way, as a percentage.
            AppendOutput(line + number + "%");
            return;
        }
        log("OnStatusUpdateEventImagescanner", "Scanner Status", name);
        // A power loss only stores the settings. The status is still shown below.
        if (data == kPowerOffOffline) {
            RememberSettings();
        } else if (data == kPowerOnline && m_host.AskYesNo(T(kStrSynchronizeQuestion))) {
            // Reached only on a yes. A no goes straight to showing the status and refreshing the
            // fields.
            try {
                // On false, Resynchronise has already written its own output line and status, so
                // neither the name nor a refresh follows.
                if (!Resynchronise(data))
                    return;
            } catch (...) {
                // An exception from any device call inside Resynchronise ends here, without the
                // status name.
                AppendOutput(line + T(probe::kServiceObjectException));
                SetStatus(std::string());
                return;
            }
        }
        AppendOutput(line + name);
        // kPowerOnline refreshes every displayed field whether or not the user chose to
        // resynchronise.
        if (data == kUpdateCompleteNotRestored || data == kPowerOnline)
            RefreshAfterStatus();
        // Apply also comes back on any status once Update Firmware is the chosen method and the
        // scanner reports kStateIdle.
        if ((data >= kUpdateEndFirst && data <= kUpdateEndLast) ||
            (m_model.at(IDC_COMBO_METHOD).selection == kUpdateFirmware && m_scanner.GetState() == kStateIdle)) {
            m_model.at(IDC_BTN_APPLY).enabled = true;
            m_model.focus = IDC_BTN_APPLY;
        }
    } catch (...) {
        log("OnStatusUpdateEventScanner", "Exception");
    }
}

// Each power loss overwrites the previous set. Any non-FALSE DecodeData counts as true.
void CAdvancedValidation::RememberSettings()
{
    RememberedSettings& settings = remembered();
    settings.freezeEvents = GetFreezeevent();
    settings.autoDisable = GetAutodisable();
    settings.binaryConversion = m_scanner.GetBinaryConversion();
    settings.powerNotify = m_scanner.GetPowerNotify();
    settings.decodeData = m_scanner.GetDecodeData() != FALSE;
}

// Both open results become 104, so a later Resynchronise, which closes only on 0 or 106, skips the
// Close. The device name list is offered again.
void CAdvancedValidation::AbandonResynchronisation()
{
    m_nScannerOpenResult = 104;
    m_nImagerOpenResult = 104;
    SetStatus(std::string());
    resetValues();
    m_model.at(IDC_COMBO_DEVICENAME).enabled = true;
}

// Returns true only when open, claim and all seven writes succeed. A Close or Open failure
// abandons resynchronisation, while a claim or write failure leaves the open result as it was.
bool CAdvancedValidation::Resynchronise(LONG data)
{
    ShowBusy(T(kStrSynchronizing));
    // A device the view never opened is not closed or opened again: the
    // status itself stands as the Open's result.
    LONG opened = data;
    if (m_nScannerOpenResult == 0 || m_nScannerOpenResult == 106) {
        const LONG closed = m_scanner.Close();
        // The timer stops whether or not Close succeeds. Only a successful claim below starts it
        // again.
        m_host.KillTimer(kDataCountTimer);
        if (closed != 0) {
            AppendOutput(T(kCloseLine) + "   " + ResultCodeText(closed));
            AbandonResynchronisation();
            return false;
        }
        // The device needs this long after a Close before it opens again.
        m_host.Wait(kResynchronisationWaitMs);
        opened = m_scanner.Open(m_strDeviceName);
    }
    if (opened != 0) {
        AppendOutput(T(kOpenLine) + "   " + ResultCodeText(opened));
        AbandonResynchronisation();
        return false;
    }
    // A claim failure leaves the device open and m_nScannerOpenResult untouched.
    const LONG claimed = m_scanner.ClaimDevice(-1);
    if (claimed != 0) {
        AppendOutput(T(kClaimLine) + "   " + ResultCodeText(claimed));
        resetValues();
        SetStatus(std::string());
        return false;
    }
    m_host.SetTimer(kDataCountTimer, kResynchronisedPeriodMs);

    const RememberedSettings& settings = remembered();
    const auto word = [&](bool value) { return value ? m_strTrue : m_strFalse; };
    // Each step pairs a device write with the line reported if it fails and the getter that
    // re-reads that property into the view.
    struct Write {
        std::function<void()> write;
        std::string message;
        std::function<void()> refresh;
    };
    // PowerNotify precedes DeviceEnabled because UnifiedPOS lets it be set only while the device
    // is disabled. DataEventEnabled comes from m_bDataEventEnabled, not the remembered set. All
    // messages are built first, so every IniText lookup runs even if the first write fails.
    const Write writes[] = {
        {[&] { m_scanner.SetPowerNotify(settings.powerNotify); },
         T(kStrSetPowerNotify) + "   " + IniText("PowerNotify", settings.powerNotify), [&] { GetPowerNotify(); }},
        {[&] { m_scanner.SetDeviceEnabled(TRUE); }, T(kStrSetDeviceEnable) + "   " + word(true),
         [&] { GetDeviceenable(); }},
        {[&] { m_scanner.SetDataEventEnabled(m_bDataEventEnabled ? TRUE : FALSE); },
         T(kStrSetDataEventEnabled) + "   " + word(m_bDataEventEnabled != 0), [&] { GetDataenable(); }},
        {[&] { m_scanner.SetFreezeEvents(settings.freezeEvents == m_strTrue ? TRUE : FALSE); },
         T(kStrSetFreezeEvents) + "   " + settings.freezeEvents, [&] { GetFreezeevent(); }},
        {[&] { m_scanner.SetAutoDisable(settings.autoDisable == m_strTrue ? TRUE : FALSE); },
         T(kStrSetAutoDisable) + "   " + settings.autoDisable, [&] { GetAutodisable(); }},
        {[&] { m_scanner.SetDecodeData(settings.decodeData ? TRUE : FALSE); },
         T(kStrSetDecodeData) + "   " + word(settings.decodeData), [&] { GetDecodeData(); }},
        {[&] { m_scanner.SetBinaryConversion(settings.binaryConversion); },
         T(kStrSetBinaryConversion) + "   " + IniText("BinaryConversion", settings.binaryConversion),
         [&] { GetBinaryconversion(); }},
    };
    // Stops at the first nonzero result. For example, if SetDeviceEnabled fails, PowerNotify stays
    // written, only that field is re-read, and the other five writes are skipped.
    for (const Write& step : writes) {
        step.write();
        if (m_scanner.GetResultCode() != 0) {
            ReportResultCode(step.message);
            step.refresh();
            SetStatus(std::string());
            return false;
        }
    }
    SetStatus(std::string());
    return true;
}

// ScanDataType is shown by its ini name, not its number.
void CAdvancedValidation::RefreshAfterStatus()
{
    GetDeviceenable();
    GetDataenable();
    GetAutodisable();
    GetFreezeevent();
    GetPowerNotify();
    GetBinaryconversion();
    GetDecodeData();
    m_model.at(IDC_EDIT_SCANDATA).text = m_scanner.GetScanData();
    m_model.at(IDC_EDIT_SCANDATALABEL).text = m_scanner.GetScanDataLabel();
    m_model.at(IDC_EDIT_SCANDATATYPE).text = IniText("ScanDataType", m_scanner.GetScanDataType());
}
