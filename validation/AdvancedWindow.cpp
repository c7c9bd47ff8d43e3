/*
 * Shows the Advanced View as a fixed-size Qt dialog whose widgets sit at set pixel places and are
 * looked up by control id. It hosts two scanner controls through ControlSite and serves as the
 * AdvancedHost that CAdvancedValidation calls for message boxes, file choosers, timers, waits and
 * ending the view. Most user and device events go through act(). act() copies edit texts and list
 * selections into the controller's model, runs the handler, then writes the whole model back onto
 * the widgets. m_syncing stops widget signals raised during that write-back from re-entering the
 * controller. Most modal host methods sync first, so the window behind the dialog is current.
 */
#include "AdvancedWindow.h"

#include "AdvancedStrings.h"
#include "CDirectIO.h"
#include "CDispImage.h"
#include "CErrorEvent.h"
#include "ClrButton.h"
#include "ControlIndex.h"
#include "MsgBox.h"
#include "PictureBox.h"
#include "ProbeStrings.h"
#include "QtMessagePump.h"
#include "TTComboBox.h"
#include "TillProbeDlg.h"
#include "TillProbeWindow.h"
#include "WindowLook.h"


#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cmath>

using namespace adv;

namespace {

// Each face colour exists twice: as an Rgb for CClrButton::SetColor and as a QColor for palettes.
constexpr Rgb kFace{224, 223, 228};
constexpr Rgb kBlack{0, 0, 0};
const QColor kFaceColour(224, 223, 228);
const QColor kTitleColour(14, 71, 136);

// The fixed dialog size includes the 24-pixel menu bar, so the body below it is 970 by 683.
constexpr int kWidth = 970;
constexpr int kHeight = 707;

// Decodes as UTF-8, unlike latin1(). It is used for probe texts and file paths.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Shown texts come as ISO-8859-1 bytes.
QString latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters outside ISO-8859-1 cannot survive this conversion back into the model.
std::string toLatin1(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Text and Base are set as well as WindowText and Window, so the same call serves labels and text
// edits. Auto-fill is needed for a plain widget to paint its Window colour at all.
void colour(QWidget* widget, const QColor& text, const QColor& background)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The device-name list, which says when it is about to open.
class DeviceNameList : public CTTComboBox {
public:
    using CTTComboBox::CTTComboBox;
    // Runs before the popup opens. Through act() the controller can refill the names, and the new
    // entries reach the widget before CTTComboBox::showPopup shows them.
    std::function<void()> onDropDown;
    void showPopup() override
    {
        if (onDropDown)
            onDropDown();
        CTTComboBox::showPopup();
    }
};

// Statics with the title colour, and the others on the face.
constexpr int kTitleStatics[] = {IDC_GROUP_DEVICEOPTIONS, IDC_GROUP_PROPERTIES, IDC_STATIC_DEVICEINFOTITLE,
                                 IDC_STATIC_SPECIFICTITLE, IDC_STATIC_DEVICETYPE, IDC_STATIC_DEVICENAME};
// These get black text on the face colour.
constexpr int kFaceStatics[] = {IDC_STATIC_CLAIM, IDC_STATIC_MS, IDC_STATIC_DATACOUNT, IDC_STATIC_STATUS,
                                IDC_STATIC_DEVICEINFO, IDC_STATIC_PREVIEWCAPTION};

// Where each control sits (the template's layout, in pixels).
struct Place {
    int id;
    // A height of 0 (used only in kBoxes) means build() computes the height.
    int x, y, w, h;
};

// Some entries share a place, such as OutputID and PowerState, Apply and StatApply, and ScanData
// and CapAim. Visibility comes from each control's shown flag in the model.
constexpr Place kButtons[] = {
    {IDC_BTN_OPEN, 10, 68, 128, 26},
    {IDC_BTN_CLAIM, 142, 68, 128, 26},
    {IDC_BTN_RELEASE, 10, 98, 128, 26},
    {IDC_BTN_CLOSE, 142, 98, 128, 26},
    {IDC_BTN_SETDEVICEENABLE, 112, 236, 158, 24},
    {IDC_BTN_SETDATAEVENT, 112, 264, 158, 24},
    {IDC_BTN_SETAUTODISABLE, 112, 292, 158, 24},
    {IDC_BTN_SETFREEZEEVENTS, 112, 320, 158, 24},
    {IDC_BTN_SETBINARYCONVERSION, 112, 348, 158, 24},
    {IDC_BTN_SETPOWERNOTIFY, 112, 376, 158, 24},
    {IDC_BTN_CHECKHEALTH, 112, 404, 158, 24},
    {IDC_BTN_SETDECODEDATA, 112, 432, 158, 24},
    {IDC_BTN_SETIMAGEMODE, 112, 460, 158, 24},
    {IDC_BTN_SETIMAGEQUALITY, 112, 488, 158, 24},
    {IDC_BTN_SETVIDEOCOUNT, 112, 516, 158, 24},
    {IDC_BTN_SETVIDEORATE, 112, 544, 158, 24},
    {IDC_BTN_SETAIMMODE, 112, 572, 158, 24},
    {IDC_BTN_SETILLUMINATEMODE, 112, 600, 158, 24},
    {IDC_BTN_CLEARINPUT, 10, 634, 128, 26},
    {IDC_BTN_CLEARINPUTPROP, 142, 634, 128, 26},
    {IDC_BTN_CLEAROUTPUT, 10, 664, 128, 26},
    {IDC_BTN_CHECKHEALTHTEXT, 286, 32, 130, 26},
    {IDC_BTN_RESULTCODE, 420, 32, 130, 26},
    {IDC_BTN_CAPCOMPAREFW, 554, 32, 130, 26},
    {IDC_BTN_CLAIMED, 688, 32, 130, 26},
    {IDC_BTN_OPENRESULT, 822, 32, 130, 26},
    {IDC_BTN_OUTPUTID, 286, 62, 130, 26},
    {IDC_BTN_POWERSTATE, 286, 62, 130, 26},
    {IDC_BTN_STATE, 420, 62, 130, 26},
    {IDC_BTN_RESULTCODEEXTENDED, 554, 62, 130, 26},
    {IDC_BTN_CODESCRIPTION, 688, 62, 130, 26},
    {IDC_BTN_COVERSION, 822, 62, 130, 26},
    {IDC_BTN_SODESCRIPTION, 286, 92, 130, 26},
    {IDC_BTN_CAPUPDATEFW, 420, 92, 130, 26},
    {IDC_BTN_CAPPOWERREPORTING, 554, 92, 130, 26},
    {IDC_BTN_CAPSTATISTICSREPORTING, 688, 92, 130, 26},
    {IDC_BTN_CAPUPDATESTATISTICS, 822, 92, 130, 26},
    {IDC_BTN_DEVICEDESCRIPTION, 286, 122, 130, 26},
    {IDC_BTN_DATACOUNT, 420, 122, 130, 26},
    {IDC_BTN_SOVERSION, 554, 122, 130, 26},
    {IDC_BTN_DEVICENAME, 688, 122, 130, 26},
    {IDC_BTN_BROWSE, 754, 156, 30, 24},
    {IDC_BTN_APPLY, 788, 156, 80, 24},
    {IDC_BTN_STATAPPLY, 788, 156, 80, 24},
    {IDC_BTN_SCANDATA, 286, 212, 110, 24},
    {IDC_BTN_SCANDATALABEL, 286, 262, 110, 24},
    {IDC_BTN_SCANDATATYPE, 286, 312, 110, 24},
    {IDC_BTN_CAPAIM, 286, 212, 130, 24},
    {IDC_BTN_CAPDECODEDATA, 420, 212, 130, 24},
    {IDC_BTN_CAPHOSTTRIGGERED, 554, 212, 130, 24},
    {IDC_BTN_CAPILLUMINATE, 688, 212, 130, 24},
    {IDC_BTN_CAPIMAGEDATA, 822, 212, 130, 24},
    {IDC_BTN_CAPIMAGEQUALITY, 286, 240, 130, 24},
    {IDC_BTN_CAPVIDEODATA, 420, 240, 130, 24},
    {IDC_BTN_BITSPERPIXEL, 554, 240, 130, 24},
    {IDC_BTN_FRAMEDATA, 688, 240, 130, 24},
    {IDC_BTN_FRAMETYPE, 822, 240, 130, 24},
    {IDC_BTN_IMAGEHEIGHT, 286, 268, 130, 24},
    {IDC_BTN_IMAGELENGTH, 420, 268, 130, 24},
    {IDC_BTN_IMAGETYPE, 554, 268, 130, 24},
    {IDC_BTN_IMAGEWIDTH, 688, 268, 130, 24},
    {IDC_BTN_STARTSESSION, 286, 300, 130, 24},
    {IDC_BTN_STOPSESSION, 420, 300, 130, 24},
    {IDC_BTN_GETALLPROPS, 286, 440, 170, 26},
    {IDC_BTN_SAVELOG, 460, 440, 130, 26},
    {IDC_BTN_CLEARLOG, 594, 440, 140, 26},
    {IDC_BTN_VIEWIMAGE, 806, 626, 150, 24},
    // Hidden, never shown: reached by the menu and the keys.
    {IDC_BTN_GETDEVICEENABLE, 0, 0, 40, 20},
    {IDC_BTN_GETDATAENABLE, 0, 0, 40, 20},
    {IDC_BTN_GETAUTODISABLE, 0, 0, 40, 20},
    {IDC_BTN_GETFREEZEEVENT, 0, 0, 40, 20},
    {IDC_BTN_GETBINARYCONVERSION, 0, 0, 40, 20},
    {IDC_BTN_GETPOWERNOTIFY, 0, 0, 40, 20},
    {IDC_BTN_GETDECODEDATA, 0, 0, 40, 20},
    {IDC_BTN_HIDDENSET, 0, 0, 40, 20},
    {IDC_BTN_HELP, 0, 0, 40, 20},
    {IDC_BTN_BASICVIEW, 0, 0, 40, 20},
    {IDC_BTN_CONFIGUTIL, 0, 0, 40, 20},
    {IDC_BTN_EXIT_KEY, 0, 0, 40, 20},
    {IDC_BTN_ABOUT_KEY, 0, 0, 40, 20},
};

// The common property getters: five columns of four rows between x 286 and
// 952 (OutputID, never shown, shares PowerState's place). Each column is as
// wide as its longest caption needs, with room to spare on both sides; the
// space left is shared out equally.
constexpr int kGetterGrid[4][5] = {
    {IDC_BTN_CHECKHEALTHTEXT, IDC_BTN_RESULTCODE, IDC_BTN_CAPCOMPAREFW, IDC_BTN_CLAIMED, IDC_BTN_OPENRESULT},
    {IDC_BTN_POWERSTATE, IDC_BTN_STATE, IDC_BTN_RESULTCODEEXTENDED, IDC_BTN_CODESCRIPTION, IDC_BTN_COVERSION},
    {IDC_BTN_SODESCRIPTION, IDC_BTN_CAPUPDATEFW, IDC_BTN_CAPPOWERREPORTING, IDC_BTN_CAPSTATISTICSREPORTING,
     IDC_BTN_CAPUPDATESTATISTICS},
    {IDC_BTN_DEVICEDESCRIPTION, IDC_BTN_DATACOUNT, IDC_BTN_SOVERSION, IDC_BTN_DEVICENAME, 0},
};
// The grid spans 952 - 286 = 666 pixels, with a 4-pixel gap between columns.
constexpr int kGetterGridLeft = 286;
constexpr int kGetterGridRight = 952;
constexpr int kGetterGridGap = 4;

// SyncFromWidgets reads every list here back into the model, so a list left out would never report
// its selection.
constexpr Place kLists[] = {
    {IDC_COMBO_DEVICETYPE, 112, 8, 158, 24},
    {IDC_COMBO_DEVICENAME, 112, 36, 158, 24},
    {IDC_COMBO_DEVICEENABLE, 10, 236, 98, 24},
    {IDC_COMBO_DATAEVENTENABLE, 10, 264, 98, 24},
    {IDC_COMBO_AUTODISABLE, 10, 292, 98, 24},
    {IDC_COMBO_FREEZEEVENTS, 10, 320, 98, 24},
    {IDC_COMBO_BINARYCONVERSION, 10, 348, 98, 24},
    {IDC_COMBO_POWERNOTIFY, 10, 376, 98, 24},
    {IDC_COMBO_CHECKHEALTH, 10, 404, 98, 24},
    {IDC_COMBO_DECODEDATA, 10, 432, 98, 24},
    {IDC_COMBO_IMAGEMODE, 10, 460, 98, 24},
    {IDC_COMBO_IMAGEQUALITY, 10, 488, 98, 24},
    {IDC_COMBO_VIDEOCOUNT, 10, 516, 98, 24},
    {IDC_COMBO_VIDEORATE, 10, 544, 98, 24},
    {IDC_COMBO_AIMMODE, 10, 572, 98, 24},
    {IDC_COMBO_ILLUMINATEMODE, 10, 600, 98, 24},
    {IDC_COMBO_METHOD, 286, 156, 160, 24},
};

// MethodPlaceholder and FirmwarePath share a place. Every edit here is read back by
// SyncFromWidgets.
constexpr Place kEdits[] = {
    {IDC_EDIT_CLAIMTIMEOUT, 52, 128, 150, 24},
    {IDC_EDIT_METHODPLACEHOLDER, 450, 156, 300, 24},
    {IDC_EDIT_FIRMWAREPATH, 450, 156, 300, 24},
    {IDC_EDIT_STATISTICS, 450, 156, 334, 24},
};

// ScanData and ScanDataLabel are as high as three lines of their font
// (set when the window is built); a longer label scrolls.
constexpr Place kBoxes[] = {
    {IDC_EDIT_SCANDATA, 400, 212, 552, 0},
    {IDC_EDIT_SCANDATALABEL, 400, 262, 552, 0},
    {IDC_EDIT_SCANDATATYPE, 400, 312, 552, 24},
};
// Three lines are drawn by a two-newline document in build().
constexpr int kScanDataLines = 3;

// The group titles are plain QLabels too, given the title colour through kTitleStatics.
constexpr Place kStatics[] = {
    {IDC_GROUP_DEVICEOPTIONS, 10, 0, 260, 8},
    {IDC_STATIC_DEVICETYPE, 10, 10, 98, 20},
    {IDC_STATIC_DEVICENAME, 10, 38, 98, 20},
    {IDC_STATIC_CLAIM, 10, 130, 40, 20},
    {IDC_STATIC_MS, 206, 130, 40, 20},
    {IDC_STATIC_DEVICEINFOTITLE, 10, 160, 260, 20},
    {IDC_STATIC_DEVICEINFO, 10, 182, 260, 48},
    {IDC_GROUP_PROPERTIES, 286, 8, 400, 20},
    {IDC_STATIC_SPECIFICTITLE, 286, 188, 400, 20},
    {IDC_STATIC_PREVIEWCAPTION, 806, 450, 150, 20},
    {IDC_STATIC_DATACOUNT, 286, 630, 250, 20},
    // Two lines: the longest status texts do not fit one.
    {IDC_STATIC_STATUS, 540, 630, 260, 44},
};

// A Qt key as the Windows virtual-key code the controller's filter knows.
int virtualKey(const QKeyEvent* event)
{
    // Letters map by key alone, whatever the case, because Shift is passed to the controller on
    // its own. For example, keypad 5 gives 0x60 + 5 = 0x65, while the top-row 5 gives 0x35.
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (keypad ? 0x60 : 0x30) + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 0x41 + (key - Qt::Key_A);
    switch (key) {
    // The keypad minus and the main-keyboard minus get different codes, as digits do.
    case Qt::Key_Minus: return keypad ? 0x6D : 0xBD;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Delete: return 0x2E;
    default: return 0xFF;  // no key the filter lets through
    }
}

// "Name (*.a;*.b) | *.a;*.b|..." (ISO-8859-1, as every shown text) as
// Qt's filter list.
QString qtFilter(const std::string& filter)
{
    // Only the even-indexed parts (the names) are kept, and an odd part left at the end is dropped
    // by the at + 1 test. For example, "Text (*.txt)|*.txt|Images (*.bmp;*.jpg)|*.bmp;*.jpg"
    // becomes "Text (*.txt);;Images (*.bmp *.jpg)". The semicolons become blanks, which is how Qt
    // separates patterns.
    QStringList names;
    const QStringList parts = latin1(filter).split('|');
    for (int at = 0; at + 1 < parts.size(); at += 2)
        names << parts[at].trimmed().replace(';', ' ');
    return names.join(";;");
}

}  // namespace

AdvancedWindow::AdvancedWindow(IDispatch* scanner, IDispatch* imageScanner, QWidget* parent) : QDialog(parent)
{
    setObjectName("CAdvancedValidation");
    // The sites are attached first, because the wrappers below attach to the dispatch each site
    // gives.
    m_scannerSite.Attach(scanner);
    m_imageSite.Attach(imageScanner);
    m_scanner.Attach(m_scannerSite.Dispatch());
    m_imageScanner.Attach(m_imageSite.Dispatch());
    // The controller keeps references to this host and to both wrappers. m_scanner and
    // m_imageScanner are declared before m_controller, so they are destroyed after it.
    m_controller = std::make_unique<CAdvancedValidation>(*this, m_scanner, m_imageScanner);

    // Device events run through act(), so model changes the controller makes for them show at
    // once.
    m_scannerSite.onDataEvent = [this](LONG status) { act([&] { m_controller->OnDataEventScanner(status); }); };
    m_scannerSite.onErrorEvent = [this](LONG rc, LONG rce, LONG locus, LONG* response) {
        act([&] { m_controller->OnErrorEventScanner(rc, rce, locus, response); });
    };
    m_scannerSite.onStatusUpdateEvent = [this](LONG data) {
        act([&] { m_controller->OnStatusUpdateEventScanner(data); });
    };
    // DirectIO runs without act(). The controller answers through the pData and pString
    // out-parameters, and no sync follows.
    m_scannerSite.onDirectIOEvent = [this](LONG number, LONG* pData, BSTR* pString) {
        m_controller->OnDirectIOEventScanner(number, pData, pString);
    };
    m_imageSite.onDataEvent = [this](LONG status) { act([&] { m_controller->OnDataEventImagescanner(status); }); };
    m_imageSite.onErrorEvent = [this](LONG rc, LONG rce, LONG locus, LONG* response) {
        act([&] { m_controller->OnErrorEventImagescanner(rc, rce, locus, response); });
    };
    m_imageSite.onStatusUpdateEvent = [this](LONG data) {
        act([&] { m_controller->OnStatusUpdateEventImagescanner(data); });
    };
    // DirectIO events from the image scanner are swallowed.
    m_imageSite.onDirectIOEvent = [](LONG, LONG*, BSTR*) {};

    // Parented to the dialog, so Qt deletes it with the window. SetTimer and KillTimer start and
    // stop it.
    m_timer = new QTimer(this);
    m_timer->setObjectName("DataCountTimer");
    connect(m_timer, &QTimer::timeout, this, [this] { act([this] { m_controller->OnTimer(kDataCountTimer); }); });

    // Widgets must exist before OnInitDialog, because act() reads them and writes the model back
    // onto them.
    build();
    // Only the add-device message reaches the controller; every message returns 0.
    m_messages = std::make_unique<MessageWindow>([this](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == CTillProbeDlg::AddDeviceMessage())
            act([this] { m_controller->OnAddDevice(); });
        return 0;
    });
    // At this point the edits are empty and the lists have index -1, and SyncFromWidgets copies
    // that into the model before OnInitDialog runs.
    act([this] { m_controller->OnInitDialog(); });
    // Must follow OnInitDialog, because WidthForCaption measures the captions that the sync inside
    // act() has just set.
    layOutGetterGrid();
    // The menu depends on frenchMenu and removedMenuItems, which are known only after init. The
    // sync that follows then sets the re-enable item's check, which did not exist during act()'s
    // sync.
    buildMenu();
    SyncToWidgets();
}

void AdvancedWindow::layOutGetterGrid()
{
    // Each column takes the widest caption in it plus an equal share of what is left. For example,
    // widths 120, 110, 150, 130 and 100 plus 4 gaps of 4 use 626 pixels, so spare = (666 - 626) /
    // 5 = 8. The columns then start at 286, 418, 540, 702 and 844, and the last ends at 952.
    constexpr int kColumns = 5;
    int widths[kColumns] = {};
    for (const auto& row : kGetterGrid) {
        for (int column = 0; column < kColumns; ++column) {
            // The grid's one zero cell (row 4, column 5) is empty.
            if (row[column] == 0)
                continue;
            const auto* button = static_cast<const CClrButton*>(Control(row[column]));
            widths[column] = std::max(widths[column], button->WidthForCaption());
        }
    }
    int used = (kColumns - 1) * kGetterGridGap;
    for (const int width : widths)
        used += width;
    // If the captions need more than 666 pixels, spare is negative and every column narrows by it.
    // Integer division drops any remainder at the right edge.
    const int spare = (kGetterGridRight - kGetterGridLeft - used) / kColumns;
    int x = kGetterGridLeft;
    for (int column = 0; column < kColumns; ++column) {
        const int width = widths[column] + spare;
        for (const auto& row : kGetterGrid) {
            if (row[column] == 0)
                continue;
            QWidget* button = Control(row[column]);
            // Only x and width change; y and height stay as kButtons set them.
            button->setGeometry(x, button->y(), width, button->height());
        }
        x += width + kGetterGridGap;
    }
    // OutputID is outside the grid and simply takes PowerState's new place.
    Control(IDC_BTN_OUTPUTID)->setGeometry(Control(IDC_BTN_POWERSTATE)->geometry());
}

AdvancedWindow::~AdvancedWindow()
{
    // The message window goes first, so no add-device message arrives during teardown.
    m_messages.reset();
    // The sites are declared before m_controller and so outlive it; a callback left set could
    // reach a controller already destroyed.
    for (ControlSite* site : {&m_scannerSite, &m_imageSite}) {
        site->onDataEvent = nullptr;
        site->onErrorEvent = nullptr;
        site->onStatusUpdateEvent = nullptr;
        site->onDirectIOEvent = nullptr;
    }
    // m_help has no parent, so Qt does not close it with the dialog. The QPointer is null if the
    // help window was already deleted.
    if (m_help)
        m_help->close();
}

QWidget* AdvancedWindow::Control(int id) const
{
    return dialog::itemById(m_widgets, id);
}

QAction* AdvancedWindow::MenuAction(int command) const
{
    return dialog::itemById(m_actions, command);
}

// eventFilter treats 0 as a widget that is not one of the controls.
int AdvancedWindow::idOf(const QWidget* widget) const
{
    return dialog::idOfControl(m_widgets, widget);
}

void AdvancedWindow::build()
{
    setWindowTitle(qs(probe::T(probe::kAdvancedCaption)));
    setWindowIcon(TillProbeIcon());
    // These flags give a minimise button but no maximise or context-help button.
    CentreWhenFirstShown(this);
    setWindowFlags((windowFlags() | Qt::WindowMinimizeButtonHint) & ~Qt::WindowMaximizeButtonHint &
                   ~Qt::WindowContextHelpButtonHint);
    colour(this, Qt::black, kFaceColour);
    m_menuBar = new QMenuBar(this);
    m_menuBar->setGeometry(0, 0, kWidth, 24);
    auto* body = new QWidget(this);
    body->setObjectName("Body");
    body->setGeometry(0, 24, kWidth, kHeight - 24);
    // A little smaller than the default, so that the longest property names
    // fit their buttons.
    QFont font = body->font();
    // Every control inherits this font from the body.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    body->setFont(font);
    setFixedSize(kWidth, kHeight);

    // Each control gets a name built from its id and this dialog as event filter, so key presses
    // reach PreTranslateKey. The m_widgets entry makes SyncToWidgets cover it.
    const auto add = [this](int id, QWidget* widget, const Place& place) {
        widget->setObjectName(QString("IDC_%1").arg(id));
        widget->setGeometry(place.x, place.y, place.w, place.h);
        widget->installEventFilter(this);
        m_widgets[id] = widget;
    };
    for (const Place& place : kButtons) {
        auto* button = new CClrButton(body);
        button->SetColor(kBlack, kFace);
        add(place.id, button, place);
        connect(button, &QPushButton::clicked, this, [this, id = place.id] {
            // Signals that arrive while SyncToWidgets is updating widgets are ignored, so they
            // cannot re-enter the controller mid-sync.
            if (!m_syncing)
                act([this, id] { m_controller->OnCommand(id); });
        });
    }
    for (const Place& place : kLists) {
        CTTComboBox* list = nullptr;
        // Only the device-name list reports that it is opening.
        if (place.id == IDC_COMBO_DEVICENAME) {
            auto* names = new DeviceNameList(body);
            names->onDropDown = [this] { act([this] { m_controller->OnDropdownComboDeviceName(); }); };
            list = names;
        } else {
            list = new CTTComboBox(body);
        }
        if (place.id == IDC_COMBO_DEVICETYPE || place.id == IDC_COMBO_DEVICENAME) {
            QPalette palette = list->palette();
            palette.setColor(QPalette::Base, Qt::white);
            palette.setColor(QPalette::Text, Qt::black);
            list->setPalette(palette);
        }
        add(place.id, list, place);
        // activated fires only on a user's choice, not on setCurrentIndex during a sync.
        connect(list, &QComboBox::activated, this, [this, id = place.id](int) {
            if (!m_syncing)
                act([this, id] { m_controller->OnSelchange(id); });
        });
    }
    for (const Place& place : kEdits) {
        auto* edit = new QLineEdit(body);
        add(place.id, edit, place);
    }
    // The claim timeout takes at most 10 characters.
    static_cast<QLineEdit*>(Control(IDC_EDIT_CLAIMTIMEOUT))->setMaxLength(10);
    for (const Place& place : kBoxes) {
        auto* box = new QTextEdit(body);
        box->setReadOnly(true);
        add(place.id, box, place);
        // The document is measured with the box's own font and margin, so the box shows exactly
        // three whole lines, plus its frame on both sides.
        if (place.h == 0) {
            // Whole lines only: the height of a document of three lines.
            QTextDocument lines;
            lines.setDefaultFont(box->font());
            lines.setDocumentMargin(box->document()->documentMargin());
            lines.setPlainText(QString("\n").repeated(kScanDataLines - 1));
            const int height = static_cast<int>(std::ceil(lines.size().height())) + 2 * box->frameWidth();
            box->setGeometry(place.x, place.y, place.w, height);
        }
    }
    for (const Place& place : kStatics) {
        auto* label = new QLabel(body);
        // Only the device information and the status wrap their text.
        label->setWordWrap(place.id == IDC_STATIC_DEVICEINFO || place.id == IDC_STATIC_STATUS);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        add(place.id, label, place);
    }
    for (const int id : kTitleStatics)
        colour(Control(id), kTitleColour, kFaceColour);
    for (const int id : kFaceStatics)
        colour(Control(id), Qt::black, kFaceColour);
    auto* output = new QTextEdit(body);
    output->setReadOnly(true);
    colour(output, Qt::black, Qt::white);
    // The statistics XML is indented by tabs: four blanks each, not Qt's
    // 80 pixels.
    output->setTabStopDistance(4 * output->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // This place is only a start; SyncToWidgets moves the output to the model's outputX, outputY,
    // outputWidth and outputHeight.
    add(IDC_OUTPUT, output, {IDC_OUTPUT, 286, 471, 661, 151});
    auto* preview = new CPictureBox(body);
    preview->SetMode(2);  // the whole image, fitted to the preview
    add(IDC_PREVIEW, preview, {IDC_PREVIEW, 806, 471, 150, 151});
    colour(preview, Qt::black, kFaceColour);
    // The title of the device information is bold.
    QFont bold = Control(IDC_STATIC_DEVICEINFOTITLE)->font();
    bold.setWeight(QFont::Bold);
    Control(IDC_STATIC_DEVICEINFOTITLE)->setFont(bold);
}

void AdvancedWindow::buildMenu()
{
    const AdvancedViewModel& model = m_controller->Model();
    // The French strings sit at the same ids shifted by kAdvFrenchMenuOffset.
    const UINT offset = model.frenchMenu ? kAdvFrenchMenuOffset : 0;
    m_menuBar->clear();
    // The map is rebuilt with the menu, so MenuAction sees only current items.
    m_actions.clear();
    m_menuBar->setObjectName(model.frenchMenu ? "Menu217" : "Menu166");
    const auto text = [offset](UINT id) { return latin1(T(id + offset)); };
    const auto item = [this](QMenu* menu, const QString& label, int command, const QKeySequence& keys) {
        // A removed item gets no action, no map entry and no shortcut.
        if (m_controller->Model().removedMenuItems.count(command))
            return;
        QAction* action = menu->addAction(label);
        action->setObjectName(QString("ID_%1").arg(command));
        if (!keys.isEmpty()) {
            action->setShortcut(keys);
            // The action is also added to the dialog itself (below), so its shortcut fires
            // anywhere in this window.
            action->setShortcutContext(Qt::WindowShortcut);
        }
        // Its checked state is set from model.reEnableDataEvent on every sync.
        if (command == ID_FILE_REENABLEDATAEVENT)
            action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, command] {
            if (!m_syncing)
                act([this, command] { m_controller->OnCommand(command); });
        });
        m_actions[command] = action;
        addAction(action);
    };
    QMenu* file = m_menuBar->addMenu(text(kAdvMenuFile));
    item(file, text(kAdvMenuReEnable), ID_FILE_REENABLEDATAEVENT, {});
    item(file, text(kAdvMenuExit), ID_FILE_EXIT, QKeySequence("Alt+X"));
    QMenu* directIO = m_menuBar->addMenu(text(kAdvMenuDirectIO));
    item(directIO, text(kAdvMenuGetSWRev), ID_DIO_GETSWREV, {});
    item(directIO, text(kAdvMenuMenuCommand), ID_DIO_MENUCOMMAND, {});
    // The French menu is flat. The other menu puts the image commands in a submenu and adds the
    // Timeout item.
    if (model.frenchMenu) {
        item(directIO, text(kAdvMenuImageCommands), ID_DIO_IMAGECOMMANDS, {});
        item(directIO, text(kAdvMenuSerial), ID_DIO_SERIALCOMMAND, {});
    } else {
        QMenu* images = directIO->addMenu(text(kAdvMenuImageCommands));
        images->setObjectName("ImageCommands");
        item(images, text(kAdvMenuBmp), ID_DIO_BMP, {});
        item(images, text(kAdvMenuJpeg), ID_DIO_JPEG, {});
        item(images, text(kAdvMenuTiffBin), ID_DIO_TIFFBIN, {});
        item(images, text(kAdvMenuTiffGray), ID_DIO_TIFFGRAY, {});
        item(images, text(kAdvMenuRaiseError), ID_DIO_RAISEERROREVENT, {});
        item(directIO, text(kAdvMenuSerial), ID_DIO_SERIALCOMMAND, {});
        item(directIO, text(kAdvMenuTimeout), ID_DIO_COMMANDTIMEOUT, {});
    }
    QMenu* view = m_menuBar->addMenu(text(kAdvMenuView));
    item(view, text(kAdvMenuBasic), ID_VIEW_BASIC, QKeySequence("Alt+B"));
    item(view, text(kAdvMenuConfig), ID_VIEW_CONFIG, QKeySequence("Alt+C"));
    QMenu* help = m_menuBar->addMenu(text(kAdvMenuHelp));
    item(help, text(kAdvMenuHelpFile), ID_HELP_FILE, QKeySequence(Qt::Key_F1));
    item(help, text(kAdvMenuAbout), ID_ABOUT, QKeySequence("Alt+U"));
}

void AdvancedWindow::act(const std::function<void()>& handler)
{
    // The order matters: the handler must see current typing and choices, and its changes are
    // shown only by the final sync.
    SyncFromWidgets();
    handler();
    SyncToWidgets();
}

void AdvancedWindow::SyncFromWidgets()
{
    // Skipped during a sync, so half-updated widgets are never read into the model.
    if (m_syncing)
        return;
    AdvancedViewModel& model = m_controller->Model();
    for (const Place& place : kEdits)
        model.at(place.id).text = toLatin1(static_cast<QLineEdit*>(Control(place.id))->text());
    for (const Place& place : kLists)
        model.at(place.id).selection = static_cast<QComboBox*>(Control(place.id))->currentIndex();
}

void AdvancedWindow::SyncToWidgets()
{
    if (m_syncing)
        return;
    // Set for the whole write-back and cleared at the end; an early return would leave every
    // button, list and menu item ignored.
    m_syncing = true;
    AdvancedViewModel& model = m_controller->Model();
    for (auto& [id, widget] : m_widgets) {
        const AdvancedControl& state = model.at(id);
        // Visibility, enablement and tip are set on every control; the text only for the types
        // below.
        widget->setVisible(state.shown);
        widget->setEnabled(state.enabled);
        widget->setToolTip(latin1(state.tip));
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            button->setText(latin1(state.text));
        } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
            QStringList texts;
            for (const std::string& entry : state.entries)
                texts << latin1(entry);
            QStringList shown;
            for (int i = 0; i < list->count(); ++i)
                shown << list->itemText(i);
            // The entries are replaced only when they differ, because clear() would also reset the
            // selection.
            if (shown != texts) {
                list->clear();
                list->addItems(texts);
            }
            list->setCurrentIndex(state.selection);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // Unchanged text is left alone, so the cursor in an edit being typed in does not jump.
            if (edit->text() != latin1(state.text))
                edit->setText(latin1(state.text));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(latin1(state.text));
        }
    }
    for (const Place& place : kBoxes) {
        auto* box = static_cast<QTextEdit*>(Control(place.id));
        if (box->toPlainText() != latin1(model.at(place.id).text))
            box->setPlainText(latin1(model.at(place.id).text));
    }
    auto* output = static_cast<QTextEdit*>(Control(IDC_OUTPUT));
    // The output is always shown and enabled, whatever the model says of IDC_OUTPUT.
    output->setVisible(true);
    output->setEnabled(true);
    output->setGeometry(model.outputX, model.outputY, model.outputWidth, model.outputHeight);
    // Line ends become single newlines before the text is compared and set. For example, "a\r\nb"
    // becomes "a\nb".
    const QString text = latin1(model.output).replace("\r\n", "\n");
    if (output->toPlainText() != text) {
        output->setPlainText(text);
        // New output is shown from its top.
        output->moveCursor(QTextCursor::Start);
        output->ensureCursorVisible();
    }
    auto* preview = static_cast<CPictureBox*>(Control(IDC_PREVIEW));
    const QByteArray image(reinterpret_cast<const char*>(model.preview.data()),
                           static_cast<qsizetype>(model.preview.size()));
    // The bytes are compared to the last image loaded, so an unchanged preview is not decoded
    // again. An empty image matches the initial empty m_previewShown.
    if (image != m_previewShown) {
        preview->LoadFromStream(image);
        m_previewShown = image;
    }
    // The item may be missing, either because it was removed from the menu or because the menu is
    // not built yet.
    if (QAction* reEnable = MenuAction(ID_FILE_REENABLEDATAEVENT))
        reEnable->setChecked(model.reEnableDataEvent);
    if (model.waitCursor)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    if (model.focus != 0) {
        if (QWidget* focus = Control(model.focus))
            focus->setFocus();
        // The request is cleared, so focus moves only once per request.
        model.focus = 0;
    }
    m_syncing = false;
}

bool AdvancedWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    const int id = idOf(widget);
    // Every key press on a control goes to PreTranslateKey, and returning true swallows it. For
    // example, Shift+Tab arrives as Key_Backtab and is passed as 0x09 with shift true.
    if (event->type() == QEvent::KeyPress && id != 0) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = virtualKey(key);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        bool consumed = false;
        act([&] { consumed = m_controller->PreTranslateKey(code, shift, id); });
        return consumed;
    }
    // Only these two edits report getting focus.
    if (event->type() == QEvent::FocusIn && (id == IDC_EDIT_FIRMWAREPATH || id == IDC_EDIT_STATISTICS))
        act([this, id] { m_controller->OnSetFocus(id); });
    // A click released on the preview acts as the preview's command.
    if (event->type() == QEvent::MouseButtonRelease && id == IDC_PREVIEW)
        act([this] { m_controller->OnCommand(IDC_PREVIEW); });
    return QDialog::eventFilter(watched, event);
}

void AdvancedWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape and Enter that reach the dialog itself go to the controller with the focused
    // control's id, and never to QDialog, whose default handling would reject or accept the
    // dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (event->key() == Qt::Key_Escape || enter) {
        act([&] { m_controller->PreTranslateKey(enter ? 0x0D : 0x1B, false, idOf(QApplication::focusWidget())); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void AdvancedWindow::closeEvent(QCloseEvent* event)
{
    // The close is accepted only if the controller's handler ended the dialog through EndDialog,
    // which sets m_ending; otherwise the window stays open.
    if (!m_ending)
        act([this] { m_controller->OnClose(); });
    if (m_ending)
        event->accept();
    else
        event->ignore();
}

void AdvancedWindow::ShowMessage(const std::string& text)
{
    SyncToWidgets();
    CMsgBox box(this);
    box.SetText(latin1(text));
    box.exec();
}

bool AdvancedWindow::AskYesNo(const std::string& text)
{
    SyncToWidgets();
    CMsgBox box(this);
    box.SetText(latin1(text));
    box.SetQuestion(true);
    box.exec();
    // An answer of 1 counts as yes.
    return box.Answer() == 1;
}

bool AdvancedWindow::RunDirectIO(const std::string& helpText, const std::string& buttonText,
                                 const std::string& label, std::string& value)
{
    SyncToWidgets();
    CDirectIO dialog(this);
    // The dialog takes UTF-8, as the language module gives its texts.
    dialog.m_strHelpText = latin1(helpText).toStdString();
    dialog.m_strButtonText = latin1(buttonText).toStdString();
    dialog.m_strLabel = latin1(label).toStdString();
    const bool sent = dialog.exec() == 1;
    // On cancel the value is emptied, so the caller never sees stale input.
    value = sent ? dialog.m_strValue : std::string();
    return sent;
}

int AdvancedWindow::RunErrorEvent(LONG errorLocus)
{
    SyncToWidgets();
    CErrorEvent dialog(this);
    // The dialog starts from the error locus; the response it ends with is returned.
    dialog.m_nResponse = static_cast<int>(errorLocus);
    dialog.exec();
    return dialog.m_nResponse;
}

void AdvancedWindow::ShowFullImage(const std::vector<BYTE>& image)
{
    CDispImage dialog(this);
    dialog.ShowImage(QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size())));
    dialog.exec();
}

bool AdvancedWindow::ChooseSaveFile(std::string& path)
{
    SyncToWidgets();
    QFileDialog dialog(this);
    dialog.setObjectName("SaveOutputDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // "txt" is appended when the chosen name has no suffix.
    dialog.setDefaultSuffix("txt");
    dialog.setNameFilter(qtFilter(T(kOutputFileFilter)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // Paths come back to the model as ISO-8859-1.
    path = toLatin1(dialog.selectedFiles().front());
    return true;
}

bool AdvancedWindow::ChooseOpenFile(const std::string& filter, std::string& path)
{
    SyncToWidgets();
    QFileDialog dialog(this);
    dialog.setObjectName("OpenFileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(qtFilter(filter));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = toLatin1(dialog.selectedFiles().front());
    return true;
}

void AdvancedWindow::ShowNow()
{
    SyncToWidgets();
    // Repainting at once shows the status during long work, before control returns to the event
    // loop.
    Control(IDC_STATIC_STATUS)->repaint();
}

void AdvancedWindow::SetTimer(UINT id, UINT periodMs)
{
    // Only the DataCount timer exists; other ids are ignored.
    if (id == kDataCountTimer)
        m_timer->start(static_cast<int>(periodMs));
}

void AdvancedWindow::KillTimer(UINT id)
{
    if (id == kDataCountTimer)
        m_timer->stop();
}

void AdvancedWindow::Wait(UINT ms)
{
    // The window keeps painting but takes no input meanwhile.
    SyncToWidgets();
    setEnabled(false);
    QEventLoop loop;
    // A nested loop runs until the single-shot timer quits it, so painting and queued events go on
    // while the window is disabled.
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
    setEnabled(true);
}

void AdvancedWindow::EndDialog(int result)
{
    // Set before done(), so the closeEvent that follows accepts the close. The timer stops so no
    // OnTimer arrives after the end.
    m_ending = true;
    m_timer->stop();
    done(result);
}

void AdvancedWindow::SwitchToBasicView()
{
    // Only records the request; the caller reads it through SwitchRequested after the dialog ends.
    m_switch = true;
}

bool AdvancedWindow::RaiseWindow(const std::string& title)
{
    return dialog::raiseWindowTitled(latin1(title));
}

void AdvancedWindow::OpenHelp(const std::string& path)
{
    // The help window has no parent, so it can stay open on its own. m_help keeps only the latest
    // one, which the destructor closes.
    auto* help = new ProbeHelpWindow(qs(path), qs(probe::T(probe::kHelpTitle)));
    m_help = help;
    help->show();
}

void AdvancedWindow::CloseWindowTitled(const std::string& title)
{
    dialog::closeWindowsTitled(latin1(title), this);
}

void AdvancedWindow::ShowAbout()
{
    SyncToWidgets();
    CAboutDlg about(this);
    about.exec();
}

bool AdvancedWindow::LaunchProgram(const ProgramToStart& program)
{
    return StartProgram(program);
}
