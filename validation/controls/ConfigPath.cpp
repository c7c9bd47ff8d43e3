/*
 * Finds and starts the other dialog program. ReadConfigPath takes the folder line from the
 * settings file, FindProgramToStart judges the copy in that folder and then the bare name, and
 * StartProgram starts the file that was judged. Refusals and NothingStartedMessage turn the
 * refusals kept in ProgramToStart into text for the user when nothing was chosen.
 */
#include "ConfigPath.h"

#include "platform/error.h"
#include "platform/file_trust.h"
#include "platform/shell.h"

#include <cstdint>

ConfigPathLine ReadConfigPath(const std::string& file)
{
    ConfigPathLine line;
    std::string text;
    std::string why;
    if (!platform::readSettingsFile(file, kConfigPathLimit, &text, &why)) {
        // A missing file or folder just means there is no setting, so refusal stays empty; any
        // other failure records the file name and the reader's reason.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            line.refusal = file + " " + why;
        return line;
    }
    line.read = true;
    // With no newline, find gives npos and substr keeps the whole text; a trailing carriage return
    // is dropped, so "/opt/till/\r\nmore" gives "/opt/till/".
    const std::size_t end = text.find('\n');
    line.folder = text.substr(0, end);
    if (!line.folder.empty() && line.folder.back() == '\r')
        line.folder.pop_back();
    return line;
}

ProgramToStart FindProgramToStart(const std::string& file, const std::string& program)
{
    ProgramToStart found;
    found.config = ReadConfigPath(file);
    found.path = found.config.folder + program;
    // A folder line that names no folder leaves the bare name, which no
    // setting of the user's chose.
    std::string candidate = found.path;
    platform::FileTrust trust = platform::checkFileTrust(
        candidate, found.config.folder.empty() ? platform::FileUse::ProgramByBareName : platform::FileUse::Program);
    // Only an absent copy falls back to the bare name; a copy that is present but not trusted is
    // refused without a second try, and when neither copy is present both start and refusal stay
    // empty.
    if (!trust.present && !found.config.folder.empty()) {
        candidate = program;
        trust = platform::checkFileTrust(candidate, platform::FileUse::ProgramByBareName);
    }
    if (trust.trusted()) {
        found.start = candidate;
        found.program = trust.program;
    } else if (trust.present) {
        found.refusal = candidate + " " + trust.refusal;
    }
    return found;
}

std::vector<std::string> Refusals(const ProgramToStart& found)
{
    std::vector<std::string> refusals;
    for (const std::string* refusal : {&found.config.refusal, &found.refusal})
        if (!refusal->empty())
            refusals.push_back(*refusal);
    return refusals;
}

std::string NothingStartedMessage(const ProgramToStart& found, const std::string& missing,
                                  const std::string& notStarted)
{
    const std::vector<std::string> refusals = Refusals(found);
    if (refusals.empty())
        return missing;
    std::string message = notStarted;
    for (const std::string& refusal : refusals)
        message += "\n" + refusal;
    return message;
}

bool StartProgram(const ProgramToStart& found)
{
    // A result above 32 counts as started.
    return reinterpret_cast<std::uintptr_t>(platform::startJudgedProgram(found.program)) > 32;
}
