/*
 * Supplies the program's built-in English texts as one table from string id to text, and a short
 * lookup by id. The table is handed to the language manager through SetProgramStrings, which both
 * the application's constructor and the Basic View's controller call before any text is needed. T
 * then reads every text through that manager, so a French user's replacement strings win over
 * these entries id by id. Menu 216's entries sit at the English menu ids plus kFrenchMenuOffset in
 * the same table.
 */
#include "ProbeStrings.h"

namespace probe {

const CLanguageManager::StringTable& strings()
{
    // Built once, on the first call, and kept for the life of the process. C++ guarantees that
    // initialisation runs only once even when threads race. The French menu keys are computed, so
    // kMenuFile + kFrenchMenuOffset is 33250 + 100 = 33350.
    static const CLanguageManager::StringTable table = {
        {kOptionsGroup, "Validation Options"},
        {kDeviceNameLabel, "Device name"},
        {kSelect, "-- Select --"},
        {kVerifyLabel, "Verify device"},
        {kOutputGroup, "Device Output"},
        {kOutputPrompt,
         "\n\t   Please use the device to get the result here\n   (Note: The results are displayed only if connection "
         "is successful)"},
        {kConfigButton, "&Configuration Utility"},
        {kAdvancedButton, "&Advanced View"},
        {kScanner, "Scanner"},
        {kDeviceTypeLabel, "Device type"},
        {kAboutVersion, "TillProbe, Version 1.13.2.12"},
        {kAboutNotice, "Copyright (C) Varnex. All rights reserved."},
        {kDeviceRoot, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\"},
        {kWillBeClosed, "Currently opened device will be closed automatically"},
        {kOpening, "Opening the device ..."},
        {kImageScanner, "ImageScanner"},
        {kNoDeviceSelected, "No device selected"},
        {kNoDeviceExist, "No device exist"},
        {kTipConfig, "Click to open Configuration Utility"},
        {kTipAdvanced, "Click to open Advanced View"},
        {kTipVerify, "Click to verify the connection"},
        {kReadWithin, "Read data with in "},
        {kSetupProgram, "TillSetup"},
        {kNoSetup, "The TillSetup does not exist"},
        {kSetupNotStarted, "The TillSetup was not started:"},
        {kDefaultClaimTimeout, "10000"},
        {kAlreadyClaimed, "Device already claimed"},
        {kMaker, "Varnex"},
        {kManufacturer, "Manufacturer"},
        {kHelpFile, "TillProbe.html"},
        {kHelpTitle, "TillProbe"},
        {kNoHelp, "TillProbe help file does not exist"},
        {kOpened, "Device opened successfully"},
        {kClosed, "Device closed successfully"},
        {kClaimTimeoutName, "COMMANDTIMEOUT"},
        {kFullImageButton, "View full image"},
        {kTipFullImage, "Click to display image in fullscreen"},
        {kLogSwitchKey, "SOFTWARE\\OLEforRetail\\ServiceInfo\\Varnex\\Debugger"},
        {kLogSwitchValue, "Application"},
        {kLogStem, "ValidationLog"},
        {kServiceObjectException, "An exception has occured in service object"},
        {kApplicationException, "An exception has occured in application"},
        {kCaption, "TillProbe - Basic View"},
        {kAboutCaption, "About TillProbe"},
        {kAdvancedCaption, "TillProbe - Advanced View"},
        {kNoControls, "Install the relevant Control Objects to use the application"},
        {kNoControlsCaption, "Validation Utility"},
        {kSeconds, " seconds"},
        {kMenuFile, "&File"},
        {kMenuExit, "E&xit    Alt+X"},
        {kMenuView, "&View"},
        {kMenuAdvanced, "&Advanced View         Alt+A"},
        {kMenuConfig, "&Configuration Utility  Alt+C"},
        {kMenuHelp, "&Help"},
        {kMenuHelpFile, "TillProbe Help       F1"},
        {kMenuAbout, "Abo&ut TillProbe    Alt+U"},
        // The French menu bar's letters (F, H, D) are no entry's key: on a
        // key two of them take, neither works (Alt+A opens the Advanced View).
        {kMenuFile + kFrenchMenuOffset, "&Fichier"},
        {kMenuExit + kFrenchMenuOffset, "&Quitter    Alt+X"},
        {kMenuView + kFrenchMenuOffset, "Affic&hage"},
        {kMenuAdvanced + kFrenchMenuOffset, "Vue &avancée         Alt+A"},
        {kMenuConfig + kFrenchMenuOffset, "Utilitaire de &configuration  Alt+C"},
        {kMenuHelp + kFrenchMenuOffset, "Ai&de"},
        {kMenuHelpFile + kFrenchMenuOffset, "Aide de TillProbe       F1"},
        {kMenuAbout + kFrenchMenuOffset, "À &propos de TillProbe    Alt+U"},
    };
    // A reference to the static table, so every caller and the language manager share the same
    // entries without copying them.
    return table;
}

// Goes through the singleton rather than strings(). Texts from a loaded language file therefore
// replace these. The table must already have been registered with SetProgramStrings.
std::string T(UINT id)
{
    return CLanguageManager::GetInstance().GetString(id);
}

}  // namespace probe
