#include "ConfigPath.h"

#include "platform/error.h"
#include "platform/runtime.h"

ConfigPathLine ReadConfigPath(const std::string& file)
{
    ConfigPathLine line;
    std::string text;
    std::string why;
    if (!platform::readRegularFile(file, kConfigPathLimit, &text, &why)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            line.refusal = file + " " + why;
        return line;
    }
    line.read = true;
    const std::size_t end = text.find('\n');
    line.folder = text.substr(0, end);
    if (!line.folder.empty() && line.folder.back() == '\r')
        line.folder.pop_back();
    return line;
}
