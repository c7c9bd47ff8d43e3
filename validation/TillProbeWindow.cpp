/*
 * Builds the Basic View's Qt dialog and passes user actions, scanner data, error and status
 * events, timer ticks and the posted add-device message to a CTillProbeDlg controller through act.
 * act runs the controller's handler and then copies the controller's BasicViewModel back onto the
 * widgets with SyncToWidgets. Widgets and menu actions are kept in maps keyed by control and
 * command ids, so the controller reaches them by id through Control and MenuAction. The window is
 * also the controller's host: it runs the modal message, error and About dialogs, the help window,
 * the countdown timer and the end of the dialog. The About dialog and the help browser window are
 * defined here too.
 */
#include "TillProbeWindow.h"

#include "CDispImage.h"
#include "CErrorEvent.h"
#include "ClrButton.h"
#include "ControlIndex.h"
#include "MsgBox.h"
#include "ProbeStrings.h"
#include "QtMessagePump.h"
#include "QtTranslations.h"
#include "TTComboBox.h"
#include "WindowLook.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace probe;
using Verify = BasicViewModel::Verify;

namespace {

// One face grey is held twice, as an Rgb for CClrButton::SetColor and as the QColor kFaceColour
// for palettes, so change both together.
constexpr Rgb kFace{224, 223, 228};
constexpr Rgb kBlack{0, 0, 0};
const QColor kFaceColour(224, 223, 228);
// Background of the error and progress lines.
const QColor kLineFace(211, 210, 214);
// Title colour of the two group boxes.
const QColor kGroupText(14, 71, 136);

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives the look string that VerifyButton::paintEvent compares. Unavailable and any value outside
// the enum both reach the final return.
QString lookName(Verify look)
{
    switch (look) {
    case Verify::Ready:
        return "ready";
    case Verify::Running:
        return "running";
    case Verify::Unavailable:
        break;
    }
    return "unavailable";
}

// The Verify button's three pictures: ready (a green arrow), running (an
// amber bar) and unavailable (grey).
class VerifyButton : public QPushButton {
public:
    // Starts as "ready" until the first SyncToWidgets sets the model's look.
    explicit VerifyButton(QWidget* parent) : QPushButton(parent)
    {
        setFixedSize(56, 40);
        setProperty("look", "ready");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString look = property("look").toString();
        // Any look other than "ready" or "running" paints grey. A pressed button is drawn darker.
        QColor face = look == "ready" ? QColor(46, 139, 87) : look == "running" ? QColor(230, 150, 20) : QColor(150, 150, 150);
        if (isDown())
            face = face.darker(130);
        painter.setPen(QPen(QColor(60, 60, 60), 1));
        painter.setBrush(face);
        // The inset of one pixel at top-left and two at bottom-right keeps the one-pixel stroke
        // inside the widget.
        painter.drawRoundedRect(rect().adjusted(1, 1, -2, -2), 6, 6);
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        const QPointF c = QRectF(rect()).center();
        // Running shows a white 24x8 bar at the centre. Any other look shows a right-pointing
        // triangle 20 pixels high, from c.x-7 to c.x+11.
        if (look == "running") {
            painter.drawRect(QRectF(c.x() - 12, c.y() - 4, 24, 8));
        } else {
            const QPointF arrow[3] = {{c.x() - 7, c.y() - 10}, {c.x() - 7, c.y() + 10}, {c.x() + 11, c.y()}};
            painter.drawPolygon(arrow, 3);
        }
        // Dotted focus frame, inset 4 pixels.
        if (hasFocus()) {
            painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect().adjusted(4, 4, -5, -5));
        }
    }
};

// The device-name list, which says when it is about to open.
class DeviceList : public CTTComboBox {
public:
    using CTTComboBox::CTTComboBox;
    // Called before the base popup opens. The constructor routes it through act, so the controller
    // can change the device list and SyncToWidgets refills the items before they are shown.
    std::function<void()> onDropDown;
    void showPopup() override
    {
        if (onDropDown)
            onDropDown();
        CTTComboBox::showPopup();
    }
};

// setAutoFillBackground is needed, or the Window colour is never painted behind the text.
QLabel* colouredLabel(QWidget* parent, const QColor& text, const QColor& face)
{
    auto* label = new QLabel(parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Window, face);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    return label;
}

void paintFace(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, kFaceColour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

// m_scanner is attached to the site's dispatch before the controller is made, because the
// controller is constructed with m_scanner.
TillProbeWindow::TillProbeWindow(IDispatch* scanner, IDispatch* imageScanner, QWidget* parent) : QDialog(parent)
{
    setObjectName("TillProbeDlg");
    m_scannerSite.Attach(scanner);
    m_imageSite.Attach(imageScanner);
    m_scanner.Attach(m_scannerSite.Dispatch());
    m_controller = std::make_unique<CTillProbeDlg>(*this, m_scanner);

    m_scannerSite.onDataEvent = [this](LONG) { act([this] { m_controller->OnDataEventScanner(); }); };
    // The inner lambdas capture by reference because act runs them at once. The controller can
    // therefore write through response before this callback returns.
    m_scannerSite.onErrorEvent = [this](LONG rc, LONG rce, LONG locus, LONG* response) {
        act([&] { m_controller->OnErrorEventScanner(rc, rce, locus, response); });
    };
    m_scannerSite.onStatusUpdateEvent = [this](LONG data) {
        act([&] { m_controller->OnStatusUpdateEventScanner(data); });
    };
    // Direct-IO events are accepted and ignored.
    m_scannerSite.onDirectIOEvent = [](LONG, LONG*, BSTR*) {};

    m_timer = new QTimer(this);
    m_timer->setObjectName("CountdownTimer");
    // Each tick reaches the controller as OnTimmer with the countdown id. SetTimer and KillTimer
    // start and stop this timer.
    connect(m_timer, &QTimer::timeout, this, [this] { act([this] { m_controller->OnTimmer(kCountdownTimer); }); });

    // Widgets must exist before any act call, because SyncToWidgets looks every control up by id.
    // OnInitDialog therefore runs last, after the message window is made.
    build();
    m_messages = std::make_unique<MessageWindow>([this](UINT message, WPARAM, LPARAM) -> LRESULT {
        // Only the add-device message is handled. Every message returns 0.
        if (message == CTillProbeDlg::AddDeviceMessage())
            act([this] { m_controller->OnAddDevice(); });
        return 0;
    });
    act([this] { m_controller->OnInitDialog(); });
}

TillProbeWindow::~TillProbeWindow()
{
    // Drops the message window and clears the scanner callbacks that capture this, before members
    // are destroyed.
    m_messages.reset();
    m_scannerSite.onDataEvent = nullptr;
    m_scannerSite.onErrorEvent = nullptr;
    m_scannerSite.onStatusUpdateEvent = nullptr;
    // The help window has no parent, so it does not close with this dialog. QPointer is null if it
    // was already closed and deleted.
    if (m_help)
        m_help->close();
}

QWidget* TillProbeWindow::Control(int id) const
{
    return dialog::itemById(m_widgets, id);
}

QAction* TillProbeWindow::MenuAction(int command) const
{
    return dialog::itemById(m_actions, command);
}

int TillProbeWindow::idOf(const QWidget* widget) const
{
    return dialog::idOfControl(m_widgets, widget);
}

void TillProbeWindow::build()
{
    setWindowTitle(qs(T(kCaption)));
    setWindowIcon(TillProbeIcon());
    // Done before the layout is filled; the centring itself happens on the first show.
    CentreWhenFirstShown(this);
    paintFace(this);
    auto* layout = new QVBoxLayout(this);
    // The menu must be built before the buttons, because the button loop below compares their
    // shortcuts with m_actions.
    buildMenu();
    layout->setMenuBar(m_menuBar);

    // Each registered widget gets this window's event filter, so eventFilter sees Enter and Escape
    // before the widget does.
    const auto add = [this](int id, QWidget* widget, const char* name) {
        widget->setObjectName(name);
        m_widgets[id] = widget;
        widget->installEventFilter(this);
        return widget;
    };
    const auto groupTitle = [](QGroupBox* box) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, kGroupText);
        box->setPalette(palette);
    };

    auto* options = new QGroupBox(qs(T(kOptionsGroup)), this);
    groupTitle(options);
    auto* grid = new QGridLayout(options);
    // The field labels in black: a group box hands its title colour down.
    const auto fieldLabel = [options](UINT text) {
        QLabel* label = colouredLabel(options, Qt::black, kFaceColour);
        label->setText(qs(T(text)));
        return label;
    };
    grid->addWidget(fieldLabel(kDeviceTypeLabel), 0, 0);
    auto* types = new CTTComboBox(options);
    add(IDC_COMBO_DEVICETYPE, types, "IDC_COMBO_DEVICETYPE");
    // Nothing in this file enables the device-type list again; it only shows the model's choice.
    types->setEnabled(false);
    grid->addWidget(types, 0, 1);
    grid->addWidget(fieldLabel(kDeviceNameLabel), 1, 0);
    auto* devices = new DeviceList(options);
    devices->onDropDown = [this] { act([this] { m_controller->OnDropdownComboDevice(); }); };
    add(IDC_COMBO_DEVICE, devices, "IDC_COMBO_DEVICE");
    grid->addWidget(devices, 1, 1);
    grid->addWidget(fieldLabel(kVerifyLabel), 2, 0);
    auto* verify = new VerifyButton(options);
    add(IDC_BTN_VERIFY, verify, "IDC_BTN_VERIFY");
    verify->setToolTip(qs(T(kTipVerify)));
    grid->addWidget(verify, 2, 1, Qt::AlignLeft);
    layout->addWidget(options);

    auto* buttons = new QHBoxLayout;
    auto* advanced = new CClrButton(qs(T(kAdvancedButton)), this);
    auto* config = new CClrButton(qs(T(kConfigButton)), this);
    auto* fullImage = new CClrButton(qs(T(kFullImageButton)), this);
    add(IDC_BTN_ADVANCED, advanced, "IDC_BTN_ADVANCED")->setToolTip(qs(T(kTipAdvanced)));
    add(IDC_BTN_CONFIG, config, "IDC_BTN_CONFIG")->setToolTip(qs(T(kTipConfig)));
    add(IDC_BTN_FULLIMAGE, fullImage, "IDC_BTN_FULLIMAGE")->setToolTip(qs(T(kTipFullImage)));
    for (CClrButton* button : {advanced, config, fullImage}) {
        // Black text on the shared face grey.
        button->SetColor(kBlack, kFace);
        // The menu entries own their keys (Alt+A, Alt+C): a caption's letter
        // on the same key would make it ambiguous, and Qt would run neither.
        for (const auto& [command, action] : m_actions)
            if (!button->shortcut().isEmpty() && action->shortcut() == button->shortcut())
                button->setShortcut(QKeySequence());
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    auto* outputGroup = new QGroupBox(qs(T(kOutputGroup)), this);
    groupTitle(outputGroup);
    auto* outputLayout = new QVBoxLayout(outputGroup);
    auto* output = new QTextEdit(outputGroup);
    add(IDC_OUTPUT, output, "IDC_OUTPUT");
    // Plain read-only text: SyncToWidgets writes the model's output as plain text.
    output->setReadOnly(true);
    output->setAcceptRichText(false);
    QPalette outputPalette = output->palette();
    // The text area's base uses the face grey, not the usual white.
    outputPalette.setColor(QPalette::Base, kFaceColour);
    output->setPalette(outputPalette);
    output->setMinimumHeight(120);
    outputLayout->addWidget(output);
    auto* picture = new QLabel(outputGroup);
    add(IDC_PICTURE, picture, "IDC_PICTURE");
    // Shown only when model.pictureShown is set.
    picture->hide();
    outputLayout->addWidget(picture);
    // The error line and the progress line share one place, which keeps its
    // height whether one of them shows or neither.
    auto* lines = new QWidget(outputGroup);
    lines->setFixedHeight(22);
    auto* linesLayout = new QGridLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    auto* errorLine = colouredLabel(lines, QColor(255, 0, 0), kLineFace);
    auto* progressLine = colouredLabel(lines, QColor(22, 109, 20), kLineFace);
    add(IDC_ERROR_LINE, errorLine, "IDC_ERROR_LINE");
    add(IDC_PROGRESS_LINE, progressLine, "IDC_PROGRESS_LINE");
    // Both labels sit in the same cell (0, 0), so whichever is visible takes the place.
    for (QLabel* line : {errorLine, progressLine}) {
        line->setAlignment(Qt::AlignCenter);
        line->hide();
        linesLayout->addWidget(line, 0, 0);
    }
    outputLayout->addWidget(lines);
    layout->addWidget(outputGroup);
    resize(482, 383);

    connect(verify, &QPushButton::clicked, this, [this] { act([this] { m_controller->OnCommand(IDC_BTN_VERIFY); }); });
    // These three ids were registered with CClrButtons, which derive from QPushButton, so the cast
    // holds.
    for (int id : {IDC_BTN_ADVANCED, IDC_BTN_CONFIG, IDC_BTN_FULLIMAGE})
        connect(static_cast<QPushButton*>(m_widgets[id]), &QPushButton::clicked, this,
                [this, id] { act([this, id] { m_controller->OnCommand(id); }); });
    // activated fires only on a user choice, not on SyncToWidgets' setCurrentIndex. The index is
    // stored in the model first so OnSelchangeComboDevice reads the new device.
    connect(devices, &QComboBox::activated, this, [this](int index) {
        act([this, index] {
            m_controller->Model().device = index;
            m_controller->OnSelchangeComboDevice();
        });
    });
    // The hidden keyboard routes: Alt+X runs Exit, Alt+U runs About.
    for (const auto& [keys, id] : {std::pair{"Alt+X", IDC_BTN_EXIT_KEY}, std::pair{"Alt+U", IDC_BTN_ABOUT_KEY}}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        // id = id copies the binding, because a structured binding cannot be captured directly in
        // C++17.
        connect(shortcut, &QShortcut::activated, this, [this, id = id] { act([this, id] { m_controller->OnCommand(id); }); });
    }
}

void TillProbeWindow::buildMenu()
{
    m_menuBar = new QMenuBar(this);
    // SetFrenchMenu switches this name between "Menu129" and "Menu216".
    m_menuBar->setObjectName("Menu129");
    struct Item {
        UINT text;
        int command;
        const char* keys;
    };
    // Records each menu's and action's string id so SetFrenchMenu can look the texts up again with
    // an offset.
    const auto menu = [this](UINT title, std::initializer_list<Item> items) {
        QMenu* menu = m_menuBar->addMenu(qs(T(title)));
        m_menuTexts[menu] = title;
        for (const Item& item : items) {
            QAction* action = menu->addAction(qs(T(item.text)));
            // An empty keys string means no shortcut, as for Exit and About.
            if (item.keys[0] != '\0')
                action->setShortcut(QKeySequence(item.keys));
            m_actions[item.command] = action;
            m_actionTexts[action] = item.text;
            connect(action, &QAction::triggered, this,
                    [this, command = item.command] { act([this, command] { m_controller->OnCommand(command); }); });
        }
    };
    menu(kMenuFile, {{kMenuExit, ID_FILE_EXIT, ""}});
    menu(kMenuView, {{kMenuAdvanced, ID_VIEW_ADVANCED, "Alt+A"}, {kMenuConfig, ID_VIEW_CONFIG, "Alt+C"}});
    menu(kMenuHelp, {{kMenuHelpFile, ID_HELP_FILE, "F1"}, {kMenuAbout, ID_HELP_ABOUT, ""}});
}

void TillProbeWindow::SetFrenchMenu(bool french)
{
    m_french = french;
    m_menuBar->setObjectName(french ? "Menu216" : "Menu129");
    // Each stored string id is shifted by the offset; for example, kMenuExit becomes kMenuExit +
    // kFrenchMenuOffset. Passing false restores the base ids.
    const UINT offset = french ? kFrenchMenuOffset : 0;
    for (auto& [menu, text] : m_menuTexts)
        static_cast<QMenu*>(menu)->setTitle(qs(T(text + offset)));
    for (auto& [action, text] : m_actionTexts)
        action->setText(qs(T(text + offset)));
}

void TillProbeWindow::act(const std::function<void()>& handler)
{
    // The handler changes only the model; the widgets change in the sync that follows.
    handler();
    SyncToWidgets();
}

void TillProbeWindow::SyncToWidgets()
{
    m_syncing = true;
    const BasicViewModel& model = m_controller->Model();
    // Rebuilds the items only when their texts differ. For example, model {"A","B"} against shown
    // {"A","B"} just sets the index, so the list is not cleared under the user.
    const auto fill = [](QComboBox* box, const std::vector<std::string>& items, int current) {
        QStringList texts;
        for (const std::string& item : items)
            texts << qs(item);
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        if (shown != texts) {
            box->clear();
            box->addItems(texts);
        }
        box->setCurrentIndex(current);
    };
    auto* types = static_cast<QComboBox*>(Control(IDC_COMBO_DEVICETYPE));
    auto* devices = static_cast<QComboBox*>(Control(IDC_COMBO_DEVICE));
    fill(types, model.deviceTypes, model.deviceType);
    fill(devices, model.devices, model.device);
    devices->setEnabled(model.devicesEnabled);

    QWidget* verify = Control(IDC_BTN_VERIFY);
    // The look travels as a dynamic property. A property change does not repaint, so update is
    // called.
    verify->setProperty("look", lookName(model.verifyLook));
    verify->setEnabled(model.verifyEnabled);
    verify->update();

    auto* output = static_cast<QTextEdit*>(Control(IDC_OUTPUT));
    // The document is replaced only when the text changed.
    if (output->toPlainText() != qs(model.output))
        output->setPlainText(qs(model.output));
    output->setVisible(model.outputShown);
    Control(IDC_PICTURE)->setVisible(model.pictureShown);
    auto* errorLine = static_cast<QLabel*>(Control(IDC_ERROR_LINE));
    auto* progressLine = static_cast<QLabel*>(Control(IDC_PROGRESS_LINE));
    errorLine->setText(qs(model.errorText));
    errorLine->setVisible(model.errorShown);
    progressLine->setText(qs(model.progressText));
    progressLine->setVisible(model.progressShown);
    Control(IDC_BTN_FULLIMAGE)->setVisible(model.fullImageShown);
    Control(IDC_BTN_FULLIMAGE)->setEnabled(model.fullImageEnabled);
    // Focus is a one-shot request. It is reset to 0 after use so later syncs do not move focus
    // again.
    if (model.focus != 0) {
        if (QWidget* focus = Control(model.focus))
            focus->setFocus();
        m_controller->Model().focus = 0;
    }
    m_syncing = false;
}

bool TillProbeWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Escape, or Enter with no modifier, is consumed and sent to the controller as 0x0D or
        // 0x1B, together with the focused control's id. The widget never sees it.
        if (key->key() == Qt::Key_Escape || (enter && key->modifiers() == Qt::NoModifier)) {
            // Read before act, because the handler may move focus.
            const int focus = idOf(QApplication::focusWidget());
            act([&] { m_controller->PreTranslateKey(enter ? 0x0D : 0x1B, focus); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TillProbeWindow::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Handles keys that reach the dialog itself, where Enter with modifiers also counts. The base
    // class is skipped so QDialog's own Enter and Escape handling never runs.
    if (event->key() == Qt::Key_Escape || enter) {
        act([&] { m_controller->PreTranslateKey(enter ? 0x0D : 0x1B, idOf(QApplication::focusWidget())); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void TillProbeWindow::closeEvent(QCloseEvent* event)
{
    // m_ending is set by EndDialog. Any other close, such as from the title bar, goes through the
    // controller's exit path first.
    if (!m_ending)
        act([this] { m_controller->OnFileExit(); });
    event->accept();
}

void TillProbeWindow::RaiseFromAnotherCopy()
{
    // A minimized window must be restored before raise and activate show it.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TillProbeWindow::ShowMessage(const std::string& text)
{
    // Syncs first so the widgets show the current model while the modal box is up.
    SyncToWidgets();
    CMsgBox box(this);
    box.SetText(qs(text));
    box.exec();
}

int TillProbeWindow::RunErrorEvent(LONG errorLocus)
{
    SyncToWidgets();
    CErrorEvent dialog(this);
    // The dialog starts with the error locus as its response, and the caller gets whatever
    // response it holds after exec.
    dialog.m_nResponse = static_cast<int>(errorLocus);
    dialog.exec();
    return dialog.m_nResponse;
}

void TillProbeWindow::ShowAbout()
{
    SyncToWidgets();
    CAboutDlg about(this);
    about.exec();
}

void TillProbeWindow::ShowFullImage()
{
    CDispImage image(this);
    image.exec();
}

bool TillProbeWindow::RaiseWindow(const std::string& title)
{
    return dialog::raiseWindowTitled(qs(title));
}

void TillProbeWindow::OpenHelp(const std::string& path)
{
    auto* help = new ProbeHelpWindow(qs(path), qs(T(kHelpTitle)));
    // Only the latest help window is tracked; the destructor closes that one.
    m_help = help;
    help->show();
}

bool TillProbeWindow::LaunchProgram(const ProgramToStart& program)
{
    return StartProgram(program);
}

void TillProbeWindow::CloseWindowTitled(const std::string& title)
{
    dialog::closeWindowsTitled(qs(title), this);
}

void TillProbeWindow::EndDialog(int result)
{
    // Set first so a later closeEvent skips OnFileExit, and the timer is stopped so no tick
    // reaches the controller after the end.
    m_ending = true;
    m_timer->stop();
    done(result);
}

void TillProbeWindow::SwitchToAdvancedView()
{
    // Only records the request. The caller reads SwitchRequested after the dialog ends.
    m_switch = true;
}

void TillProbeWindow::ShowNow()
{
    SyncToWidgets();
    // repaint paints at once instead of waiting for the event loop, so a visible line shows even
    // while the controller is still busy.
    for (const int id : {IDC_PROGRESS_LINE, IDC_ERROR_LINE})
        if (QWidget* line = Control(id); line->isVisible())
            line->repaint();
}

void TillProbeWindow::SetTimer(UINT id, UINT periodMs)
{
    // Only the countdown id is honoured; starting a running QTimer restarts it with the new
    // period.
    if (id == kCountdownTimer)
        m_timer->start(static_cast<int>(periodMs));
}

void TillProbeWindow::KillTimer(UINT id)
{
    if (id == kCountdownTimer)
        m_timer->stop();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("CAboutDlg");
    // Chooses the language before the dialog's texts are looked up with T.
    CLanguageManager::GetInstance().ChooseUserLanguage(CAppLog::kValidation.languageFile,
                                                       CAppLog::kValidation.languageName);
    setWindowTitle(qs(T(kAboutCaption)));
    setWindowIcon(TillProbeIcon());
    paintFace(this);
    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    // The program's icon beside the two lines.
    auto* icon = new QLabel(this);
    icon->setObjectName("IDC_ABOUT_ICON");
    icon->setFixedSize(32, 32);
    icon->setPixmap(TillProbeIcon().pixmap(32, 32));
    auto* version = new QLabel(qs(T(kAboutVersion)), this);
    version->setObjectName("IDC_ABOUT_VERSION");
    auto* notice = new QLabel(qs(T(kAboutNotice)), this);
    notice->setObjectName("IDC_ABOUT_NOTICE");
    auto* ok = new CClrButton(QtButtonText(QtButton::Ok), this);
    ok->setObjectName("IDOK");
    ok->SetColor(kBlack, kFace);
    ok->setDefault(true);
    // The icon spans both text rows, aligned to the top.
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(notice, 1, 1);
    layout->addWidget(ok, 2, 1, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

ProbeHelpWindow::ProbeHelpWindow(const QString& path, const QString& title) : QWidget(nullptr)
{
    setObjectName("HelpWindow");
    // Has no parent and deletes itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new QTextBrowser(this);
    // The path is loaded as a local file URL.
    browser->setSource(QUrl::fromLocalFile(path));
    layout->addWidget(browser);
}
