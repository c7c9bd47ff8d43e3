/*
 * Controls the Basic View, keeping the view's state in m_model for the host to paint. A device
 * type selection fills the device list from the registry. It lists only devices whose Manufacturer
 * value matches the maker text. Verify opens and claims the chosen device, then enables it for
 * reading and starts a one-second countdown timer. Each data event shows the label and restarts
 * the countdown; at zero the device is closed. m_openResult being 0 marks the device as open, and
 * every other value marks it closed. Result codes are shown as texts from resultsProperty.ini.
 */
#include "TillProbeDlg.h"

#include "ConfigPath.h"
#include "ControlCharacters.h"
#include "ProbeStrings.h"
#include "TextCoding.h"

#include "platform/registry.h"

#include <filesystem>

using namespace probe;
using Verify = BasicViewModel::Verify;

namespace {

constexpr const char* kClass = "CTillProbeDlg";
// Values read from a device's key when looking for the claim time-out.
constexpr int kMaxDeviceValues = 20;
constexpr DWORD kMaxListedValues = 100;
// Buffer length, not counting the NUL, for registry value names and REG_SZ data read here.
constexpr std::size_t kMaxRegistryText = 16383;
// Keeps the countdown start within int.
constexpr long long kMaxCountdownStart = 1000000000;
// Largest LONG, so a time-out that passes this bound fits ClaimDevice's argument.
constexpr long long kMaxClaimTimeout = 2147483647;

// ASCII-only lowercasing: bytes outside A–Z, Latin-1 letters included, are left unchanged and
// compare case-sensitively.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An empty text counts as all digits, so callers test for empty first.
bool allDigits(const std::string& text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The value of a digits-only text, or -1 when it exceeds `limit` (however
// many digits it has).
long long boundedValue(const std::string& text, long long limit)
{
    // Stops as soon as the running value passes the limit, so it cannot overflow. For example,
    // "2147483648" reaches 2147483648 on its last digit and gives -1, while "0042" gives 42.
    // Callers pass digits only.
    long long value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
        if (value > limit)
            return -1;
    }
    return value;
}

std::string currentFolder()
{
    // The error-code form does not throw. On failure the path is empty, and the paths built from
    // it start at "/".
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::string text;  // REG_SZ data without its NUL
};

// Up to `limit` values of an open key in enumeration order, stopping at the
// first enumeration error.
std::vector<RegValue> readValues(HKEY key, DWORD limit)
{
    std::vector<RegValue> values;
    for (DWORD index = 0; index < limit; ++index) {
        char name[kMaxRegistryText + 1];
        // Both sizes are reset on each pass, because RegEnumValueA overwrites them with the
        // lengths it returned.
        DWORD nameSize = sizeof name;
        BYTE data[kMaxRegistryText + 1];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        // On success nameSize excludes the terminating NUL.
        RegValue value{std::string(name, nameSize), type, {}};
        if (type == REG_SZ) {
            // dataSize counts the terminator, so trailing NULs are stripped. Values of any other
            // type keep an empty text.
            value.text.assign(reinterpret_cast<const char*>(data), dataSize);
            while (!value.text.empty() && value.text.back() == '\0')
                value.text.pop_back();
        }
        values.push_back(std::move(value));
    }
    return values;
}

class Key {
public:
    // Closes the key on scope exit, only if open succeeded.
    ~Key()
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    bool open(const std::string& path)
    {
        // Always under HKEY_LOCAL_MACHINE, with read access only.
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &m_key) == ERROR_SUCCESS;
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

}  // namespace

std::string BasicViewModel::deviceText() const
{
    // Any out-of-range index, such as -1 while nothing is selected, gives an empty string.
    return device >= 0 && device < static_cast<int>(devices.size()) ? devices[device] : std::string();
}

std::string BasicViewModel::deviceTypeText() const
{
    return deviceType >= 0 && deviceType < static_cast<int>(deviceTypes.size()) ? deviceTypes[deviceType]
                                                                                 : std::string();
}

UINT CTillProbeDlg::AddDeviceMessage()
{
    static const UINT message = RegisterWindowMessageA("ADD_DEVICE");
    return message;
}

CTillProbeDlg::CTillProbeDlg(ProbeHost& host, ScannerControl& scanner)
    : m_host(host),
      m_scanner(scanner),
      m_log((CLanguageManager::GetInstance().SetProgramStrings(strings()), CLanguageManager::GetInstance()),
            CAppLog::kValidation),
      m_ini(std::string(), 1224)
{
    // Called for registration only, so the add-device message has its id before it can arrive.
    AddDeviceMessage();
}

CTillProbeDlg::~CTillProbeDlg()
{
    // Image files in the working directory are deleted when the view goes away. A missing file is
    // skipped, and each deletion's outcome is logged.
    for (const char* name : {"DIOIMG_BMP.bmp", "DIOIMG_JPG.jpg", "DIOIMG_TIFFBIN.TFF", "DIOIMG_TIFFGRAY.TFF"}) {
        std::error_code ec;
        if (!std::filesystem::exists(name, ec))
            continue;
        if (std::filesystem::remove(name, ec))
            log("~CTillProbeDlg", "Delete file", "Successful");
        else
            log("~CTillProbeDlg", "Delete file", "Exception");
    }
}

void CTillProbeDlg::log(const std::string& method, const std::string& label, const std::string& value)
{
    m_log.Write(4, kClass, method, label, value);
}

int CTillProbeDlg::Countdown() const
{
    // The countdown is read by the timer tick and reset by data events; both go through this lock.
    std::lock_guard<std::mutex> lock(m_countdownLock);
    return m_countdown;
}

void CTillProbeDlg::SetCountdown(int value)
{
    std::lock_guard<std::mutex> lock(m_countdownLock);
    m_countdown = value;
}

int CTillProbeDlg::CountdownStartFrom(const std::string& text)
{
    // An empty, non-digit or oversized text falls back to 10. So "30" gives 30, "-5" gives 10, and
    // "1000000001" gives 10.
    if (text.empty() || !allDigits(text))
        return 10;
    const long long value = boundedValue(text, kMaxCountdownStart);
    return value < 0 ? 10 : static_cast<int>(value);
}

bool CTillProbeDlg::IsClaimTimeoutText(const std::string& text)
{
    // Digits only and at most 2147483647, so "0" is accepted.
    return !text.empty() && allDigits(text) && boundedValue(text, kMaxClaimTimeout) >= 0;
}

void CTillProbeDlg::ShowError(const std::string& text)
{
    // Error and progress texts share one place: showing one hides the other.
    m_model.errorText = text;
    m_model.errorShown = true;
    m_model.progressShown = false;
}

void CTillProbeDlg::ShowProgress(const std::string& text)
{
    m_model.progressText = text;
    m_model.progressShown = true;
    m_model.errorShown = false;
}

void CTillProbeDlg::SetVerify(Verify look, bool enabled)
{
    m_model.verifyLook = look;
    m_model.verifyEnabled = enabled;
}

void CTillProbeDlg::ResetOutputBox()
{
    m_model.outputShown = true;
    m_model.pictureShown = false;
    m_model.output = T(kOutputPrompt);
}

std::string CTillProbeDlg::iniText(const std::string& section, LONG value) const
{
    std::string text;
    // The value number is the key and also the default. So code 106 with no entry in the section
    // shows just "106".
    m_ini.Read(section, std::to_string(value), text, std::to_string(value));
    return text;
}

bool CTillProbeDlg::IsScannerChosen() const
{
    // Compared with the translated text, so the test holds in either language.
    return m_deviceType == T(kScanner);
}

void CTillProbeDlg::OnInitDialog()
{
    log("OnInitDialog", "Entered");
    // The language is chosen before any text is set. A failure is only logged, and the built-in
    // English stays.
    try {
        const bool french = CLanguageManager::GetInstance().ChooseUserLanguage(CAppLog::kValidation.languageFile,
                                                                               CAppLog::kValidation.languageName);
        m_host.SetFrenchMenu(french);
    } catch (...) {
        log("OnInitDialog", T(kApplicationException), "Language DLL");
    }
    m_ini.SetPath(currentFolder() + "/resultsProperty.ini");
    std::string timeout;
    m_ini.Read("TimeOut", "time", timeout, "10");
    // Read from the "time" key of "TimeOut", default "10", and validated by CountdownStartFrom.
    m_countdownStart = CountdownStartFrom(timeout);
    SetControlTexts();
}

void CTillProbeDlg::SetControlTexts()
{
    m_model.fullImageShown = false;
    ResetOutputBox();
    m_model.deviceTypes = {T(kSelect), T(kScanner)};
    // Index 1 preselects the scanner type; the handler then fills the device list as if the user
    // had chosen it.
    m_model.deviceType = 1;
    OnSelchangeComboDevicetype();
    // Overrides the handler's state, so the view opens with neither an error nor a progress line
    // shown.
    m_model.errorText.clear();
    m_model.progressText.clear();
    m_model.errorShown = false;
    m_model.progressShown = false;
}

void CTillProbeDlg::OnCommand(int id)
{
    switch (id) {
    // Commands also come from keys and from Enter on the focused control, so the model's enabled
    // flags are checked here too.
    case IDC_BTN_VERIFY:
        if (m_model.verifyEnabled)
            OnBtnVerify();
        break;
    case IDC_BTN_ADVANCED:
    case ID_VIEW_ADVANCED:
        OnBtnAdvanced();
        break;
    case IDC_BTN_CONFIG:
    case ID_VIEW_CONFIG:
        OnBtnConfig();
        break;
    case ID_HELP_FILE:
        OnBtnHelp();
        break;
    case ID_HELP_ABOUT:
    case IDC_BTN_ABOUT_KEY:
        OnAbout();
        break;
    case ID_FILE_EXIT:
    case IDC_BTN_EXIT_KEY:
        OnFileExit();
        break;
    case IDC_BTN_FULLIMAGE:
        if (m_model.fullImageShown && m_model.fullImageEnabled)
            OnViewFullImage();
        break;
    default:
        break;
    }
}

bool CTillProbeDlg::PreTranslateKey(int key, int focusId)
{
    constexpr int kEscape = 0x1B;
    constexpr int kEnter = 0x0D;
    // Escape is swallowed so it does not end the view. Enter runs the focused control's id as a
    // command, and an id with no case does nothing.
    if (key == kEscape)
        return true;
    if (key == kEnter) {
        OnCommand(focusId);
        return true;
    }
    return false;
}

void CTillProbeDlg::OnSelchangeComboDevicetype()
{
    log("OnSelchangeComboDevicetype", "Entered");
    try {
        // An open device is closed and the user told before the lists change.
        if (m_openResult == 0) {
            CloseDevice();
            m_host.ShowMessage(m_deviceName + T(kWillBeClosed));
        }
        m_model.devices.clear();
        m_model.device = -1;
        m_deviceType = m_model.deviceTypeText();
        ResetOutputBox();
        m_model.errorText.clear();
        // Shows the error line with an empty text, which hides the progress line.
        m_model.errorShown = true;
        m_model.progressShown = false;
        // The full-image button only appears for a type other than the scanner.
        m_model.fullImageShown = !IsScannerChosen();
        if (m_deviceType != T(kSelect)) {
            SetVerify(Verify::Ready, true);
            m_model.devicesEnabled = true;
            FillDeviceList(m_deviceType);
            OnSelchangeComboDevice();
        } else {
            m_model.fullImageShown = false;
            m_model.devices = {T(kNoDeviceSelected)};
            m_model.device = 0;
            m_model.devicesEnabled = false;
            SetVerify(Verify::Unavailable, false);
        }
    } catch (...) {
        log("OnSelchangeComboDevicetype", T(kApplicationException), m_lastException);
        // Even after a failure, the device choice is handled again so Verify matches the list.
        OnSelchangeComboDevice();
    }
}

// Appends to the list, so callers clear it first. subKeys stays 0 when the type key cannot be
// opened, which leads to the "No device exist" entry.
void CTillProbeDlg::FillDeviceList(const std::string& type)
{
    try {
        Key typeKey;
        DWORD subKeys = 0;
        if (typeKey.open(T(kDeviceRoot) + type))
            RegQueryInfoKeyA(typeKey.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
        bool listed = false;
        if (subKeys > 0) {
            // The "Select" placeholder comes first and is selected until the user chooses.
            m_model.devices.push_back(T(kSelect));
            m_model.device = static_cast<int>(m_model.devices.size()) - 1;
            const std::string manufacturer = lower(T(kManufacturer));
            const std::string maker = lower(T(kMaker));
            for (DWORD index = 0; index < subKeys; ++index) {
                char name[256];
                DWORD nameSize = sizeof name;
                // An index that cannot be enumerated is skipped; the loop goes on with the next.
                if (RegEnumKeyExA(typeKey.get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS)
                    continue;
                const std::string device(name, nameSize);
                Key deviceKey;
                if (!deviceKey.open(T(kDeviceRoot) + type + "\\" + device))
                    continue;
                for (const RegValue& value : readValues(deviceKey.get(), kMaxListedValues)) {
                    // A device is listed when any of its first 100 REG_SZ values is named
                    // Manufacturer and holds the maker text, both compared in ASCII lowercase.
                    if (value.type == REG_SZ && lower(value.name) == manufacturer && lower(value.text) == maker) {
                        // Key names are Latin-1 and shown as UTF-8; the name is converted back
                        // when opening its key or the device.
                        m_model.devices.push_back(Utf8FromLatin1(device));
                        listed = true;
                        break;
                    }
                }
            }
        }
        if (!listed) {
            // With no matching device, the whole list, placeholder included, is replaced by one
            // disabled entry.
            m_model.devices = {T(kNoDeviceExist)};
            m_model.device = 0;
            m_model.devicesEnabled = false;
            SetVerify(Verify::Unavailable, false);
        }
    } catch (...) {
        // Records where it failed for the caller's log, then passes the exception on.
        m_lastException = "Initiate";
        throw;
    }
}

void CTillProbeDlg::ReadClaimTimeout()
{
    std::string typePart;
    // Lowercase comparison, so the stored type matches either spelling's case. With neither type
    // matched, typePart is empty.
    if (lower(m_deviceType) == lower(T(kImageScanner)))
        typePart = T(kImageScanner);
    else if (lower(m_deviceType) == lower(T(kScanner)))
        typePart = T(kScanner);
    std::vector<RegValue> values;
    Key key;
    if (key.open(T(kDeviceRoot) + typePart + "\\" + Latin1FromUtf8(m_deviceName)))
        values = readValues(key.get(), kMaxDeviceValues);
    else
        log("OnSelchangeComboDeviceName", "Registry values", "Failed");

    // The service object's ProgID and the maker's name are never the time-out.
    const auto skipped = [](const std::string& data) {
        return data == "VX.ScannerSO" || data == "VX.ImagerSO" || data == "Varnex";
    };
    bool found = false;
    // At most ten values are looked at. A value whose data is one of those texts is passed over,
    // and the one after it is checked in its place.
    for (std::size_t index = 0; index < 10 && index < values.size(); ++index) {
        if (skipped(values[index].text) && ++index >= values.size())
            break;
        if (values[index].name == T(kClaimTimeoutName)) {
            found = true;
            // A later COMMANDTIMEOUT entry overwrites an earlier one. Invalid text gives the
            // default "10000".
            m_claimTimeout = IsClaimTimeoutText(values[index].text) ? values[index].text : T(kDefaultClaimTimeout);
        }
    }
    if (!found)
        m_claimTimeout = T(kDefaultClaimTimeout);
}

void CTillProbeDlg::OnSelchangeComboDevice()
{
    log("OnSelchangeComboDevice", "Entered");
    try {
        // With no device open, the new selection is taken. Verify is disabled for the placeholder
        // and enabled for a real device. It is left as FillDeviceList set it for "No device
        // exist".
        if (m_openResult != 0) {
            m_deviceName = m_model.deviceText();
            m_model.errorText.clear();
            m_model.progressText.clear();
            ResetOutputBox();
            m_model.fullImageEnabled = false;
            if (m_deviceName == T(kSelect))
                SetVerify(Verify::Unavailable, false);
            else if (m_deviceName != T(kNoDeviceExist))
                SetVerify(Verify::Ready, true);
            ReadClaimTimeout();
        } else if (m_model.deviceText() != m_deviceName) {
            CloseDevice();
            m_host.ShowMessage(T(kWillBeClosed));
            OnSelchangeComboDevice();
        }
    } catch (...) {
        log("OnSelchangeComboDevice", "CloseDevice");
    }
}

void CTillProbeDlg::OnDropdownComboDevice()
{
    // The list is only rebuilt after an add-device message has marked it stale, and always for the
    // scanner type.
    if (!m_stale)
        return;
    try {
        m_model.devices.clear();
        m_model.device = -1;
        FillDeviceList(T(kScanner));
        m_stale = false;
        ReselectAfterRefill();
    } catch (...) {
        log("OnDropdownComboDevice", T(kApplicationException), m_lastException);
    }
}

// A refilled list keeps the chosen device selected; when it is gone, the
// choice is handled anew, so that Verify never stays armed for a device
// the list no longer shows.
void CTillProbeDlg::ReselectAfterRefill()
{
    // Trace: the list "Select, A, B" is refilled as "Select, B" while B was chosen, so B's new
    // index 1 is selected. If A was chosen, OnSelchangeComboDevice runs.
    for (std::size_t index = 0; index < m_model.devices.size(); ++index) {
        if (m_model.devices[index] == m_deviceName) {
            m_model.device = static_cast<int>(index);
            return;
        }
    }
    OnSelchangeComboDevice();
}

LRESULT CTillProbeDlg::OnAddDevice()
{
    m_stale = true;
    // With no real device chosen, the scanner type is handled again so a new device is listed at
    // once.
    if (m_deviceName == T(kSelect) || m_deviceName == T(kNoDeviceExist)) {
        m_model.deviceType = 1;
        OnSelchangeComboDevicetype();
    }
    return 0;
}

std::string CTillProbeDlg::ShowResultText(LONG code)
{
    // The ini text is shown as UTF-8, and returned still in Latin-1 for the caller's log line.
    const std::string text = iniText("ResultCode", code);
    ShowError(Utf8FromLatin1(text));
    return text;
}

void CTillProbeDlg::OnBtnVerify()
{
    log("OnBtnVerify", "Entered");
    const std::string serviceObjectException = T(kServiceObjectException);
    m_model.output = T(kOutputPrompt);
    ShowProgress(T(kOpening));
    // Verify is disabled while the open runs, so Enter cannot start a second one.
    m_model.verifyEnabled = false;
    // Open and the claim after it may hold the window up for seconds.
    m_host.ShowNow();

    try {
        m_openResult = m_scanner.Open(Latin1FromUtf8(m_deviceName));
    } catch (...) {
        // Any exception from Open leaves a nonzero result, so the device counts as closed.
        m_openResult = 104;
        log("OnBtnVerify", "OpenException", serviceObjectException);
        ShowError(serviceObjectException);
        m_model.verifyEnabled = true;
        m_model.focus = IDC_BTN_VERIFY;
        return;
    }
    if (m_openResult != 0) {
        m_model.verifyEnabled = true;
        log("OnBtnVerify", "Open", ShowResultText(m_openResult));
        m_model.focus = IDC_BTN_VERIFY;
        return;
    }
    // While open, the device list is locked and focus moves to the Advanced button.
    m_model.devicesEnabled = false;
    m_model.focus = IDC_BTN_ADVANCED;
    log("OnBtnVerify", "Open", T(kOpened));

    bool claimThrew = false;
    try {
        // The claim's time-out is the text ReadClaimTimeout chose, bounded to LONG's range.
        m_claimResult = m_scanner.ClaimDevice(static_cast<LONG>(boundedValue(m_claimTimeout, kMaxClaimTimeout)));
        log("OnBtnVerify", "Claim", std::to_string(m_claimResult));
    } catch (...) {
        claimThrew = true;
        log("OnBtnVerify", "ClaimException", T(kApplicationException));
    }

    if (!claimThrew && m_claimResult == 0) {
        ShowProgress(T(kOpened));
        log("OnBtnVerify", "Claim", T(kAlreadyClaimed));
        // Claimed: Verify shows Running and stays disabled until the countdown ends or the device
        // is closed.
        SetVerify(Verify::Running, false);
        SetCountdown(m_countdownStart);
        // A failed property write has already closed the device, so no timer is started.
        if (!EnableForReading())
            return;
        log("OnTimmer", "EnteredTimmer", "Timeer");
        m_host.SetTimer(kCountdownTimer, 1000);
        return;
    }

    // A refused or failed claim: the device is closed at once.
    m_model.verifyEnabled = true;
    m_model.devicesEnabled = true;
    bool closeThrew = false;
    try {
        m_closeResult = m_scanner.Close();
    } catch (...) {
        closeThrew = true;
        log("OnBtnVerify", "Closed", serviceObjectException);
    }
    if (closeThrew)
        ShowError(serviceObjectException);
    else if (claimThrew)
        ShowError(T(kApplicationException));
    else
        log("OnBtnVerify", "Claim", ShowResultText(m_claimResult));
    SetVerify(Verify::Ready, true);
    // Marks the device closed, whatever Close returned.
    m_openResult = 104;
}

bool CTillProbeDlg::EnableForReading()
{
    using Setter = void (ScannerControl::*)(BOOL);
    std::string failure;
    try {
        // Property writes return nothing, so ResultCode is read after each. The first nonzero code
        // stops the sequence.
        for (Setter setter : {&ScannerControl::SetDeviceEnabled, &ScannerControl::SetDataEventEnabled,
                              &ScannerControl::SetDecodeData}) {
            (m_scanner.*setter)(TRUE);
            const LONG result = m_scanner.GetResultCode();
            if (result != 0) {
                failure = Utf8FromLatin1(iniText("ResultCode", result));
                break;
            }
        }
    } catch (...) {
        failure = T(kServiceObjectException);
    }
    if (failure.empty())
        return true;
    log("OnBtnVerify", "Properties", failure);
    // CloseDevice shows its "closed" progress; ShowError after it replaces that with the failure
    // text.
    CloseDevice();
    ShowError(failure);
    m_model.focus = IDC_BTN_VERIFY;
    return false;
}

void CTillProbeDlg::OnTimmer(UINT id)
{
    if (id != kCountdownTimer)
        return;
    const int countdown = Countdown();
    // Trace: a start of 10 shows 10 down to 1 on successive ticks. The tick after showing 1 finds
    // 0 and closes, about 11 seconds after the claim.
    const std::string text = T(kReadWithin) + std::to_string(countdown) + T(kSeconds);
    if (countdown < 1) {
        // RunErrorEvent runs a modal dialog, so a tick can arrive while an event handler is still
        // on the stack. The close is then left to LeaveEvent.
        if (m_eventDepth > 0) {
            // Closing now would close the control inside its own event.
            m_host.KillTimer(kCountdownTimer);
            m_closeWhenEventsReturn = true;
            return;
        }
        EndCountdown();
        return;
    }
    ShowProgress(text);
    SetCountdown(countdown - 1);
}

void CTillProbeDlg::EndCountdown()
{
    try {
        CloseDevice();
    } catch (...) {
        log("OnTimmer", "CloseDevice");
    }
    // Verify is enabled again even when closing failed.
    m_model.verifyEnabled = true;
}

void CTillProbeDlg::LeaveEvent()
{
    // Only the outermost event's exit performs a close deferred by the timer.
    if (--m_eventDepth == 0 && m_closeWhenEventsReturn) {
        m_closeWhenEventsReturn = false;
        EndCountdown();
    }
}

void CTillProbeDlg::OnDataEventScanner()
{
    ++m_eventDepth;
    try {
        m_lastData = m_scanner.GetScanDataLabel();
        m_lastData = NameControlCharacters(m_lastData);
        // The control clears DataEventEnabled when it delivers a data event; setting it again lets
        // the next scan through.
        m_scanner.SetDataEventEnabled(TRUE);
        // Each scan restarts the countdown, so reading can continue as long as scans keep coming.
        SetCountdown(m_countdownStart);
        m_model.output = Utf8FromLatin1(m_lastData);
    } catch (...) {
        log("OnDataEventScanner", "GetScanDataLabel", m_lastData);
    }
    LeaveEvent();
}

void CTillProbeDlg::OnErrorEventScanner(LONG resultCode, LONG resultCodeExtended, LONG errorLocus,
                                        LONG* errorResponse)
{
    ++m_eventDepth;
    try {
        const int response = m_host.RunErrorEvent(errorLocus);
        // The user's response is handed back to the control through the out-parameter when one is
        // given.
        if (errorResponse != nullptr)
            *errorResponse = response;
        // Codes and locus are logged as their texts from the ini sections, or as the bare number
        // when no text exists.
        log("OnErrorEventScanner", "ResultCode", iniText("ResultCode", resultCode));
        log("OnErrorEventScanner", "ResultCodeExtended", iniText("ResultCode", resultCodeExtended));
        log("OnErrorEventScanner", "ErrorLocus", iniText("ErrorEvent", errorLocus));
        log("OnErrorEventScanner", "ErrorResponse", iniText("ErrorEvent", response));
    } catch (...) {
        log("OnErrorEventScanner", T(kApplicationException), "ErrorEvent");
    }
    LeaveEvent();
}

void CTillProbeDlg::OnStatusUpdateEventScanner(LONG data)
{
    ++m_eventDepth;
    log("OnStatusUpdateEventScanner", "Scanner Status", iniText("StatusUpdateEvent", data));
    LeaveEvent();
}

void CTillProbeDlg::CloseDevice()
{
    log("closeDevice", "Entered");
    // The timer and any deferred close are cancelled even when no device is open.
    m_host.KillTimer(kCountdownTimer);
    m_closeWhenEventsReturn = false;
    if (m_openResult != 0)
        return;
    // Each step is tried even when one before it failed: a device left
    // claimed or open would refuse the next Verify.
    bool threw = false;
    const auto attempt = [&](auto step) {
        try {
            step();
        } catch (...) {
            threw = true;
        }
    };
    // Steps run in the reverse order from enabling: data events off first, then release, then
    // close.
    attempt([&] { m_scanner.SetDataEventEnabled(FALSE); });
    attempt([&] { m_scanner.SetDeviceEnabled(FALSE); });
    attempt([&] { m_scanner.SetDecodeData(FALSE); });
    attempt([&] { m_releaseResult = m_scanner.ReleaseDevice(); });
    attempt([&] { m_closeResult = m_scanner.Close(); });
    SetVerify(Verify::Ready, true);
    m_model.devicesEnabled = true;
    // The device counts as closed afterwards, even if some step threw.
    m_openResult = 104;
    if (threw) {
        m_lastException = T(kServiceObjectException);
        log("closeDevice", "Close", m_lastException);
        ShowError(m_lastException);
        return;
    }
    log("OnBtnVerify", "Close", T(kClosed));
    ShowProgress(T(kClosed));
}

void CTillProbeDlg::OnBtnAdvanced()
{
    log("OnBtnAdvanced", "Entered");
    try {
        // An open device is closed before the view ends.
        if (m_openResult == 0) {
            CloseDevice();
            m_host.ShowMessage(T(kWillBeClosed));
            OnSelchangeComboDevice();
        }
        // Ends the modal run first, then asks the host to show the Advanced View.
        m_host.EndDialog(0);
        log("OnBtnAdvanced", "Closed");
        m_host.SwitchToAdvancedView();
    } catch (...) {
        log("OnBtnAdvanced", T(kApplicationException), m_lastException);
    }
}

// TillSetup is found through the first line of configPath.txt, a folder
// ending in a separator; failing that, in the working directory. Only a
// configPath.txt and a TillSetup that nobody else could have changed are
// followed.
void CTillProbeDlg::OnBtnConfig()
{
    log("OnBtnConfig", "Entered");
    try {
        const ProgramToStart found = FindProgramToStart("configPath.txt", T(kSetupProgram));
        // A configPath.txt that could not be read is only logged; the search result is still used.
        if (!found.config.read) {
            m_lastException = "Open";
            log("OnBtnConfig", T(kApplicationException), m_lastException);
        }
        log("OnBtnConfig", "Path", found.path);
        for (const std::string& refusal : Refusals(found))
            log("OnBtnConfig", "Refused", refusal);
        // When nothing can be started, the message lists the refusals under the not-started text.
        if (!found.start.empty())
            m_host.LaunchProgram(found);
        else
            m_host.ShowMessage(NothingStartedMessage(found, T(kNoSetup), T(kSetupNotStarted)));
    } catch (...) {
        log("OnBtnConfig", T(kApplicationException), m_lastException);
    }
}

void CTillProbeDlg::OnBtnHelp()
{
    log("OnBtnHelp", "Help", T(kHelpFile));
    try {
        const std::string path = currentFolder() + "/" + T(kHelpFile);
        std::error_code ec;
        // The help file must be in the working directory. An open window with the help title is
        // raised instead of a second one being opened.
        if (std::filesystem::is_regular_file(path, ec)) {
            if (!m_host.RaiseWindow(T(kHelpTitle)))
                m_host.OpenHelp(path);
        } else {
            m_host.ShowMessage(T(kNoHelp));
        }
    } catch (...) {
        log("OnBtnHelp", T(kApplicationException), "Help File not found");
    }
}

void CTillProbeDlg::OnAbout()
{
    try {
        // An open device is closed before the About box is shown.
        CloseDevice();
        m_host.ShowAbout();
    } catch (...) {
        log("OnAbout", T(kApplicationException), m_lastException);
    }
}

void CTillProbeDlg::OnFileExit()
{
    try {
        CloseDevice();
        m_host.EndDialog(0);
        log("OnFileExit", "Closed");
        // The help window is closed as well, so it does not outlive the view.
        m_host.CloseWindowTitled(T(kHelpTitle));
    } catch (...) {
        log("OnFileExit", T(kApplicationException), m_lastException);
    }
}

void CTillProbeDlg::OnViewFullImage()
{
    try {
        m_host.ShowFullImage();
    } catch (...) {
        log("OnViewFullImage", T(kApplicationException), m_lastException);
    }
}
