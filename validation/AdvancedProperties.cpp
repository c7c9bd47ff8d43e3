// The Advanced View's property getters, setters and common methods: one
// button per property, each read or write reported as a line on top of the
// output box, and the lists of the view kept in step with what was read.
#include "AdvancedStrings.h"
#include "AdvancedValidation.h"

#include "ControlCharacters.h"
#include "ProbeStrings.h"

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

using namespace adv;

namespace {

// Class name written with ReportResultCode's log line.
constexpr char kClass[] = "CAdvancedValidation";
constexpr LONG kFailureCode = 111;  // what a call that threw shows as its result

// Entries of the true/false lists: "True" first.
constexpr int kTrueEntry = 0;
// BoolSetter and the getters compare only with kTrueEntry, so any entry other than 0 counts as
// false.
constexpr int kFalseEntry = 1;

// Builds a run of count asterisks for the Get All Properties rules.
std::string asterisks(std::size_t count) { return std::string(count, '*'); }

}  // namespace

// Like methodStrings, built once on first use and kept. The header is 13 asterisks, the title and
// 78 asterisks; the footer is 117 asterisks.
const CLanguageManager::StringTable& adv::propertyStrings()
{
    using S = CAdvancedValidation;
    static const CLanguageManager::StringTable table = {
        {S::kSetDeviceEnableTitle, "Set DeviceEnable"},
        {S::kSetDataEventEnabledTitle, "Set DataEventEnabled"},
        {S::kSetAutoDisableTitle, "Set AutoDisable"},
        {S::kSetFreezeEventsTitle, "Set FreezeEvents"},
        {S::kSetBinaryConversionTitle, "Set BinaryConversion"},
        {S::kSetPowerNotifyTitle, "Set PowerNotify"},
        {S::kCapIlluminateLabel, "CAPIlluminate"},
        {S::kSetDecodeDataTitle, "Set DecodeData"},
        {S::kClearInputLabel, "ClearInput"},
        {S::kClearInputPropertiesLabel, "ClearInputProperties"},
        {S::kCheckHealthTextLabel, "CheckHealthText     :      "},
        {S::kClaimedLabel, "Claimed   :"},
        {S::kOpenResultLabel, "OpenResult    :"},
        {S::kCOVersionLabel, "COVersion   :"},
        {S::kCODescriptionLabel, "CODescription    :"},
        {S::kSOVersionLabel, "SOVersion   :"},
        {S::kSODescriptionLabel, "SODescription   :"},
        {S::kDeviceDescriptionLabel, "DeviceDescription   :"},
        {S::kDeviceNameLabel, "DeviceName   :"},
        {S::kCapUpdateFirmwareLabel, "CAPUpdateFirmware   :"},
        {S::kCapPowerReportingLabel, "CAPPowerReporting    :"},
        {S::kCapStatisticsReportingLabel, "CAPStatisticsReporting    :"},
        {S::kCapUpdateStatisticsLabel, "CAPUpdateStatistics   :"},
        {S::kCapCompareFirmwareLabel, "CAPCompareFirmwareVersion   :"},
        {S::kPowerStateLabel, "PowerState    :"},
        {S::kStateLabel, "State    :"},
        {S::kResultCodeLabel, "ResultCode   :"},
        {S::kResultCodeExtendedLabel, "ResultCodeExtended    :"},
        {S::kGettingAllProperties, "Getting all properties values ..."},
        {S::kCheckHealthLabel, "CheckHealth    :"},
        {S::kCapAimLabel, "CAPAim     :"},
        {S::kCapDecodeDataLabel, "CAPDecodeData     :"},
        {S::kCapHostTriggeredLabel, "CAPHostTriggered    :"},
        {S::kCapImageQualityLabel, "CAPImageQuality     :"},
        {S::kCapVideoDataLabel, "CAPVideoData     :"},
        {S::kCapImageDataLabel, "CAPImageData     :"},
        {S::kFrameTypeLabel, "FrameType     :"},
        {S::kBitsPerPixelLabel, "BitsPerPixel      :"},
        {S::kImageTypeLabel, "ImageType     :"},
        {S::kImageWidthLabel, "ImageWidth    :"},
        {S::kImageHeightLabel, "ImageHeight     :"},
        {S::kImageLengthLabel, "ImageLength      :"},
        {S::kSetImageModeTitle, "Set ImageMode     :"},
        {S::kSetImageQualityTitle, "Set ImageQuality     :"},
        {S::kSetVideoCountTitle, "Set VideoCount     :"},
        {S::kSetVideoRateTitle, "Set VideoRate     :"},
        {S::kSetAimModeTitle, "Set AimMode    :"},
        {S::kSetIlluminateModeTitle, "Set IlluminateMode    :"},
        {S::kStartSessionLabel, "StartSession     :"},
        {S::kStopSessionLabel, "StopSession    :"},
        {S::kImagerStatusLabel, "StatusUpdateEvent     :"},
        {S::kGetDeviceEnableLabel, "Get DeviceEnable  : "},
        {S::kGetDataEventEnabledLabel, "Get DataEventEnabled   :"},
        {S::kGetAutoDisableLabel, "Get AutoDisable   :"},
        {S::kGetFreezeEventsLabel, "Get FreezeEvents   :"},
        {S::kGetBinaryConversionLabel, "Get BinaryConversion  :"},
        {S::kGetPowerNotifyLabel, "Get PowerNotify   :"},
        {S::kGetImageModeLabel, "Get ImageMode    :"},
        {S::kGetImageQualityLabel, "Get ImageQuality    :"},
        {S::kGetVideoCountLabel, "Get VideoCount    :"},
        {S::kGetVideoRateLabel, "Get VideoRate   :"},
        {S::kGetAimModeLabel, "Get AimMode    :"},
        {S::kGetIlluminateModeLabel, "Get IlluminateMode     :"},
        {S::kAllPropertiesHeader, asterisks(13) + "  Get All Properties " + asterisks(78)},
        {S::kAllPropertiesFooter, asterisks(117)},
    };
    return table;
}

// ---- Helpers ----

void CAdvancedValidation::SelectEntry(int list, int entry)
{
    // Only sets the list's selection index; the entry is not range-checked here.
    m_model.at(list).selection = entry;
}

std::string CAdvancedValidation::TrueFalse(BOOL value) const
{
    // Picks the view's own true and false texts, so the words shown follow those members rather
    // than any ini section.
    return value ? m_strTrue : m_strFalse;
}

void CAdvancedValidation::PutOnTop(const std::string& text, const std::string& separator)
{
    // Works like AppendOutput but with a separator chosen by the caller; OnBtnGetallprops passes a
    // single line break for its rules.
    m_strOutput = m_strOutput.empty() ? text : text + separator + m_strOutput;
    m_model.output = m_strOutput;
}

// Reads one property and turns it into the shown text through show, which also selects the list's
// entry. If read throws a ControlCallError and a member is given, the member's last value is shown
// instead. With no member, the list is left as it is and its selected text is returned. Any other
// exception, including one from show, is logged and also gives the list's selected text.
std::string CAdvancedValidation::ListGetter(const char* name, int list, const std::function<LONG()>& read,
                                            const std::function<std::string(LONG)>& show, int* member)
{
    try {
        LONG value = 0;
        try {
            value = read();
        } catch (const ControlCallError&) {
            log(name, T(probe::kServiceObjectException));
            // A list that keeps a member shows what was last known; the
            // others stay as they are and give what they show.
            if (member == nullptr)
                return m_model.selectedText(list);
            value = *member;
        }
        if (member != nullptr) {
            // With a member, the value is forced to 0 or 1 before it is stored and shown. For
            // example, a read of 5 stores and shows 1.
            value = value ? 1 : 0;
            *member = value;
        }
        std::string text = show(value);
        return text;
    } catch (...) {
        log(name, T(probe::kApplicationException));
        return m_model.selectedText(list);
    }
}

// Turns the BOOL into 0 or 1 before ListGetter sees it. Nonzero selects True and zero selects
// False, and the matching m_strTrue or m_strFalse is returned. The lambdas capture by reference,
// which holds because ListGetter runs them before it returns.
std::string CAdvancedValidation::BoolListGetter(const char* name, int list, const std::function<BOOL()>& read,
                                                int* member)
{
    return ListGetter(
        name, list, [&] { return static_cast<LONG>(read() ? 1 : 0); },
        [&](LONG value) {
            SelectEntry(list, value ? kTrueEntry : kFalseEntry);
            return TrueFalse(value);
        },
        member);
}

// The read value is used directly as the list index and named through the ini section. For
// example, value 2 selects entry 2 and shows key "2" of the section. There is no member, so a
// failed read returns the list's current selected text.
std::string CAdvancedValidation::NumberListGetter(const char* name, int list, const char* section,
                                                  const std::function<LONG()>& read)
{
    return ListGetter(
        name, list, read,
        [&](LONG value) {
            SelectEntry(list, value);
            return IniText(section, value);
        },
        nullptr);
}

// Puts the label and the getter's text on top of the output; failure is the text logged if
// anything in that step throws.
void CAdvancedValidation::ShowGetter(const char* handler, UINT label, const std::function<std::string()>& getter,
                                     const std::string& failure)
{
    log(handler, "");
    try {
        AppendOutput(T(label) + "   " + getter());
    } catch (...) {
        log(handler, failure);
    }
}

// Unlike the list getters, read errors are not caught inside: a throwing property adds no output
// line and logs only "Exception".
void CAdvancedValidation::ShowProperty(const char* handler, UINT label, const char* separator,
                                       const std::function<std::string()>& read)
{
    log(handler, "");
    try {
        AppendOutput(T(label) + separator + read());
    } catch (...) {
        log(handler, "Exception");
    }
}

// ---- List-synchronising getters ----

std::string CAdvancedValidation::GetDeviceenable()
{
    // Keeps m_bDeviceEnabled in step with each successful read; after a failed read, the recorded
    // value is shown instead.
    return BoolListGetter("GetDeviceenable", IDC_COMBO_DEVICEENABLE, [this] { return Active().GetDeviceEnabled(); },
                          &m_bDeviceEnabled);
}

std::string CAdvancedValidation::GetDataenable()
{
    return BoolListGetter("GetDataenable", IDC_COMBO_DATAEVENTENABLE,
                          [this] { return Active().GetDataEventEnabled(); }, &m_bDataEventEnabled);
}

std::string CAdvancedValidation::GetAutodisable()
{
    // No member is kept, so a failed read leaves the list's selection and returns its text.
    return BoolListGetter("GetAutodisable", IDC_COMBO_AUTODISABLE, [this] { return Active().GetAutoDisable(); },
                          nullptr);
}

std::string CAdvancedValidation::GetFreezeevent()
{
    return BoolListGetter("GetFreezeevent", IDC_COMBO_FREEZEEVENTS, [this] { return Active().GetFreezeEvents(); },
                          nullptr);
}

std::string CAdvancedValidation::GetBinaryconversion()
{
    return NumberListGetter("GetBinaryconversion", IDC_COMBO_BINARYCONVERSION, "BinaryConversion",
                            [this] { return Active().GetBinaryConversion(); });
}

std::string CAdvancedValidation::GetPowerNotify()
{
    return NumberListGetter("GetPowerNotify", IDC_COMBO_POWERNOTIFY, "PowerNotify",
                            [this] { return Active().GetPowerNotify(); });
}

// ---- Hidden Get buttons ----

void CAdvancedValidation::OnButtonGetDeviceenable()
{
    // OnBtnGetallprops also calls this and the other Get handlers, one after another.
    ShowGetter("OnButtonGetDeviceenable", kGetDeviceEnableLabel, [this] { return GetDeviceenable(); },
               T(probe::kApplicationException));
}

void CAdvancedValidation::OnButtonGetDataenable()
{
    ShowGetter("OnButtonGetDataenable", kGetDataEventEnabledLabel, [this] { return GetDataenable(); },
               T(probe::kApplicationException));
}

void CAdvancedValidation::OnButtonGetAutodisable()
{
    ShowGetter("OnButtonGetAutodisable", kGetAutoDisableLabel, [this] { return GetAutodisable(); },
               T(probe::kApplicationException));
}

void CAdvancedValidation::OnButtonGetFreezeevent()
{
    ShowGetter("OnButtonGetFreezeevent", kGetFreezeEventsLabel, [this] { return GetFreezeevent(); },
               T(probe::kApplicationException));
}

void CAdvancedValidation::OnButtonGetBinaryconversion()
{
    ShowGetter("OnButtonGetBinaryconversion", kGetBinaryConversionLabel, [this] { return GetBinaryconversion(); },
               T(probe::kApplicationException));
}

void CAdvancedValidation::OnButtonGetPowerNotify()
{
    // On failure this logs the plain "Exception" text, not the application-exception text the
    // other Get handlers pass.
    ShowGetter("OnButtonGetPowerNotify", kGetPowerNotifyLabel, [this] { return GetPowerNotify(); }, "Exception");
}

// ---- Common property buttons ----

void CAdvancedValidation::OnBtnCheckHealthText()
{
    ShowProperty("OnBtnCheckHealthText", kCheckHealthTextLabel, "   ", [this] { return Active().GetCheckHealthText(); });
}

void CAdvancedValidation::OnBtnClaimed()
{
    // Claimed is shown with the view's true and false texts, not through the ini file.
    ShowProperty("OnBtnClaimed", kClaimedLabel, "   ", [this] { return TrueFalse(Active().GetClaimed()); });
}

void CAdvancedValidation::OnButtonCappowerReporting()
{
    // Named through the PowerReport section; the PowerNotify list uses its own section.
    ShowProperty("OnButtonCappowerReporting", kCapPowerReportingLabel, "   ",
                 [this] { return IniText("PowerReport", Active().GetCapPowerReporting()); });
}

void CAdvancedValidation::OnBtnPowerState()
{
    ShowProperty("OnBtnPowerState", kPowerStateLabel, "   ",
                 [this] { return IniText("PowerState", Active().GetPowerState()); });
}

void CAdvancedValidation::OnBtnResultCode()
{
    // ReportResultCode with an empty message makes the output line just the ResultCode label and
    // text, which is also written to m_log.
    log("OnBtnResultCode", "");
    try {
        ReportResultCode(std::string());
    } catch (...) {
        log("OnBtnResultCode", "Exception");
    }
}

void CAdvancedValidation::OnButtonResultcodeExtn()
{
    // The extended code is looked up in the same ResultCode section of the ini file as the result
    // codes.
    ShowProperty("OnButtonResultcodeExtn", kResultCodeExtendedLabel, "   ",
                 [this] { return ResultCodeText(Active().GetResultCodeExtended()); });
}

void CAdvancedValidation::OnBtnControlobjVersion()
{
    // The version number is shown as a plain decimal, with no formatting.
    ShowProperty("OnBtnControlobjVersion", kCOVersionLabel, "   ",
                 [this] { return std::to_string(Active().GetControlObjectVersion()); });
}

void CAdvancedValidation::OnButtonSover()
{
    ShowProperty("OnButtonSover", kSOVersionLabel, "   ",
                 [this] { return std::to_string(Active().GetServiceObjectVersion()); });
}

void CAdvancedValidation::OnBtnCapCompareFirmware()
{
    ShowProperty("OnBtnCapCompareFirmware", kCapCompareFirmwareLabel, "   ",
                 [this] { return TrueFalse(Active().GetCapCompareFirmwareVersion()); });
}

void CAdvancedValidation::OnBtnCapUpdateFirmware()
{
    ShowProperty("OnBtnCapUpdateFirmware", kCapUpdateFirmwareLabel, "   ",
                 [this] { return TrueFalse(Active().GetCapUpdateFirmware()); });
}

void CAdvancedValidation::OnBtnCapStatisticsReporting()
{
    ShowProperty("OnBtnCapStatisticsReporting", kCapStatisticsReportingLabel, "   ",
                 [this] { return TrueFalse(Active().GetCapStatisticsReporting()); });
}

void CAdvancedValidation::OnBtnDeviceDesc()
{
    ShowProperty("OnBtnDeviceDesc", kDeviceDescriptionLabel, "   ", [this] { return Active().GetDeviceDescription(); });
}

void CAdvancedValidation::OnButtonOpenresult()
{
    ShowProperty("OnButtonOpenresult", kOpenResultLabel, "   ",
                 [this] { return ResultCodeText(Active().GetOpenResult()); });
}

void CAdvancedValidation::OnBtnDeviceVersion()
{
    ShowProperty("OnBtnDeviceVersion", kDeviceNameLabel, "   ", [this] { return Active().GetDeviceName(); });
}

void CAdvancedValidation::OnButtonState()
{
    ShowProperty("OnButtonState", kStateLabel, "   ", [this] { return IniText("State", Active().GetState()); });
}

void CAdvancedValidation::OnBtnControlobjDescription()
{
    ShowProperty("OnBtnControlobjDescription", kCODescriptionLabel, "   ",
                 [this] { return Active().GetControlObjectDescription(); });
}

void CAdvancedValidation::OnBtnCapUpdateStat()
{
    ShowProperty("OnBtnCapUpdateStat", kCapUpdateStatisticsLabel, "   ",
                 [this] { return TrueFalse(Active().GetCapUpdateStatistics()); });
}

void CAdvancedValidation::OnBtnServiceobjDesc()
{
    ShowProperty("OnBtnServiceobjDesc", kSODescriptionLabel, "   ",
                 [this] { return Active().GetServiceObjectDescription(); });
}

void CAdvancedValidation::OnBtnDataCount()
{
    // Uses a two-space separator, the same as the data-count text that resetValues writes.
    ShowProperty("OnBtnDataCount", kDataCountLine, "  ", [this] { return std::to_string(Active().GetDataCount()); });
}

// ---- Common methods ----

void CAdvancedValidation::ClearInputStep(const char* handler, UINT label, LONG (COPOSCommonControl::*method)())
{
    log(handler, "Entered");
    try {
        LONG result = kFailureCode;
        try {
            result = (Active().*method)();
        } catch (const ControlCallError&) {
            log(handler, T(probe::kServiceObjectException));
        }
        const std::string text = ResultCodeText(result);
        log(handler, "ClearInput", text);
        AppendOutput(T(label) + "  :  " + text);
    } catch (...) {
        log(handler, T(probe::kApplicationException));
    }
}

void CAdvancedValidation::OnBtnClearInput()
{
    ClearInputStep("OnBtnClearInput", kClearInputLabel, &COPOSCommonControl::ClearInput);
}

void CAdvancedValidation::OnButtonClearinputprop()
{
    ClearInputStep("OnButtonClearinputprop", kClearInputPropertiesLabel, &COPOSCommonControl::ClearInputProperties);
    // After ClearInputProperties, the DataEventEnabled list and m_bDataEventEnabled are read again
    // from the device; this adds no output line.
    GetDataenable();
}

// Reads the ResultCode of the last call; a thrown read gives kFailureCode. The line is joined
// after the message with "  ,  ", for example "Set AutoDisable  :  True  ,  ResultCode   :  text".
// It is then written to m_log and put on top of the output.
void CAdvancedValidation::ReportResultCode(std::string message)
{
    LONG code = kFailureCode;
    try {
        code = Active().GetResultCode();
    } catch (const ControlCallError&) {
        log("ReportResultCode", T(probe::kServiceObjectException));
    }
    const std::string line = T(kResultCodeLabel) + "   " + ResultCodeText(code);
    message = message.empty() ? line : message + "  ,  " + line;
    m_log.Write(4, kClass, message, "", "");
    AppendOutput(message);
}

// Puts every true/false list on False and every numeric list on its first entry, and empties the
// text boxes. The DecodeData list is reset only for a scanner device, and the image lists only for
// any other device type. The placeholder method is then selected and OnSelchangeComboMethod is
// run, because setting the selection here does not call it.
void CAdvancedValidation::resetValues()
{
    try {
        for (int list : {IDC_COMBO_DATAEVENTENABLE, IDC_COMBO_AUTODISABLE, IDC_COMBO_DEVICEENABLE,
                         IDC_COMBO_FREEZEEVENTS})
            SelectEntry(list, kFalseEntry);
        SelectEntry(IDC_COMBO_BINARYCONVERSION, 0);
        SelectEntry(IDC_COMBO_POWERNOTIFY, 0);
        if (IsScannerType()) {
            SelectEntry(IDC_COMBO_DECODEDATA, kFalseEntry);
        } else {
            for (int list : {IDC_COMBO_VIDEOCOUNT, IDC_COMBO_VIDEORATE, IDC_COMBO_IMAGEMODE, IDC_COMBO_IMAGEQUALITY})
                SelectEntry(list, 0);
            SelectEntry(IDC_COMBO_ILLUMINATEMODE, kFalseEntry);
            SelectEntry(IDC_COMBO_AIMMODE, kFalseEntry);
        }
        for (int box : {IDC_EDIT_SCANDATA, IDC_EDIT_SCANDATALABEL, IDC_EDIT_SCANDATATYPE, IDC_EDIT_FIRMWAREPATH,
                        IDC_EDIT_STATISTICS})
            m_model.at(box).text.clear();
        SelectEntry(IDC_COMBO_METHOD, kSelectMethod);
        OnSelchangeComboMethod();
        SelectEntry(IDC_COMBO_CHECKHEALTH, 0);
        // Matches the two-space form that OnBtnDataCount uses, with a count of 0.
        m_model.at(IDC_STATIC_DATACOUNT).text = T(kDataCountLine) + "  " + "0";
    } catch (...) {
        log("resetValues", "Reset");
    }
}

void CAdvancedValidation::OnBtnHelp()
{
    try {
        std::error_code ec;
        // Looks for the help file in the current working folder, the folder the file dialogs
        // restore.
        const std::string path = std::filesystem::current_path(ec).string() + "/" + T(probe::kHelpFile);
        if (std::filesystem::is_regular_file(path, ec)) {
            log("OnButtonHelp", "Help Path", path);
            // OpenHelp runs only when RaiseWindow returns false.
            if (!m_host.RaiseWindow(T(probe::kHelpTitle)))
                m_host.OpenHelp(path);
        } else {
            // Without the help file, a message is shown and focus moves to the Open button.
            m_host.ShowMessage(T(probe::kNoHelp));
            m_model.focus = IDC_BTN_OPEN;
        }
    } catch (...) {
        m_log.Write(4, "CTillProbeDlg", "OnBtnHelp", T(probe::kApplicationException), "Help File not found");
    }
}

// Returns true only for the About command, after running OnAbout; false means the command was not
// handled here. The low four bits are masked off because Windows uses them internally in system
// command values.
bool CAdvancedValidation::OnSysCommand(UINT command)
{
    constexpr UINT kAboutCommand = 0x0010;
    if ((command & 0xFFF0) != kAboutCommand)
        return false;
    OnAbout();
    return true;
}

// ---- Setters ----

void CAdvancedValidation::RunSetter(const SetterPlan& plan)
{
    // Reads the list's selection, turns it into a value with plan.value and writes it with
    // plan.write. The record changes only when the ResultCode after the write is 0. After a
    // ControlCallError, the chosen word is still added unless wordAfterFailure is false.
    // ReportResultCode then appends the result code and puts the whole line on top of the output.
    log(plan.logName, "");
    try {
        std::string line = T(plan.title) + plan.separator;
        const int entry = m_model.at(plan.list).selection;
        // BoolSetter maps entry 0 to TRUE and any other entry to FALSE; NumberSetter passes the
        // index itself.
        const LONG value = plan.value(entry);
        bool threw = false;
        try {
            plan.write(value);
            // The state record follows only a write the device took.
            if (plan.record != nullptr && Active().GetResultCode() == 0)
                *plan.record = value ? 1 : 0;
        } catch (const ControlCallError&) {
            log(plan.logName, plan.failureText);
            threw = true;
        }
        // A write with no ControlCallError always names the chosen entry; after a failure,
        // wordAfterFailure decides.
        if (!threw || plan.wordAfterFailure)
            line += plan.word(entry);
        ReportResultCode(line);
    } catch (...) {
        log(plan.logName, plan.otherFailureText);
    }
}

// The written value and the shown word come from the same comparison with kTrueEntry, so they
// always agree. record and wordAfterFailure keep SetterPlan's own values unless the caller changes
// them.
CAdvancedValidation::SetterPlan CAdvancedValidation::BoolSetter(const char* logName, UINT title, int list,
                                                                 std::function<void(BOOL)> write)
{
    SetterPlan plan;
    plan.logName = logName;
    plan.title = title;
    plan.separator = "  :  ";
    plan.list = list;
    plan.value = [](int entry) { return static_cast<LONG>(entry == kTrueEntry ? TRUE : FALSE); };
    // write is moved into the lambda, so the plan owns it after BoolSetter returns.
    plan.write = [write = std::move(write)](LONG value) { write(static_cast<BOOL>(value)); };
    // Captures this, so the plan must not outlive this object.
    plan.word = [this](int entry) { return TrueFalse(entry == kTrueEntry); };
    plan.failureText = T(probe::kServiceObjectException);
    plan.otherFailureText = T(probe::kApplicationException);
    return plan;
}

// The selected index is written as the value and named through the given ini section. section is
// captured as a pointer, so its text must outlive the plan, as the string literals passed here do.
CAdvancedValidation::SetterPlan CAdvancedValidation::NumberSetter(const char* logName, UINT title, int list,
                                                                   const char* section,
                                                                   std::function<void(LONG)> write)
{
    SetterPlan plan;
    plan.logName = logName;
    plan.title = title;
    plan.separator = "  :  ";
    plan.list = list;
    plan.value = [](int entry) { return static_cast<LONG>(entry); };
    plan.write = std::move(write);
    plan.word = [this, section](int entry) { return IniText(section, entry); };
    plan.failureText = T(probe::kServiceObjectException);
    plan.otherFailureText = T(probe::kApplicationException);
    return plan;
}

void CAdvancedValidation::OnButtonSetDeviceenable()
{
    SetterPlan plan = BoolSetter("OnButtonSetDeviceenable", kSetDeviceEnableTitle, IDC_COMBO_DEVICEENABLE,
                                 [this](BOOL value) { Active().SetDeviceEnabled(value); });
    // A write the device takes updates m_bDeviceEnabled, which GetDeviceenable shows after a
    // failed read.
    plan.record = &m_bDeviceEnabled;
    RunSetter(plan);
}

void CAdvancedValidation::OnBtnSetdataevent()
{
    SetterPlan plan = BoolSetter("OnBtnSetdataevent", kSetDataEventEnabledTitle, IDC_COMBO_DATAEVENTENABLE,
                                 [this](BOOL value) { Active().SetDataEventEnabled(value); });
    plan.record = &m_bDataEventEnabled;
    RunSetter(plan);
}

void CAdvancedValidation::OnBtnSetautodisable()
{
    SetterPlan plan = BoolSetter("OnBtnSetautodisable", kSetAutoDisableTitle, IDC_COMBO_AUTODISABLE,
                                 [this](BOOL value) { Active().SetAutoDisable(value); });
    // After a ControlCallError, the line carries no True/False word, only the result code.
    plan.wordAfterFailure = false;
    RunSetter(plan);
}

void CAdvancedValidation::OnBtnSetfreezeevents()
{
    SetterPlan plan = BoolSetter("OnBtnSetfreezeevents", kSetFreezeEventsTitle, IDC_COMBO_FREEZEEVENTS,
                                 [this](BOOL value) { Active().SetFreezeEvents(value); });
    plan.wordAfterFailure = false;
    RunSetter(plan);
}

void CAdvancedValidation::OnBtnSetdeodedata()
{
    // DecodeData is the scanner control's, whichever device type is chosen.
    SetterPlan plan = BoolSetter("OnBtnSetdeodedata", kSetDecodeDataTitle, IDC_COMBO_DECODEDATA,
                                 [this](BOOL value) { m_scanner.SetDecodeData(value); });
    plan.wordAfterFailure = false;
    RunSetter(plan);
}

void CAdvancedValidation::OnBtnPowernotify()
{
    // The chosen index goes to SetPowerNotify unchanged and is named through the PowerNotify
    // section.
    RunSetter(NumberSetter("OnBtnPowernotify", kSetPowerNotifyTitle, IDC_COMBO_POWERNOTIFY, "PowerNotify",
                           [this](LONG value) { Active().SetPowerNotify(value); }));
}

void CAdvancedValidation::OnBtnBinaryconversion()
{
    RunSetter(NumberSetter("OnBtnBinaryconversion", kSetBinaryConversionTitle, IDC_COMBO_BINARYCONVERSION,
                           "BinaryConversion", [this](LONG value) { Active().SetBinaryConversion(value); }));
}

// ---- CheckHealth, Get All Properties, scan data ----

void CAdvancedValidation::OnButtonCheckhealth()
{
    log("OnButtonCheckhealth", "Entered");
    try {
        const std::string line = T(kCheckHealthLabel) + "   ";
        // List entries start at 0 and levels at 1, so entry 0 sends level 1 and entry 2 sends
        // level 3.
        const LONG level = m_model.at(IDC_COMBO_CHECKHEALTH).selection + 1;
        LONG result = kFailureCode;
        try {
            result = Active().CheckHealth(level);
        } catch (const ControlCallError&) {
            log("OnButtonCheckhealth", T(probe::kServiceObjectException));
        }
        const std::string text = ResultCodeText(result);
        log("OnButtonCheckhealth", "CheckHealth", text);
        AppendOutput(line + text);
    } catch (...) {
        log("OnButtonCheckhealth", T(probe::kApplicationException));
    }
}

// Builds one block in the output. The footer rule goes on top first, each step then puts its line
// above, and the header rule ends on top. The block therefore reads header, step lines in reverse
// call order, footer. The common steps run for every device type.
void CAdvancedValidation::OnBtnGetallprops()
{
    log("OnBtnGetallprops", "Entered");
    try {
        ShowBusy(T(kGettingAllProperties));
        PutOnTop(T(kAllPropertiesFooter), "\r\n");
        using Step = void (CAdvancedValidation::*)();
        static constexpr Step common[] = {
            &CAdvancedValidation::OnButtonGetDeviceenable,     &CAdvancedValidation::OnButtonGetDataenable,
            &CAdvancedValidation::OnButtonGetAutodisable,      &CAdvancedValidation::OnButtonGetFreezeevent,
            &CAdvancedValidation::OnButtonGetPowerNotify,      &CAdvancedValidation::OnButtonGetBinaryconversion,
            &CAdvancedValidation::OnBtnCheckHealthText,        &CAdvancedValidation::OnBtnClaimed,
            &CAdvancedValidation::OnBtnPowerState,             &CAdvancedValidation::OnButtonState,
            &CAdvancedValidation::OnBtnDeviceVersion,          &CAdvancedValidation::OnBtnDeviceDesc,
            &CAdvancedValidation::OnBtnCapCompareFirmware,     &CAdvancedValidation::OnBtnCapUpdateFirmware,
            &CAdvancedValidation::OnBtnCapStatisticsReporting, &CAdvancedValidation::OnBtnCapUpdateStat,
            &CAdvancedValidation::OnButtonCappowerReporting,   &CAdvancedValidation::OnBtnDataCount,
            &CAdvancedValidation::OnBtnServiceobjDesc,         &CAdvancedValidation::OnButtonSover,
            &CAdvancedValidation::OnBtnControlobjDescription,  &CAdvancedValidation::OnBtnControlobjVersion,
            &CAdvancedValidation::OnButtonOpenresult,          &CAdvancedValidation::OnBtnResultCode,
            &CAdvancedValidation::OnButtonResultcodeExtn,
        };
        static constexpr Step scanner[] = {
            &CAdvancedValidation::OnButtonGetDecodedata,
            &CAdvancedValidation::OnBtnScandata,
            &CAdvancedValidation::OnBtnScandatalable,
            &CAdvancedValidation::OnBtnScandatatype,
        };
        static constexpr Step imageScanner[] = {
            &CAdvancedValidation::OnButtonCapaim,         &CAdvancedValidation::OnButtonCapilluminate,
            &CAdvancedValidation::OnButtonCaphosttrigger, &CAdvancedValidation::OnButtonCapimagequality,
            &CAdvancedValidation::OnButtonCapvideodata,   &CAdvancedValidation::OnButtonCapimagedata,
            &CAdvancedValidation::OnButtonCapdecodedata,  &CAdvancedValidation::OnButtonFramedata,
            &CAdvancedValidation::OnButtonFrametype,      &CAdvancedValidation::OnButtonBitsperpixel,
            &CAdvancedValidation::OnButtonImagetype,      &CAdvancedValidation::OnButtonImagewidth,
            &CAdvancedValidation::OnButtonImageheight,    &CAdvancedValidation::OnButtonImagelength,
        };
        // The image scanner's list getters give a text besides their line.
        using ListStep = std::string (CAdvancedValidation::*)();
        static constexpr ListStep imageLists[] = {
            &CAdvancedValidation::GetImageMode,  &CAdvancedValidation::GetImageQuality,
            &CAdvancedValidation::GetVideoCount, &CAdvancedValidation::GetVideoRate,
            &CAdvancedValidation::GetAimMode,    &CAdvancedValidation::GetIlluminateMode,
        };
        for (Step step : common)
            (this->*step)();
        // Compared with the translated type names; an unmatched device type runs only the common
        // steps.
        if (m_strDeviceType == T(probe::kScanner)) {
            for (Step step : scanner)
                (this->*step)();
        } else if (m_strDeviceType == T(probe::kImageScanner)) {
            for (Step step : imageScanner)
                (this->*step)();
            // The texts these return are discarded here.
            for (ListStep step : imageLists)
                (this->*step)();
        }
        // Empties the status line after the run.
        SetStatus(std::string());
        PutOnTop(T(kAllPropertiesHeader), "\r\n");
    } catch (...) {
        log("OnBtnGetallprops", "Exception");
    }
}

// Reads a text property of the scanner control and passes it through NameControlCharacters. The
// result is shown in its box and on top of the output; any exception skips both.
void CAdvancedValidation::ShowScanText(const char* handler, UINT label, int box, std::string (COPOSScanner::*read)())
{
    log(handler, "Entered");
    try {
        const std::string text = NameControlCharacters((m_scanner.*read)());
        log(handler, text);
        m_model.at(box).text = text;
        AppendOutput(T(label) + "  :  " + text);
    } catch (...) {
        log(handler, "Exception");
    }
}

void CAdvancedValidation::OnBtnScandata()
{
    ShowScanText("OnBtnScandata", kScanDataName, IDC_EDIT_SCANDATA, &COPOSScanner::GetScanData);
}

void CAdvancedValidation::OnBtnScandatalable()
{
    ShowScanText("OnBtnScandatalable", kScanDataLabelName, IDC_EDIT_SCANDATALABEL, &COPOSScanner::GetScanDataLabel);
}

// Works like IniText but with a text key; the key itself is also Read's last argument.
std::string CAdvancedValidation::KeyText(const std::string& section, const std::string& key) const
{
    std::string text;
    m_ini.Read(section, key, text, key);
    return text;
}
