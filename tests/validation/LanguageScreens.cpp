/*
 * Prepares one language for a run, then records each screen's texts, checks its captions fit, and
 * saves French pictures. The constructor must run before any screen is made.
 */
#include "LanguageScreens.h"

#include "QtTranslations.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

namespace vxtest {

LanguageScreens::LanguageScreens(std::string program, const std::string& stringsFile, bool french)
    : m_program(std::move(program)), m_french(french)
{
    setenv("LANG", french ? "fr_FR.UTF-8" : "en_US.UTF-8", 1);
    // Removing the strings file first means an English run never finds one left over from an
    // earlier French run.
    std::filesystem::remove(stringsFile);
    if (french)
        std::filesystem::copy_file(programDirectory() + "/" + stringsFile, stringsFile);
    InstallQtTranslations();
}

void LanguageScreens::take(QWidget* screen, const std::string& name)
{
    // Pending events are handled first, so the captions are measured on the screen as it is laid
    // out.
    QApplication::processEvents();
    EXPECT_EQ(captionsWithoutRoom(screen, kCaptionMargin), std::vector<std::string>{})
        << name << (m_french ? " in French" : " in English");
    screens[name] = screenTexts(screen);
    if (m_french)
        grabAndKeep(screen, m_program + "-" + name + "-french");
}

void LanguageScreens::takeModal(const std::function<void()>& open, const std::string& name)
{
    bool taken = false;
    whenModalOpens([&](QWidget* dialog) {
        take(dialog, name);
        taken = true;
        dialog->close();
    });
    open();
    QApplication::processEvents();
    // `taken` stays false if no dialog was handed to the callback while `open` ran.
    EXPECT_TRUE(taken) << name;
}

}  // namespace vxtest
