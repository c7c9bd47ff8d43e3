// The Advanced View's device lists, the lifecycle steps (Open, ClaimDevice,
// ReleaseDevice, Close), the choice of device type and name, and leaving
// the view.
#include "AdvancedStrings.h"
#include "AdvancedValidation.h"
#include "ConfigPath.h"
#include "DeviceRegistry.h"
#include "ProbeStrings.h"
#include "TextCoding.h"

#include <climits>

using namespace adv;

namespace {

// Upper bound handed to probe::suiteDevices on how many device names it gathers for the name list.
constexpr DWORD kMaxListedValues = 100;
// Upper bound handed to probe::readValues on how many registry values the device summary reads.
constexpr DWORD kMaxSummaryValues = 20;
// Only the first 14 values read are looked at for the summary. Values passed over after a service
// object or maker name count toward the 14.
constexpr std::size_t kSummaryPositions = 14;

// Class name given as the fourth argument of log by the claim, release, dropdown and add-device
// entries.
const char* const kTillProbeDlg = "CTillProbeDlg";

}  // namespace

// Reads the typed claim time-out as atoi would. It skips leading space and \t through \r, takes
// one optional sign, then reads digits up to the first other character. Empty or non-numeric text
// gives 0. "  -12ab" gives -12.
LONG CAdvancedValidation::ClaimTimeoutFrom(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // The value is held at INT_MAX + 1 after each digit, so value * 10 + 9 never overflows a
        // long long. Any longer run of digits ends at INT_MIN when negative, and at INT_MAX
        // through the clamp below.
        value = value * 10 + (text[at] - '0');
        // A longer number than a LONG holds is taken as the nearest LONG.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<LONG>(-value);
    // A positive 2147483648 left by the cap is clamped to 2147483647. Only the negative side can
    // reach INT_MAX + 1.
    return static_cast<LONG>(value > INT_MAX ? INT_MAX : value);
}

// Appends the devices of the given type to the name combo, so callers clear the entries first.
// With both subkeys and names found, the select placeholder is added and selected, then the names
// follow. Otherwise the list becomes the single no-device entry, selected and disabled. Any
// exception records "Initiate" as the failed step and goes on to the caller.
void CAdvancedValidation::FillDeviceNameList(const std::string& deviceType)
{
    try {
        DWORD subKeys = 0;
        const std::vector<std::string> devices = probe::suiteDevices(
            T(probe::kDeviceRoot) + deviceType, T(probe::kManufacturer), T(probe::kMaker), kMaxListedValues, subKeys);
        AdvancedControl& list = m_model.at(IDC_COMBO_DEVICENAME);
        if (subKeys > 0 && !devices.empty()) {
            list.entries.push_back(T(probe::kSelect));
            // The placeholder was just pushed, so size - 1 is its index. After a cleared list that
            // index is 0.
            list.selection = static_cast<int>(list.entries.size()) - 1;
            list.entries.insert(list.entries.end(), devices.begin(), devices.end());
        } else {
            // The entries are replaced rather than appended, so the disabled combo shows only this
            // one entry.
            list.entries = {T(probe::kNoDeviceExist)};
            list.selection = 0;
            list.enabled = false;
        }
    } catch (...) {
        m_strFailedStep = "Initiate";
        throw;
    }
}

void CAdvancedValidation::OnDropdownComboDeviceName()
{
    try {
        // The list is rebuilt only after OnAddDevice has raised the flag. The flag is lowered only
        // once the fill succeeds, so a throwing fill is retried on the next dropdown.
        if (!m_bRefreshDeviceList)
            return;
        AdvancedControl& list = m_model.at(IDC_COMBO_DEVICENAME);
        list.entries.clear();
        list.selection = -1;
        // The rebuild always asks for the scanner type, whatever type is chosen in the type combo.
        FillDeviceNameList(T(probe::kScanner));
        m_bRefreshDeviceList = false;
    } catch (...) {
        log("OnDropdownComboDevice", "Exception", std::string(), kTillProbeDlg);
    }
}

void CAdvancedValidation::HideDeviceInfo()
{
    // Both texts are cleared along with hiding, so a later show does not bring back a stale
    // summary or time-out.
    m_model.at(IDC_STATIC_DEVICEINFO).text.clear();
    m_model.at(IDC_EDIT_CLAIMTIMEOUT).text.clear();
    m_model.at(IDC_STATIC_DEVICEINFOTITLE).shown = false;
    m_model.at(IDC_STATIC_DEVICEINFO).shown = false;
}

// Builds the device-info summary from the chosen device's registry values and resets the claim
// time-out to its default. If the key does not open, the failure is logged and the summary stays
// empty.
void CAdvancedValidation::OnSelchangeComboDeviceName()
{
    m_model.at(IDC_STATIC_DEVICEINFOTITLE).shown = true;
    m_model.at(IDC_STATIC_DEVICEINFO).shown = true;
    // The device type is compared without regard to case. Anything other than the image scanner
    // reads the scanner key.
    const std::string type =
        probe::lower(m_strDeviceType) == probe::lower(T(probe::kImageScanner)) ? T(probe::kImageScanner)
                                                                                : T(probe::kScanner);
    std::string summary;
    probe::RegKey key;
    if (!key.open(T(probe::kDeviceRoot) + type + "\\" + m_strDeviceName)) {
        log("OnSelchangeComboDeviceName", "Registry values", "Failed");
    } else {
        const std::vector<probe::RegValue> values = probe::readValues(key.get(), kMaxSummaryValues);
        const std::string autoDetect = T(kAutoDetectName);
        const std::string port = T(kPortName);
        const std::string so = probe::lower("VX.ScannerSO");
        const std::string imagerSo = probe::lower("VX.ImagerSO");
        const std::string maker = probe::lower(T(probe::kMaker));
        // Example: values Port=COM1 then AutoDetect=False give the auto-detect line first, then
        // "Port = COM1\r\n". With AutoDetect=True the summary is only the auto-detect line. Any
        // port lines already gathered are dropped.
        for (std::size_t at = 0; at < kSummaryPositions && at < values.size(); ++at) {
            const std::string data = probe::lower(values[at].text);
            // The service object's name and the maker are passed by, and
            // the value after them is read without that test.
            if (data == so || data == imagerSo || data == maker) {
                // The loop's own ++at then adds one more, so a marker value and the one after it
                // use two positions between them.
                if (++at >= kSummaryPositions || at >= values.size())
                    break;
            }
            const probe::RegValue& value = values[at];
            if (value.name == autoDetect) {
                // TillSetup stores "True" or "False": shown as the words of
                // the view's true/false lists.
                const std::string stored = probe::lower(value.text);
                const std::string word = stored == "true" ? T(kTrue) : stored == "false" ? T(kFalse) : value.text;
                const std::string line = T(kAutoDetectWord) + " = " + word;
                // Any stored text other than "false" in some case counts as on. That includes
                // unknown texts, which are shown as they are. Such a value ends the summary at
                // once.
                if (probe::lower(value.text) != "false") {
                    summary = line;
                    break;
                }
                // An auto-detect line of false goes in front of the port lines already gathered,
                // and the loop goes on.
                summary = line + "\r\n" + summary;
            } else if (value.name == port) {
                summary += T(kPortWord) + " = " + value.text + "\r\n";
            }
        }
    }
    m_model.at(IDC_STATIC_DEVICEINFO).text = summary;
    // Every selection, including a failed registry read, puts the default claim time-out back in
    // the edit box.
    m_model.at(IDC_EDIT_CLAIMTIMEOUT).text = T(probe::kDefaultClaimTimeout);
}

// Handles a new device type. It clears the name list, takes the chosen type, and resets the values
// when the type's stored Open result is not 0. A real type enables the names and Open, shows its
// layout, fills the names, restores the remembered index and rereads the device properties. The
// placeholder type hides both row sets and shows a disabled no-device-selected entry.
void CAdvancedValidation::OnSelchangeComboDeviceType()
{
    log("OnSelchangeComboDeviceType", "Entered");
    AdvancedControl& names = m_model.at(IDC_COMBO_DEVICENAME);
    try {
        names.entries.clear();
        names.selection = -1;
        m_strDeviceType = m_model.selectedText(IDC_COMBO_DEVICETYPE);
        // IsScannerType is asked after m_strDeviceType is updated, so the check uses the Open
        // result of the newly chosen type.
        if ((IsScannerType() ? m_nScannerOpenResult : m_nImagerOpenResult) != 0)
            resetValues();
    } catch (...) {
        log("OnSelchangeComboDeviceType", T(probe::kApplicationException), m_strDeviceType);
    }
    if (m_strDeviceType != T(probe::kSelect)) {
        names.enabled = true;
        m_model.at(IDC_BTN_OPEN).enabled = true;
        if (m_strDeviceType == T(probe::kScanner))
            ShowScannerLayout();
        else if (m_strDeviceType == T(probe::kImageScanner))
            ShowImageScannerLayout();
        try {
            // A failed fill is logged and the method carries on. The name list then holds only
            // what was added before the throw.
            FillDeviceNameList(m_strDeviceType);
        } catch (...) {
            log("OnSelchangeComboDeviceType", T(probe::kApplicationException), "UpdateCombo");
        }
        // OnBtnOpen stores the index after a successful Open, and CloseStep sets it back to 0
        // after a successful Close. An index outside the rebuilt list is ignored.
        const int remembered = IsScannerType() ? m_nScannerDeviceIndex : m_nImagerDeviceIndex;
        if (remembered >= 0 && remembered < static_cast<int>(names.entries.size()))
            names.selection = remembered;
        // The summary is rebuilt even when the placeholder is selected. The check at the end hides
        // it again in that case.
        OnSelchangeComboDeviceName();
        GetDeviceenable();
        GetDataenable();
        GetAutodisable();
        GetFreezeevent();
        GetBinaryconversion();
        GetPowerNotify();
    } else {
        HideScannerRows();
        HideImageScannerRows();
        names.entries.push_back(T(probe::kNoDeviceSelected));
        names.selection = static_cast<int>(names.entries.size()) - 1;
        names.enabled = false;
    }
    // Index 0 is the select placeholder after a fill, or the single no-device entry. Neither has
    // device info to show.
    if (names.selection == 0)
        HideDeviceInfo();
}

// Handles a new name in the combo. With the scanner not open, or open while the image scanner type
// is active, the values are reset and the scanner layout shown. With the scanner open and a
// different name chosen, the scanner is closed first. A failed close puts the old name back and
// keeps m_strDeviceName.
void CAdvancedValidation::OnDeviceNameChosen()
{
    try {
        AdvancedControl& names = m_model.at(IDC_COMBO_DEVICENAME);
        const std::string chosen = names.selectedText();
        if (!IsOpen(m_nScannerOpenResult)) {
            resetValues();
            ShowScannerLayout();
        } else if (IsScannerType()) {
            if (chosen != m_strDeviceName) {
                CloseStep(m_scanner, true);
                if (m_scanner.GetResultCode() != 0) {
                    // The loop selects the last entry equal to the old name. If no entry matches,
                    // the selection is left as it is.
                    for (std::size_t at = 0; at < names.entries.size(); ++at)
                        if (names.entries[at] == m_strDeviceName)
                            names.selection = static_cast<int>(at);
                    return;
                }
                // The message is shown only after a close that returned 0.
                m_host.ShowMessage(T(probe::kWillBeClosed));
            }
        } else {
            resetValues();
            ShowScannerLayout();
        }
        m_strDeviceName = chosen;
        if (chosen != T(probe::kSelect) && chosen != T(probe::kNoDeviceExist))
            OnSelchangeComboDeviceName();
        else
            HideDeviceInfo();
    } catch (const ControlCallError&) {
        log("OnSelchangeComboDeviceName", T(probe::kServiceObjectException));
    } catch (...) {
        log("OnSelchangeComboDeviceName", T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnBtnOpen()
{
    log("Open", "Entered");
    // Both checks run before any call to the control, so Open is never reached with a placeholder
    // type or name.
    if (m_strDeviceType.empty() || m_strDeviceType == T(probe::kSelect)) {
        m_host.ShowMessage(T(kSelectDeviceType));
        m_model.focus = IDC_COMBO_DEVICETYPE;
        return;
    }
    if (m_strDeviceName.empty() || m_strDeviceName == T(probe::kSelect) ||
        m_strDeviceName == T(probe::kNoDeviceExist)) {
        m_host.ShowMessage(T(kSelectDeviceName));
        m_model.focus = IDC_COMBO_DEVICENAME;
        return;
    }
    try {
        ShowBusy(T(probe::kOpening));
        const bool scanner = IsScannerType();
        // The result is stored for the active type only. The other type's stored result is kept.
        const LONG result = Active().Open(m_strDeviceName);
        (scanner ? m_nScannerOpenResult : m_nImagerOpenResult) = result;
        const std::string text = ResultCodeText(result);
        // The data-queue limit is reread from the registry on every Open, whatever the result.
        m_nDataBufferLimit = GetDataBufferValue(m_strDeviceType, m_strDeviceName);
        if (IsOpen(m_nScannerOpenResult) && scanner)
            m_model.at(IDC_COMBO_DEVICENAME).enabled = false;
        // Every result other than 106 resets the values, a successful 0 included.
        if (result != 106)
            resetValues();
        GetDeviceenable();
        GetPowerNotify();
        // The combo position is remembered only after a successful Open.
        // OnSelchangeComboDeviceType uses it to select the same device again.
        if (result == 0)
            (scanner ? m_nScannerDeviceIndex : m_nImagerDeviceIndex) = m_model.at(IDC_COMBO_DEVICENAME).selection;
        log("Open", text);
        SetStatus(std::string());
        AppendOutput(T(kOpenLine) + "   " + text);
    } catch (const ControlCallError&) {
        log("Open", "Exception", T(probe::kServiceObjectException));
        // Both types get 104, the value CloseStep stores after a successful close.
        m_nScannerOpenResult = 104;
        m_nImagerOpenResult = 104;
        SetStatus(std::string());
        AppendOutput(T(kOpenLine) + "   " + T(probe::kServiceObjectException));
    } catch (...) {
        log("Open", T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnBtnClaim()
{
    log("Claim", "Entered", std::string(), kTillProbeDlg);
    const std::string typed = m_model.at(IDC_EDIT_CLAIMTIMEOUT).text;
    // An empty box never reaches ClaimDevice. Non-numeric text such as "abc" is sent as a time-out
    // of 0.
    if (typed.empty()) {
        m_host.ShowMessage(T(kEnterTimeout));
        m_model.focus = IDC_EDIT_CLAIMTIMEOUT;
        return;
    }
    try {
        ShowBusy(T(kClaiming));
        m_nClaimResult = Active().ClaimDevice(ClaimTimeoutFrom(typed));
        const std::string text = ResultCodeText(m_nClaimResult);
        log("Claim", text, std::string(), kTillProbeDlg);
        std::string output = T(kClaimLine) + "    " + text;
        if (m_nClaimResult == 0) {
            std::string hint;
            // The hint names whichever of device enable and data event enable is still off. Both
            // off gives the combined hint.
            if (!m_bDeviceEnabled && !m_bDataEventEnabled)
                hint = T(kHintBoth);
            else if (!m_bDeviceEnabled)
                hint = T(kHintEnable);
            else if (!m_bDataEventEnabled)
                hint = T(kHintDataEvent);
            if (!hint.empty())
                output = hint + "\r\n" + output;
            // The data-count timer started here is stopped by OnBtnRelease and by a successful
            // CloseStep.
            m_host.SetTimer(kDataCountTimer, 10);
            m_model.focus = IDC_COMBO_DEVICEENABLE;
        }
        AppendOutput(output);
        SetStatus(std::string());
    } catch (const ControlCallError&) {
        log("Claim", T(probe::kServiceObjectException), std::string(), kTillProbeDlg);
        SetStatus(std::string());
    } catch (...) {
        log("Claim", T(probe::kApplicationException), std::string(), kTillProbeDlg);
    }
}

void CAdvancedValidation::OnBtnRelease()
{
    log("Release", "Entered", std::string(), kTillProbeDlg);
    try {
        COPOSCommonControl& control = Active();
        // The data count is read right after the release. The timer is stopped whatever the
        // release returned.
        m_nReleaseResult = control.ReleaseDevice();
        const LONG count = control.GetDataCount();
        const std::string text = ResultCodeText(m_nReleaseResult);
        log("Release", text, std::string(), kTillProbeDlg);
        GetDeviceenable();
        m_model.at(IDC_STATIC_DATACOUNT).text = "DataCount  :  " + std::to_string(count);
        AppendOutput(T(kReleaseLine) + "   " + text);
        m_host.KillTimer(kDataCountTimer);
    } catch (const ControlCallError&) {
        log("Release", T(probe::kServiceObjectException), std::string(), kTillProbeDlg);
    } catch (...) {
        log("Release", T(probe::kApplicationException), std::string(), kTillProbeDlg);
    }
}

// Closes the given control and records the result. 107 sets the scanner's Open result, even when
// the image scanner was closed. A successful 0 forgets the remembered device index, stores 104 for
// the type, resets the values, shows the scanner layout and stops the data-count timer. On every
// non-throwing result the name combo is enabled again and the properties reread. A control error
// marks both types 104.
void CAdvancedValidation::CloseStep(COPOSCommonControl& control, bool scanner)
{
    log("Close", "Entered");
    try {
        m_nCloseResult = control.Close();
        const std::string text = ResultCodeText(m_nCloseResult);
        log("Close", text);
        if (m_nCloseResult == 107)
            m_nScannerOpenResult = 107;
        if (m_nCloseResult == 0) {
            (scanner ? m_nScannerDeviceIndex : m_nImagerDeviceIndex) = 0;
            (scanner ? m_nScannerOpenResult : m_nImagerOpenResult) = 104;
            resetValues();
            ShowScannerLayout();
            m_host.KillTimer(kDataCountTimer);
        }
        m_model.at(IDC_COMBO_DEVICENAME).enabled = true;
        GetDataenable();
        GetDeviceenable();
        AppendOutput(T(kCloseLine) + "   " + text);
    } catch (const ControlCallError&) {
        log("Close", T(probe::kServiceObjectException));
        m_nScannerOpenResult = 104;
        m_nImagerOpenResult = 104;
        AppendOutput(T(kCloseLine) + "   " + T(probe::kServiceObjectException));
    } catch (...) {
        log("Close", T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnBtnClose()
{
    if (IsScannerType())
        CloseStep(m_scanner, true);
    else
        CloseStep(m_imageScanner, false);
}

// Raises the refresh flag so the next dropdown rebuilds the name list. When no real device is
// chosen, it selects the type at index 1 and reruns the type change at once. It always returns 0.
LRESULT CAdvancedValidation::OnAddDevice()
{
    try {
        m_bRefreshDeviceList = true;
        if (m_strDeviceName == T(probe::kSelect) || m_strDeviceName == T(probe::kNoDeviceExist)) {
            m_model.at(IDC_COMBO_DEVICETYPE).selection = 1;
            OnSelchangeComboDeviceType();
        }
    } catch (...) {
        log("OnAddDevice", "Exception", std::string(), kTillProbeDlg);
    }
    return 0;
}

void CAdvancedValidation::CloseOpenDevices()
{
    if (IsOpen(m_nScannerOpenResult)) {
        // The type combo is set to index 1 before the scanner is closed. The image scanner close
        // does not change it.
        m_model.at(IDC_COMBO_DEVICETYPE).selection = 1;
        CloseStep(m_scanner, true);
    }
    if (IsOpen(m_nImagerOpenResult))
        CloseStep(m_imageScanner, false);
}

void CAdvancedValidation::OnBtnBasicView()
{
    log("OnBtnBasicView", "Entered");
    try {
        // Leaving is refused while the scanner's state is 3. Only the scanner is asked, whichever
        // type is active.
        if (m_scanner.GetState() == 3) {
            m_host.ShowMessage(T(kFirmwareBusy));
            return;
        }
        // Only the active type's Open result decides the check. Once it passes, CloseOpenDevices
        // closes each type that is open.
        if (IsOpen(IsScannerType() ? m_nScannerOpenResult : m_nImagerOpenResult)) {
            CloseOpenDevices();
            m_host.ShowMessage(T(probe::kWillBeClosed));
        }
        m_host.EndDialog(0);
        log("OnBtnBasicView", "Closed");
        m_host.SwitchToBasicView();
    } catch (...) {
        log("OnBtnBasicView", T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnBtnConfigUtil()
{
    try {
        // FindProgramToStart reads configPath.txt. An unreadable or refused file is logged here,
        // and each refusal is logged on its own.
        const ProgramToStart found = FindProgramToStart("configPath.txt", T(probe::kSetupProgram));
        if (!found.config.read)
            log("OnBtnConfigUtil", "Could not open", "file.Open");
        log("OnBtnConfig", "Path", found.path);
        for (const std::string& refusal : Refusals(found))
            log("OnBtnConfigUtil", "Refused", refusal);
        // A program is launched only when a start path was found. Otherwise the message lists what
        // was tried.
        if (!found.start.empty())
            m_host.LaunchProgram(found);
        else
            // The file names are the file system's bytes: the whole text
            // goes into the view's ISO-8859-1 at once.
            m_host.ShowMessage(Latin1FromUtf8(
                NothingStartedMessage(found, probe::T(probe::kNoSetup), probe::T(probe::kSetupNotStarted))));
    } catch (...) {
        log("OnBtnConfigUtil", T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnFileExit()
{
    try {
        // Exit is refused while the scanner's state is 3. Otherwise the open devices are closed
        // before the dialog ends, and the help window is closed last.
        if (m_scanner.GetState() == 3) {
            m_host.ShowMessage(T(kFirmwareBusy));
            return;
        }
        log("OnFileExit", "Closed");
        CloseOpenDevices();
        m_host.EndDialog(0);
        m_host.CloseWindowTitled(T(probe::kHelpTitle));
    } catch (...) {
        log("OnFileExit", T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnClose()
{
    try {
        // OnFileExit already catches every exception, so this handler is reached only by one
        // thrown outside its try.
        OnFileExit();
    } catch (...) {
        log("OnClose", T(probe::kApplicationException), "Close");
    }
}
