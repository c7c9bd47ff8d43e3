// One QApplication for a test process (offscreen unless the environment
// says otherwise), and helpers for the dialog tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

class QApplication;

namespace vxtest {

QApplication& qtApp();

// Runs `action` once the next modal dialog is open (from the event loop),
// then the caller's modal exec() continues. `action` gets the dialog. A
// request replaces one still waiting.
void whenModalOpens(std::function<void(QWidget* dialog)> action);

// A grab of the widget; saved as PNG under $VX_SHOTS_DIR/<name>.png when
// that variable is set.
QImage grabAndKeep(QWidget* widget, const std::string& name);

// Whether any pixel of `image` inside `area` has exactly `colour`.
bool hasColour(const QImage& image, const QRect& area, const QColor& colour);

// The push buttons under `root` shown now whose caption (its mnemonic
// marker aside) lacks `margin` pixels of room on each side inside the
// button, and the labels shown whose text does not fit them, described as
// "name \"text\": needs N of W pixels" (or "needs a height of N of H").
std::vector<std::string> captionsWithoutRoom(const QWidget* root, int margin);

// Every text a user reads in a window, keyed by where it stands: the
// window's title and, under it, the texts of labels, buttons, group boxes,
// list entries, edits (text and placeholder), text boxes and tooltips, and
// the menu bar's menus and entries, hidden ones too. The key is the path of
// widget classes, object names (but the menu bar's, which names the menu of
// one language) and places among their siblings (a menu entry's object
// name, when it has one), so that two runs of the same window in two
// languages give the same keys.
std::map<std::string, QString> screenTexts(const QWidget* window);

// The keys a window answers that two of its parts take: a shortcut's, a
// menu entry's, a shown button's mnemonic (the key Alt and the letter after
// "&") and the mnemonics of the menu bar's top-level entries, each of which
// must have one. Qt runs neither part on a key two of them take. "key or
// menu: what takes it" each.
std::vector<std::string> keyClashes(const QWidget* window);

// The texts of `translated` that are still the same as the text at the same
// place in `english`, but for `allowed` (names kept in every language and
// words that are the same in both): "place: text" each.
std::vector<std::string> untranslated(const std::map<std::string, QString>& english,
                                      const std::map<std::string, QString>& translated,
                                      const std::set<QString>& allowed);

// The room a caption keeps from its button's edges: the focus rectangle is
// drawn 4 pixels inside, and the caption stays clear of it.
constexpr int kCaptionMargin = 6;

// Whether the window's frame has its middle within a pixel of the middle of
// its screen's free area.
bool centredOnScreen(const QWidget* window);

}  // namespace vxtest

// Failures show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
