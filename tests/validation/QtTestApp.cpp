/*
 * Gives the validation tests one QApplication, created on first use and kept for the whole
 * process, and small helpers that work on it. whenModalOpens polls the event loop until a modal
 * dialog is shown and hands that dialog to a callback, so a test can answer a dialog that the code
 * under test runs with exec(). The screenshot, pixel, caption-fit and key-clash helpers each read
 * a live widget tree. screenTexts and untranslated are used as a pair: the first keys every
 * readable string by where it stands, so the second can compare the maps from two languages place
 * by place.
 */
#include "QtTestApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace vxtest {

QApplication& qtApp()
{
    // argc and argv are static because QApplication keeps referring to them for its whole life;
    // locals would leave it pointing into a finished stack frame.
    static int argc = 1;
    static char name[] = "vxtest";
    static char* argv[] = {name, nullptr};
    // The offscreen platform is chosen only when the environment names none, so a run can still
    // ask for a real display. It only matters before the first QApplication is built.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Built on the first call and never deleted, so every later call returns the same object and
    // every test in the process shares it.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void whenModalOpens(std::function<void(QWidget* dialog)> action)
{
    // A request whose dialog never came (its test failed first) would act
    // on the next test's dialog with what that test left behind: the new
    // request replaces it.
    static QPointer<QTimer> pending;
    // pending turns null once its timer is deleted, so only a request that is still waiting is
    // stopped here.
    if (pending) {
        pending->stop();
        pending->deleteLater();
    }
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(action));
    auto timer = new QTimer;
    pending = timer;
    // Checks every millisecond of event-loop time. A modal exec() keeps the loop running, so this
    // fires while the caller is blocked inside it.
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, shared] {
        QWidget* modal = QApplication::activeModalWidget();
        // activeModalWidget can name a dialog before it is shown; waiting for visibility means the
        // action gets a dialog that is on screen.
        if (modal == nullptr || !modal->isVisible())
            return;
        // Stopped before the action runs, so an action that spins its own event loop or opens
        // another dialog cannot fire this timeout again and act twice.
        timer->stop();
        timer->deleteLater();
        (*shared)(modal);
    });
    timer->start();
}

QImage grabAndKeep(QWidget* widget, const std::string& name)
{
    const QImage image = widget->grab().toImage();
    if (const char* dir = std::getenv("VX_SHOTS_DIR")) {
        // mkpath creates every missing directory on the way and succeeds if the directory already
        // exists; the ".png" suffix selects the format.
        QDir().mkpath(dir);
        image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }
    return image;
}

bool hasColour(const QImage& image, const QRect& area, const QColor& colour)
{
    // Clipping keeps pixel() inside the image. An area wholly outside it gives an empty rectangle,
    // no loop turns and false.
    const QRect clipped = area.intersected(image.rect());
    // rgb() drops alpha on both sides, so a pixel matches on red, green and blue alone.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (QColor(image.pixel(x, y)).rgb() == colour.rgb())
                return true;
    return false;
}

std::vector<std::string> captionsWithoutRoom(const QWidget* root, int margin)
{
    std::vector<std::string> short_;
    for (const QPushButton* button : root->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        // "&&" shows one ampersand, a lone "&" marks the mnemonic.
        QString caption = button->text();
        // Doubled ampersands are parked on a Unicode private-use character so that removing the
        // lone markers spares them. For example, "Save && &Quit" becomes "Save & Quit".
        caption.replace("&&", QChar(0xE000)).remove('&').replace(QChar(0xE000), "&");
        // Example: a caption 60 pixels wide with margin 6 needs 72, so a 70-pixel button is
        // reported as "needs 72 of 70 pixels". A font taller than the button is reported with
        // those same width figures.
        const int need = button->fontMetrics().horizontalAdvance(caption) + 2 * margin;
        if (need > button->width() || button->fontMetrics().height() > button->height())
            short_.push_back(button->objectName().toStdString() + " \"" + caption.toStdString() + "\": needs " +
                             std::to_string(need) + " of " + std::to_string(button->width()) + " pixels");
    }
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // Rich text is skipped because fontMetrics would measure the raw string, tags and all.
        if (!label->isVisible() || label->text().isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        const QRect room = label->contentsRect();
        const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QSize need =
            label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text()).size();
        const std::string name = label->objectName().toStdString() + " \"" + label->text().toStdString() + "\": ";
        if (need.width() > room.width())
            short_.push_back(name + "needs " + std::to_string(need.width()) + " of " + std::to_string(room.width()) +
                             " pixels");
        else if (need.height() > room.height())
            short_.push_back(name + "needs a height of " + std::to_string(need.height()) + " of " +
                             std::to_string(room.height()));
    }
    return short_;
}

namespace {

void menuTexts(const QList<QAction*>& actions, const std::string& place, std::map<std::string, QString>& texts)
{
    // The index also advances past separators, so an unnamed entry is keyed by its position among
    // all the menu's actions; the third action under "bar" is "bar/2".
    int index = 0;
    for (const QAction* action : actions) {
        const std::string key = place + "/" +
                                (action->objectName().isEmpty() ? std::to_string(index) : action->objectName().toStdString());
        ++index;
        if (action->isSeparator())
            continue;
        // A submenu's title is stored under its own key, and its entries nest below that key, as
        // in "bar/1" and "bar/1/0".
        texts[key] = action->text();
        if (action->menu() != nullptr)
            menuTexts(action->menu()->actions(), key, texts);
    }
}

void widgetTexts(const QWidget* widget, const std::string& place, std::map<std::string, QString>& texts)
{
    // Every widget gets a tip key, empty or not, so both languages produce the same set of keys.
    texts[place + " tip"] = widget->toolTip();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        texts[place] = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        texts[place] = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
        texts[place] = group->title();
    } else if (const auto* list = qobject_cast<const QComboBox*>(widget)) {
        for (int i = 0; i < list->count(); ++i)
            texts[place + " entry " + std::to_string(i)] = list->itemText(i);
        return;  // its pop-up and edit are its own
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        texts[place] = edit->text();
        texts[place + " placeholder"] = edit->placeholderText();
        return;
    } else if (const auto* box = qobject_cast<const QTextEdit*>(widget)) {
        texts[place] = box->toPlainText();
        return;
    } else if (const auto* bar = qobject_cast<const QMenuBar*>(widget)) {
        menuTexts(bar->actions(), place, texts);
        return;
    } else if (qobject_cast<const QMenu*>(widget) != nullptr) {
        return;  // read through the menu bar
    }
    // Only visited widget children advance the index, so layouts, timers and windows among the
    // children do not shift the positions.
    int index = 0;
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (childWidget == nullptr || childWidget->isWindow())
            continue;
        // A menu bar is named after its menu, which differs by language
        // (menu 129 or 216): its place alone pairs its texts.
        const bool menuBar = qobject_cast<const QMenuBar*>(childWidget) != nullptr;
        const std::string name = menuBar ? std::string() : childWidget->objectName().toStdString();
        // A key reads like "main/QPushButton[ok]#3", and a menu bar's like "main/QMenuBar[]#0".
        widgetTexts(childWidget,
                    place + "/" + childWidget->metaObject()->className() + "[" + name + "]#" + std::to_string(index++),
                    texts);
    }
}

}  // namespace

std::map<std::string, QString> screenTexts(const QWidget* window)
{
    std::map<std::string, QString> texts;
    // A window with no object name starts its child paths with "/".
    texts["title"] = window->windowTitle();
    widgetTexts(window, window->objectName().toStdString(), texts);
    return texts;
}

std::vector<std::string> keyClashes(const QWidget* window)
{
    const auto* bar = window->findChild<const QMenuBar*>();
    if (bar == nullptr)
        return {"no menu bar"};
    std::vector<std::pair<QKeySequence, std::string>> taken;  // a key and what takes it
    for (const QShortcut* shortcut : window->findChildren<const QShortcut*>())
        for (const QKeySequence& key : shortcut->keys())
            taken.emplace_back(key, "a shortcut");
    for (const QAction* action : window->findChildren<const QAction*>())
        for (const QKeySequence& key : action->shortcuts())
            taken.emplace_back(key, "the entry \"" + action->text().toStdString() + "\"");
    // Only buttons visible to the window are counted, and only those whose shortcut is not empty.
    for (const QAbstractButton* button : window->findChildren<const QAbstractButton*>())
        if (!button->shortcut().isEmpty() && button->isVisibleTo(window))
            taken.emplace_back(button->shortcut(), "the button \"" + button->text().toStdString() + "\"");
    std::vector<std::string> clashes;
    // Each pair is compared once, later against earlier. Three takers of one key therefore give
    // three lines, each naming the earlier taker first.
    for (std::size_t at = 0; at < taken.size(); ++at)
        for (std::size_t before = 0; before < at; ++before)
            if (taken[at].first == taken[before].first)
                clashes.push_back(taken[at].first.toString().toStdString() + ": " + taken[before].second + " and " +
                                  taken[at].second);
    std::vector<std::pair<QKeySequence, std::string>> menus;
    for (const QAction* top : bar->actions()) {
        // mnemonic() gives Alt plus the letter after a lone "&", or an empty sequence when the
        // title has none.
        const QKeySequence key = QKeySequence::mnemonic(top->text());
        const std::string name = top->text().toStdString() + ": ";
        if (key.isEmpty()) {
            clashes.push_back(name + "no key");
            continue;
        }
        for (const auto& [other, what] : menus)
            if (other == key)
                clashes.push_back(name + "the key of the menu \"" + what + "\"");
        for (const auto& [other, what] : taken)
            if (other == key)
                clashes.push_back(name + "the key of " + what);
        // Recorded only after its own checks, so a menu is never compared with itself and a clash
        // between two menus is reported once, under the later menu.
        menus.emplace_back(key, top->text().toStdString());
    }
    return clashes;
}

std::vector<std::string> untranslated(const std::map<std::string, QString>& english,
                                      const std::map<std::string, QString>& translated,
                                      const std::set<QString>& allowed)
{
    std::vector<std::string> same;
    for (const auto& [place, text] : translated) {
        const auto found = english.find(place);
        // Skips blank texts, places missing from the English map, texts that differ, and allowed
        // words. Places found only in English never come up, because the loop walks the translated
        // map; the results follow its key order.
        if (text.trimmed().isEmpty() || found == english.end() || found->second != text || allowed.count(text) != 0)
            continue;
        same.push_back(place + ": " + text.toStdString());
    }
    return same;
}

bool centredOnScreen(const QWidget* window)
{
    const QPoint screen = window->screen()->availableGeometry().center();
    const QPoint middle = window->frameGeometry().center();
    // QRect::center rounds down, so a frame and a free area whose sizes differ in parity cannot
    // line up exactly; one pixel either way is accepted.
    return std::abs(middle.x() - screen.x()) <= 1 && std::abs(middle.y() - screen.y()) <= 1;
}

}  // namespace vxtest

// LeakSanitizer: the font library that Qt's text rendering loads keeps its
// configuration caches for the life of the process and never frees them;
// they are not ours to fix.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
