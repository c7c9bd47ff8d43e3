/*
 * Starts the validation program and runs its views. A named mutex lets only one copy run; a later
 * copy broadcasts a registered message and leaves. The first copy registers its strings and window
 * messages, then makes a Qt message pump and a message window. That window raises whichever view
 * is shown when the message arrives. Run then loops, creating the two hosted controls and one view
 * at a time. The loop alternates Basic and Advanced views while each asks to switch, and stops
 * when a view ends without asking or a control cannot be created.
 */
#include "TillProbeApp.h"

#include "AppLog.h"
#include "ProbeStrings.h"
#include "QtTranslations.h"

#include "platform/broadcast.h"
#include "platform/error.h"
#include "platform/sync.h"

#include <QApplication>
#include <QMessageBox>

UINT CTillProbeApp::RaiseMessage()
{
    // RegisterWindowMessageA gives every process the same id for the same string, which is how a
    // second copy's broadcast is understood by the first.
    static const UINT message = RegisterWindowMessageA("TillProbe raise");
    return message;
}

CTillProbeApp::CTillProbeApp()
{
    // Created already owned. GetLastError is read at once, because ERROR_ALREADY_EXISTS comes with
    // a valid handle to the other copy's mutex.
    m_mutex = CreateMutexA(nullptr, TRUE, kMutexName);
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // The handle to the other copy's mutex is dropped, so the destructor never releases a
        // mutex this process does not own. m_first stays false and Run returns 0 at once.
        if (m_mutex != nullptr)
            CloseHandle(m_mutex);
        m_mutex = nullptr;
        // Asks the copy already running to bring its view forward.
        PostMessageW(HWND_BROADCAST, RaiseMessage(), 0, 0);
        return;
    }
    m_first = true;
    CLanguageManager::GetInstance().SetProgramStrings(probe::strings());
    // Called for registration only, so both message ids exist before any window can receive them.
    CTillProbeDlg::AddDeviceMessage();
    RaiseMessage();
    m_pump = std::make_unique<QtMessagePump>();
    // Only a view that is currently shown is raised. The Basic View handles its own raising; any
    // other view is first restored from minimised, then raised and activated.
    m_messages = std::make_unique<MessageWindow>([this](UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == RaiseMessage() && m_shown) {
            if (auto* basic = qobject_cast<TillProbeWindow*>(m_shown.data())) {
                basic->RaiseFromAnotherCopy();
            } else {
                if (m_shown->isMinimized())
                    m_shown->showNormal();
                m_shown->raise();
                m_shown->activateWindow();
            }
        }
        return 0;
    });
}

CTillProbeApp::~CTillProbeApp()
{
    // Views go first, then the message window and pump they may rely on. The mutex is released
    // last, so a later copy can become the first.
    m_window.reset();
    m_messages.reset();
    m_pump.reset();
    if (m_mutex != nullptr) {
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }
}

int CTillProbeApp::Run()
{
    if (!m_first)
        return 0;
    try {
        bool advanced = false;
        for (;;) {
            {
                // New sites on each pass, so a view that replaces another gets controls of its
                // own. Both controls must be created, or the loop ends after the message.
                ControlSite scanner;
                ControlSite imageScanner;
                if (FAILED(scanner.Create(kScannerControlClsid)) ||
                    FAILED(imageScanner.Create(kImageScannerControlClsid))) {
                    // No view has chosen the user's language yet.
                    CLanguageManager::GetInstance().ChooseUserLanguage(CAppLog::kValidation.languageFile,
                                                                       CAppLog::kValidation.languageName);
                    QMessageBox box(QMessageBox::Information, QString::fromStdString(probe::T(probe::kNoControlsCaption)),
                                    QString::fromStdString(probe::T(probe::kNoControls)), QMessageBox::Ok);
                    box.setObjectName("NoControlsMessage");
                    box.exec();
                    break;
                }
                // The view's own sites hold the controls from here on; these
                // let go, so that each event reaches one sink.
                if (advanced)
                    m_advanced = std::make_unique<AdvancedWindow>(scanner.Dispatch(), imageScanner.Dispatch());
                else
                    m_window = std::make_unique<TillProbeWindow>(scanner.Dispatch(), imageScanner.Dispatch());
            }
            // One view at a time: the one shown ends before the other is made.
            if (advanced) {
                m_shown = m_advanced.get();
                m_advanced->exec();
                // The view has ended here. Trace: Advanced asks to switch, so advanced becomes
                // false and the next pass builds the Basic View; without a switch it stays true
                // and the loop ends.
                advanced = !m_advanced->SwitchRequested();
                m_advanced.reset();
                if (advanced)
                    break;
            } else {
                m_shown = m_window.get();
                m_window->exec();
                // Trace: Basic asks to switch, so advanced becomes true and the next pass builds
                // the Advanced View.
                advanced = m_window->SwitchRequested();
                m_window.reset();
                if (!advanced)
                    break;
            }
        }
    } catch (...) {
        // Whatever escapes the views ends the program normally.
    }
    // Reached on both the normal and the exception path, so no view or stale shown pointer
    // outlives Run.
    m_window.reset();
    m_advanced.reset();
    m_shown = nullptr;
    return 0;
}

int runTillProbe(int argc, char** argv)
{
    // The QApplication must exist before CTillProbeApp, whose constructor and Run create Qt
    // objects and message boxes.
    QApplication app(argc, argv);
    InstallQtTranslations();
    CTillProbeApp tillProbe;
    return tillProbe.Run();
}
