// The screens of a dialog program in one language, for the tests that start
// each screen in English and in French.
#pragma once

#include "QtTestApp.h"

#include <functional>
#include <map>
#include <string>

class QWidget;

namespace vxtest {

// One language's screens of a program. The constructor sets the user's
// language: LANG, the program's strings file (`stringsFile`, copied from the
// build folder) in the working folder or none, and Qt's own translations.
// take() keeps a screen's texts (screenTexts), checks that its captions and
// labels have their room (captionsWithoutRoom) and, in French, keeps its
// picture as "<program>-<screen>-french".
class LanguageScreens {
public:
    LanguageScreens(std::string program, const std::string& stringsFile, bool french);
    void take(QWidget* screen, const std::string& name);
    // The modal dialog that `open` brings up, taken once shown, then closed.
    void takeModal(const std::function<void()>& open, const std::string& name);

    std::map<std::string, std::map<std::string, QString>> screens;

private:
    std::string m_program;
    bool m_french;
};

}  // namespace vxtest
