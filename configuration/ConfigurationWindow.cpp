/*
 * Hosts the CFinal_UIDlg controller in a fixed-size Qt dialog and answers the controller's
 * requests for message boxes, prompts, help, program launch and the end of the dialog. Every
 * widget is built at a fixed position and registered under its control id. The controller keeps
 * the state of each control in its FormModel. A user action is written into that model, the
 * matching controller handler runs through act, and SyncToWidgets then copies the whole model back
 * onto the widgets. m_syncing stops signals raised by that copy from reaching the controller
 * again, and m_appliedFocus keeps the two focus records from chasing each other.
 */
#include "ConfigurationWindow.h"

#include "ClrButton.h"
#include "ConfigDialogs.h"
#include "ControlIds.h"
#include "ControlIndex.h"
#include "FieldChecks.h"
#include "Strings.h"
#include "TTComboBox.h"
#include "WindowLook.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QRadioButton>
#include <QShortcut>

using namespace ctl;

namespace {

// The same colour is written out as rgb(14, 71, 136) in the group box style sheet below, so a
// change here must be made there too.
const QColor kCaptionBlue(14, 71, 136);
// The face colour given to every CClrButton, with black text.
constexpr Rgb kFace{223, 224, 227};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A combo box that says when its list is about to open.
class DropComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Runs before the list opens. The handler goes through act, so the items it puts in the form
    // are already in the box when QComboBox::showPopup draws it. A box with no handler simply
    // opens.
    std::function<void()> onDropDown;
    void showPopup() override
    {
        if (onDropDown)
            onDropDown();
        QComboBox::showPopup();
    }
};

// What a user may type into a list's edit field: at most `limit`
// characters (0: any), digits only when asked. Text the program puts there
// (a placeholder such as "-- Select --") is not limited: the platform's
// limit, like this one, applies to typing only.
class TypedLimit : public QValidator {
public:
    TypedLimit(bool digitsOnly, QObject* parent) : QValidator(parent), m_digitsOnly(digitsOnly) {}
    // const with a mutable limit because SyncToWidgets reaches this object only through
    // QComboBox::validator(), which returns a const pointer.
    void setLimit(int limit) const { m_limit = limit; }
    // There is no Intermediate result, so an edit that breaks a rule is refused outright. Example
    // with digitsOnly and limit 3: "12" and "" are accepted, "1234" and "1a" are refused.
    State validate(QString& input, int&) const override
    {
        if (m_limit > 0 && input.size() > m_limit)
            return Invalid;
        if (m_digitsOnly)
            for (const QChar c : input)
                if (!c.isDigit())
                    return Invalid;
        return Acceptable;
    }

private:
    bool m_digitsOnly;
    mutable int m_limit = 0;
};

// Accepts only what the registry can store in a name (ISO-8859-1).
class Latin1Validator : public QValidator {
public:
    using QValidator::QValidator;
    // One character above 0xFF refuses the whole edit, so pasted text containing such a character
    // is dropped entirely.
    State validate(QString& input, int&) const override
    {
        for (const QChar c : input)
            if (c.unicode() > 0xFF)
                return Invalid;
        return Acceptable;
    }
};

// The banner and the left pane (bitmaps 178 and 204).
class Banner : public QWidget {
public:
    Banner(QWidget* parent, bool leftPane) : QWidget(parent), m_leftPane(leftPane) {}

protected:
    // The left pane translates to its centre, 7 pixels to the right, and turns -90 degrees so the
    // caption reads from bottom to top. The 300x40 box is centred on the origin, which keeps the
    // text centred on that point.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_leftPane) {
            QLinearGradient gradient(0, 0, 0, height());
            gradient.setColorAt(0, kCaptionBlue);
            gradient.setColorAt(1, QColor(6, 32, 64));
            painter.fillRect(rect(), gradient);
            painter.setPen(Qt::white);
            QFont font = painter.font();
            font.setPixelSize(18);
            font.setBold(true);
            painter.setFont(font);
            painter.translate(width() / 2 + 7, height() / 2);
            painter.rotate(-90);
            painter.drawText(QRect(-150, -20, 300, 40), Qt::AlignCenter, "TillSuite");
        } else {
            painter.fillRect(rect(), Qt::white);
            painter.setPen(kCaptionBlue);
            QFont font = painter.font();
            font.setPixelSize(20);
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(rect().adjusted(12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             "TillSetup");
        }
    }

private:
    bool m_leftPane;
};

// Turns a Qt key into the numeric key code PreTranslateKey takes, with 0 for any key not listed.
// Keypad 5 gives 0x65, the main-row 5 gives '5' (0x35), and a letter always gives its capital code
// because Shift is passed on separately.
int virtualKey(const QKeyEvent* event)
{
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return (event->modifiers() & Qt::KeypadModifier) ? 0x60 + (key - Qt::Key_0) : '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    switch (key) {
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Backspace:
        return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 0x09;
    case Qt::Key_Delete:
        return 0x2E;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    default:
        return 0;
    }
}

}  // namespace

// The controller needs this window as its host before anything else. build must run before
// OnInitDialog because host calls such as SetFrenchMenu use widgets made there. The signals are
// connected only after the form has been filled, and the last line shows the first state.
ConfigurationWindow::ConfigurationWindow(RegistryApi& registry, DosDeviceSource dosDevices, QWidget* parent)
    : QDialog(parent)
{
    m_controller = std::make_unique<CFinal_UIDlg>(*this, registry, std::move(dosDevices));
    build();
    m_controller->OnInitDialog();
    wire();
    SyncToWidgets();
}

ConfigurationWindow::~ConfigurationWindow()
{
    // The children go after this body has run, moving the focus: this
    // window must no longer hear of it.
    disconnect(m_focusWatch);
    // Removes the application-wide filter, so eventFilter no longer runs while the children are
    // being destroyed.
    qApp->removeEventFilter(this);
    // The help window is created without this dialog as its parent, so it is closed here
    // explicitly.
    if (m_help)
        m_help->close();
}

QWidget* ConfigurationWindow::Control(int id) const
{
    // Looks up the widgets that build registered through put.
    return dialog::itemById(m_widgets, id);
}

QAction* ConfigurationWindow::MenuAction(int command) const
{
    return dialog::itemById(m_actions, command);
}

int ConfigurationWindow::idOf(const QWidget* widget) const
{
    return dialog::idOfControl(m_widgets, widget);
}

void ConfigurationWindow::build()
{
    setObjectName("IDD_TillSetup");
    setWindowTitle(qs(T(str::kCaption)));
    setWindowIcon(tillSetupIcon());
    CentreWhenFirstShown(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Every geometry below is in absolute pixels inside this 582x463 size. No layout is used.
    setFixedSize(582, 463);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tillSetupFace());
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);

    buildMenu();
    // Takes the object name from kControlNames when the id is listed there, sets the position and
    // registers the widget by id. A second put with the same id replaces the first entry.
    auto put = [&](int id, QWidget* widget, QRect where) {
        for (const ControlName& control : kControlNames)
            if (control.id == id)
                widget->setObjectName(control.name);
        widget->setGeometry(where);
        m_widgets[id] = widget;
    };
    const FormModel& form = m_controller->Form();
    (void)form;

    // Pictures and group boxes first: the controls lie above them.
    put(IDC_LEFT_PANE, new Banner(this, true), QRect(0, 22, 130, 441));
    // The banner widget draws the program's title on white.
    put(IDC_STATICLOGO, new Banner(this, false), QRect(140, 28, 432, 40));
    // Group boxes: a plain frame on the dialog's background, the caption in
    // the banner's blue.
    for (const auto& [id, where] : {std::pair{IDC_DeviceFiles, QRect(140, 98, 432, 80)},
                                    std::pair{IDC_CONNECTIONSETTINGGROUPBOX, QRect(140, 184, 432, 80)},
                                    std::pair{IDC_ServiceObjectSettings, QRect(140, 286, 432, 110)}}) {
        auto* group = new QGroupBox(this);
        group->setStyleSheet("QGroupBox { border: 1px solid rgb(160, 160, 160); margin-top: 9px;"
                             " color: rgb(14, 71, 136); font-weight: bold; }"
                             "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }");
        put(id, group, where);
    }

    auto* add = new QRadioButton(this);
    auto* edit = new QRadioButton(this);
    put(IDC_ADDDEVICERADIO, add, QRect(150, 72, 170, 22));
    put(IDC_EDITREMOVERADIO, edit, QRect(330, 72, 200, 22));
    // The group makes the two radios exclusive. Their checked state is still set from the form on
    // every sync.
    auto* radios = new QButtonGroup(this);
    radios->addButton(add);
    radios->addButton(edit);

    auto label = [&](int id, QRect where) { put(id, new QLabel(this), where); };
    label(IDC_DEVICECATEGORYLABEL, QRect(155, 117, 140, 22));
    label(IDC_DEVICENAMELABEL, QRect(155, 147, 140, 22));
    // Shares its rectangle with IDC_DEVICENAMELABEL. Only the visibility flags in the form decide
    // which of the two appears. The same holds for the name edit and name combo, and for the Add
    // and Modify buttons.
    label(IDC_DEVICENAMELABEL_ADD, QRect(155, 147, 140, 22));
    label(IDC_CONNECTIONTYPELABEL, QRect(155, 203, 140, 22));
    label(IDC_COMPORT, QRect(155, 233, 140, 22));
    label(IDC_PORTNUMBER, QRect(150, 266, 420, 18));
    label(IDC_TIMEOUTLABEL, QRect(155, 305, 140, 22));
    label(IDC_INFINITETIMEOUTlLABEL, QRect(155, 335, 140, 22));
    label(IDC_AIMMODELABEL, QRect(155, 365, 140, 22));

    auto combo = [&](int id, QRect where, bool editable) {
        auto* box = new DropComboBox(this);
        box->setEditable(editable);
        // NoInsert keeps Enter from adding typed text to the list, which the form would not know
        // about.
        box->setInsertPolicy(QComboBox::NoInsert);
        put(id, box, where);
        return box;
    };
    QComboBox* category = combo(IDC_SUBKEYS, QRect(300, 115, 255, 24), false);
    QPalette categoryPalette = category->palette();
    categoryPalette.setColor(QPalette::Button, tillSetupFace());
    category->setPalette(categoryPalette);
    auto* name = new QLineEdit(this);
    name->setValidator(new Latin1Validator(name));
    put(IDC_ENTERDEVICENAME, name, QRect(300, 145, 255, 24));
    put(IDC_DEVICENAMECOMBO, new CTTComboBox(this), QRect(300, 145, 255, 24));
    combo(IDC_CONNECTIONCOMBO, QRect(300, 201, 255, 24), false);
    // The port box accepts any characters, while the two timeout boxes accept digits only. All
    // three get their length limit from the form on each sync.
    QComboBox* port = combo(IDC_COMPORTCOMBO, QRect(300, 231, 255, 24), true);
    port->setValidator(new TypedLimit(false, port));
    for (const auto& [id, where] : {std::pair{IDC_TIMEOUTCOMBO, QRect(300, 303, 255, 24)},
                                    std::pair{IDC_INFINITECOMBO, QRect(300, 333, 255, 24)}}) {
        QComboBox* box = combo(id, where, true);
        box->setValidator(new TypedLimit(true, box));
    }
    combo(IDC_AIMMODECOMBO, QRect(300, 363, 255, 24), false);

    auto button = [&](int id, QRect where) {
        auto* b = new CClrButton(this);
        b->SetColor(syscolor::kBlack, kFace);
        // With autoDefault off, no button turns into the default button, so Enter is left to
        // PreTranslateKey.
        b->setAutoDefault(false);
        put(id, b, where);
    };
    button(IDC_ADDBUTTON, QRect(150, 410, 130, 30));
    button(IDC_MODIFY, QRect(150, 410, 130, 30));
    button(IDC_REMOVE, QRect(290, 410, 130, 30));
    button(IDC_VALIDATEEXE, QRect(428, 410, 150, 30));
    auto* help = new QPushButton("?", this);
    help->setAutoDefault(false);
    put(IDC_VALIDATION, help, QRect(540, 72, 26, 22));

    // Tab order as the template's.
    QWidget* previous = nullptr;
    // Follows the order of kControlNames. Labels and group boxes take no focus and are skipped, as
    // are ids with no widget.
    for (const ControlName& control : kControlNames) {
        QWidget* widget = Control(control.id);
        if (widget == nullptr || qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QGroupBox*>(widget) != nullptr)
            continue;
        if (previous != nullptr)
            setTabOrder(previous, widget);
        previous = widget;
    }
}

void ConfigurationWindow::buildMenu()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName("Menu151");
    m_menuBar->setGeometry(0, 0, 582, 22);
    // Menus and actions are created without text. Only their string ids are stored, so they stay
    // blank until SetFrenchMenu fills them in.
    auto menu = [&](QMenu* parent, UINT text) {
        QMenu* m = parent != nullptr ? parent->addMenu(QString()) : m_menuBar->addMenu(QString());
        m_menuTexts[m] = text;
        return m;
    };
    auto item = [&](QMenu* parent, UINT text, int command) {
        QAction* action = parent->addAction(QString());
        m_actionTexts[action] = text;
        m_actions[command] = action;
        // The menu command id is passed straight to OnCommand.
        connect(action, &QAction::triggered, this, [this, command] { act([&] { m_controller->OnCommand(command); }); });
    };
    QMenu* file = menu(nullptr, str::kMenuFile);
    QMenu* device = menu(file, str::kMenuDevice);
    item(device, str::kMenuAdd, ID_FILE_DEVICE_ADDDEVICE);
    item(device, str::kMenuModify, ID_FILE_DEVICE_MODIFYDEVICE);
    item(device, str::kMenuRemove, ID_FILE_DEVICE_DELETEDEVICE);
    item(file, str::kMenuExit, ID_FILE_EXIT);
    QMenu* view = menu(nullptr, str::kMenuView);
    item(view, str::kMenuValidation, ID_VALIDATIONMENU);
    QMenu* helpMenu = menu(nullptr, str::kMenuHelp);
    item(helpMenu, str::kMenuHelpDoc, ID_HELP_HELPDOCVIEW);
    item(helpMenu, str::kMenuAbout, ID_HELP_ABOUT);

    // Accelerator table 153, and F1.
    const std::pair<QKeySequence, int> accelerators[] = {
        {QKeySequence(Qt::ALT | Qt::Key_A), ID_FILE_DEVICE_ADDDEVICE},
        {QKeySequence(Qt::ALT | Qt::Key_M), ID_FILE_DEVICE_MODIFYDEVICE},
        {QKeySequence(Qt::ALT | Qt::Key_R), ID_FILE_DEVICE_DELETEDEVICE},
        {QKeySequence(Qt::ALT | Qt::Key_U), ID_HELP_ABOUT},
        {QKeySequence(Qt::ALT | Qt::Key_X), ID_FILE_EXIT},
        {QKeySequence(Qt::ALT | Qt::Key_Y), ID_VALIDATIONMENU},
        {QKeySequence(Qt::Key_F1), ID_HELP_HELPDOCVIEW},
    };
    // These shortcuts send the same command ids as the menu items and also go through act.
    for (const auto& [keys, command] : accelerators) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, command] { act([&] { m_controller->OnCommand(command); }); });
    }
}

void ConfigurationWindow::SetFrenchMenu(bool french)
{
    m_french = french;
    m_menuBar->setObjectName(french ? "Menu167" : "Menu151");
    // Each stored string id is shifted by the French offset, so the French table must keep the
    // same order as the default one.
    const UINT offset = french ? str::kFrenchMenuOffset : 0;
    for (const auto& [menu, text] : m_menuTexts)
        menu->setTitle(qs(T(text + offset)));
    for (const auto& [action, text] : m_actionTexts)
        action->setText(qs(T(text + offset)));
}

template <typename Handler>
void ConfigurationWindow::act(Handler handler)
{
    // Skips handlers while SyncToWidgets is updating the widgets. After a handler runs, a full
    // sync shows whatever it changed in the form.
    if (m_syncing)
        return;
    handler();
    SyncToWidgets();
}

void ConfigurationWindow::wire()
{
    // Each button's control id also serves as its command id.
    for (int id : {IDC_ADDDEVICERADIO, IDC_EDITREMOVERADIO, IDC_ADDBUTTON, IDC_MODIFY, IDC_REMOVE, IDC_VALIDATEEXE,
                   IDC_VALIDATION}) {
        auto* b = static_cast<QAbstractButton*>(Control(id));
        connect(b, &QAbstractButton::clicked, this, [this, id] { act([&] { m_controller->OnCommand(id); }); });
    }
    FormModel& form = m_controller->Form();
    const std::pair<int, void (CFinal_UIDlg::*)()> selections[] = {
        {IDC_SUBKEYS, &CFinal_UIDlg::OnSelchangeSubkeys},
        {IDC_DEVICENAMECOMBO, &CFinal_UIDlg::OnSelchangeDevicenamecombo},
        {IDC_CONNECTIONCOMBO, &CFinal_UIDlg::OnSelchangeConnectioncombo},
        {IDC_COMPORTCOMBO, &CFinal_UIDlg::OnSelchangeComportcombo},
        {IDC_TIMEOUTCOMBO, &CFinal_UIDlg::OnSelchangeTimeoutcombo},
        {IDC_INFINITECOMBO, &CFinal_UIDlg::OnSelchangeInfinitecombo},
        {IDC_AIMMODECOMBO, &CFinal_UIDlg::OnSelchangeAimmodecombo},
    };
    for (const auto& [id, handler] : selections) {
        auto* box = static_cast<QComboBox*>(Control(id));
        // activated fires only on a user's choice. The index is written into the form before the
        // handler runs, so the handler reads the new selection. form is the controller's own model
        // and lives as long as the controller.
        connect(box, QOverload<int>::of(&QComboBox::activated), this, [this, id, handler = handler, &form](int index) {
            if (m_syncing)
                return;
            form.SetCurSel(id, index);
            act([&] { (m_controller.get()->*handler)(); });
        });
    }
    const std::pair<int, void (CFinal_UIDlg::*)()> edits[] = {
        {IDC_COMPORTCOMBO, &CFinal_UIDlg::OnEditupdateComportcombo},
        {IDC_TIMEOUTCOMBO, &CFinal_UIDlg::OnEditchangeTimeoutcombo},
        {IDC_INFINITECOMBO, &CFinal_UIDlg::OnEditchangeInfinitecombo},
    };
    for (const auto& [id, handler] : edits) {
        auto* box = static_cast<QComboBox*>(Control(id));
        // textEdited and not textChanged, so text put in by SyncToWidgets is not echoed back into
        // the form.
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, id, handler = handler, &form](const QString& t) {
            if (m_syncing)
                return;
            form.SetWindowText(id, t.toStdString());
            act([&] { (m_controller.get()->*handler)(); });
        });
        box->lineEdit()->installEventFilter(this);
    }
    auto* name = static_cast<QLineEdit*>(Control(IDC_ENTERDEVICENAME));
    // Only stores the typed name. No handler runs, and the controller reads the text when a
    // command uses it.
    connect(name, &QLineEdit::textEdited, this, [this, &form](const QString& t) {
        if (!m_syncing)
            form.SetWindowText(IDC_ENTERDEVICENAME, t.toStdString());
    });
    name->installEventFilter(this);
    const std::pair<int, void (CFinal_UIDlg::*)()> dropDowns[] = {
        {IDC_CONNECTIONCOMBO, &CFinal_UIDlg::OnDropdownConnectioncombo},
        {IDC_TIMEOUTCOMBO, &CFinal_UIDlg::OnDropdownTimeoutcombo},
        {IDC_INFINITECOMBO, &CFinal_UIDlg::OnDropdownInfinitecombo},
        {IDC_COMPORTCOMBO, &CFinal_UIDlg::OnDropdownComportcombo},
    };
    for (const auto& [id, handler] : dropDowns)
        static_cast<DropComboBox*>(Control(id))->onDropDown = [this, handler = handler] {
            act([&] { (m_controller.get()->*handler)(); });
        };
    // The device name box is a CTTComboBox with its own signal for an opening list.
    connect(static_cast<CTTComboBox*>(Control(IDC_DEVICENAMECOMBO)), &CTTComboBox::aboutToShowPopup, this,
            [this] { act([&] { m_controller->OnDropdownDevicenamecombo(); }); });
    // Records focus changes only for registered controls of this window. Setting m_appliedFocus
    // means the next sync does not move the focus back. When now is null, idOf gives 0 and the id
    // check stops before now is used.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        const int id = idOf(now);
        if (id != 0 && now->window() == this) {
            m_controller->Form().SetFocus(id);
            m_appliedFocus = id;
        }
    });
    qApp->installEventFilter(this);
}

void ConfigurationWindow::SyncToWidgets()
{
    m_syncing = true;
    const FormModel& form = m_controller->Form();
    // Ids with no entry in the form are left as they are.
    for (const auto& [id, widget] : m_widgets) {
        if (!form.Has(id))
            continue;
        const FormModel::Control& c = form.At(id);
        widget->setEnabled(c.enabled);
        widget->setVisible(c.visible);
        widget->setToolTip(qs(c.tooltip));
        if (auto* box = qobject_cast<QComboBox*>(widget)) {
            QStringList items;
            for (const std::string& item : c.items)
                items << qs(item);
            QStringList current;
            for (int i = 0; i < box->count(); ++i)
                current << box->itemText(i);
            // The list is rebuilt only when its items differ, so an unchanged list keeps its
            // state.
            if (items != current) {
                box->clear();
                box->addItems(items);
            }
            if (box->currentIndex() != c.selected)
                box->setCurrentIndex(c.selected);
            // Runs after setCurrentIndex, because that call replaces an editable box's text with
            // the item's text. The form's text is therefore applied last.
            if (box->isEditable()) {
                if (box->lineEdit()->text() != qs(c.text))
                    box->lineEdit()->setText(qs(c.text));
                if (auto* limit = dynamic_cast<const TypedLimit*>(box->validator()))
                    limit->setLimit(c.limit);
            }
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            if (line->text() != qs(c.text))
                line->setText(qs(c.text));
            if (c.limit > 0)
                line->setMaxLength(c.limit);
            // selectAll applies once: it is cleared in the form after use, which needs the
            // non-const Form().
            if (c.selectAll) {
                line->selectAll();
                m_controller->Form().At(id).selectAll = false;
            }
        } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            radio->setText(qs(c.text));
            radio->setChecked(c.checked);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text() != qs(c.text)) {
                button->setText(qs(c.text));
                // The accelerators, not the buttons' mnemonics, own Alt+letter.
                button->setShortcut(QKeySequence());
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            group->setTitle(qs(c.text));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(qs(c.text));
        }
    }
    for (const auto& [command, action] : m_actions)
        action->setEnabled(form.IsMenuItemEnabled(command));
    // Focus moves only when the form asks for a different control than the last one applied, so a
    // sync does not keep pulling the focus. An id with no widget is still recorded.
    if (form.Focus() != m_appliedFocus) {
        m_appliedFocus = form.Focus();
        if (QWidget* widget = Control(form.Focus()))
            widget->setFocus();
    }
    m_syncing = false;
}

bool ConfigurationWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    // This branch does not consume the event, so the edit still receives its focus.
    if (event->type() == QEvent::FocusIn && watched == Control(IDC_ENTERDEVICENAME)) {
        act([&] { m_controller->OnSetfocusEnterdevicename(); });
    } else if (event->type() == QEvent::KeyPress && widget != nullptr && widget->window() == this &&
               QApplication::activeModalWidget() == nullptr) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt and Ctrl combinations go on to the shortcuts.
        if ((key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) != 0)
            return QDialog::eventFilter(watched, event);
        // A key goes to the widget with the focus.
        const int focus = idOf(widget);
        std::string beforeCaret;
        if (focus == IDC_COMPORTCOMBO) {
            QLineEdit* line = static_cast<QComboBox*>(Control(IDC_COMPORTCOMBO))->lineEdit();
            // The port text to the left of the caret. For "COM1" with the caret at 3, this gives
            // "COM".
            beforeCaret = line->text().left(line->cursorPosition()).toStdString();
        }
        // Only a consumed key (Enter runs a command) can change the form.
        if (m_controller->PreTranslateKey(virtualKey(key), (key->modifiers() & Qt::ShiftModifier) != 0, focus,
                                          beforeCaret)) {
            SyncToWidgets();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ConfigurationWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape never closes the dialog; Enter is handled by the key rules.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void ConfigurationWindow::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        QDialog::closeEvent(event);
        return;
    }
    // A close from the title bar is refused and passed to OnClose, which decides whether the
    // dialog ends. Once EndDialog has set m_ending, closes pass through normally.
    event->ignore();
    act([&] { m_controller->OnClose(); });
}

void ConfigurationWindow::OnDeviceChange()
{
    act([&] { m_controller->OnDeviceChange(); });
}

void ConfigurationWindow::RaiseFromAnotherCopy()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void ConfigurationWindow::ShowMessage(const std::string& text, int kind)
{
    // act syncs only after the handler returns, so the form's latest state is shown here, behind
    // the modal box.
    SyncToWidgets();
    MsgBox box(qs(text), kind, this);
    box.exec();
}

int ConfigurationWindow::AskSaveChanges(const std::string& text)
{
    SyncToWidgets();
    CAddDevice prompt(qs(text), this);
    prompt.exec();
    return prompt.Choice();
}

bool ConfigurationWindow::ConfirmRemove()
{
    SyncToWidgets();
    CConfirmation confirmation(this);
    return confirmation.exec() == QDialog::Accepted;
}

void ConfigurationWindow::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

bool ConfigurationWindow::RaiseWindow(const std::string& title)
{
    return dialog::raiseWindowTitled(qs(title));
}

void ConfigurationWindow::OpenHelp(const std::string& path)
{
    // Each call opens a new window, and m_help keeps only the latest one.
    auto* help = new HelpWindow(qs(path), qs(T(str::kHelpTitle)));
    m_help = help;
    help->show();
}

bool ConfigurationWindow::LaunchProgram(const ProgramToStart& program)
{
    return StartProgram(program);
}

void ConfigurationWindow::CloseWindowTitled(const std::string& title)
{
    dialog::closeWindowsTitled(qs(title), this);
}

void ConfigurationWindow::EndDialog(int result)
{
    // Set before done, so a close arriving during the end is not sent back to OnClose.
    m_ending = true;
    done(result);
}
