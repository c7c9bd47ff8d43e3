/*
 * Runs the simulator as a controller driven line by line: the options pick exactly one of a serial
 * model, a HID model or a flashable kind, that device is plugged, and its operations are bound
 * into a Device table of callbacks. One line "id path" goes to standard output, and then each
 * non-blank line of standard input is handled by runCommand and answered by one line, either "ok
 * <monotonic ns>" or "error ...". The Device also holds the menu and fault models last pushed, so
 * a verb edits only its own part before the whole model is sent again. At end of input a serial or
 * HID device is unplugged and the function returns 0.
 */
#include "simulator/control_mode.h"

#include "simulator/flashable.h"
#include "simulator/hid_model.h"
#include "simulator/hid_scanner.h"
#include "simulator/identity_model.h"
#include "simulator/menu_engine.h"
#include "simulator/serial_model.h"
#include "simulator/virtual_serial_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vxsim {
namespace {

// Prints the usage text to stderr and returns 2, the exit code for every option error.
int controlUsage()
{
    std::fprintf(stderr,
                 "usage: vxsimulator --control (--serial-model NAME | --hid-model NAME | --flashable KIND)\n"
                 "                   [--id NAME] [--identity NAME] [--serial-number SN] [--no-wire-time]\n");
    return 2;
}

// Decodes each pair of hex digits into one byte, so "4142" gives "AB". An odd length, or a pair
// that sscanf cannot read, gives nullopt. An empty string gives an empty byte string, not nullopt.
std::optional<std::string> fromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Steady-clock nanoseconds. This is not wall time, so it only compares with other readings from
// the same clock.
long long monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a command does to the device; false with a reason when refused.
struct Device {
    // Gets the label (the raw rest of the line), the one code-id byte and the two-character AIM.
    // An empty callback counts as a refusal.
    std::function<bool(const std::string& label, char codeId, const std::string& aim)> scan;
    std::function<bool(const std::string& bytes, int format)> image;
    std::function<bool(const std::string& bytes)> raw;
    std::function<void(const MenuModel&)> setMenu;
    std::function<void(const DataFaults&)> setFaults;
    // Every command text the device has received, as MenuEngine::commands()
    // lists them.
    std::function<std::vector<std::string>()> commands;
    // unplug and replug stay empty for a flashable device, so those verbs answer an error there.
    std::function<bool()> unplug;
    std::function<bool()> replug;
    // The menu last pushed to the device. The "rule" verb edits this copy and then sends all of
    // it, so earlier rules stay.
    MenuModel menu;
    // The faults set through these commands, so that one verb changes its
    // own fault and leaves the others.
    DataFaults faults;
    // How many commands had come when "silence COMMAND" was given.
    std::size_t silenceSetAt = 0;
};

// Setting the faults again starts a silence from a command over, as if that
// command had never come: a silence that has begun is made a plain one so
// that it stays.
void keepBegunSilence(Device& device)
{
    // Nothing to keep when no "silence COMMAND" is pending, or when the device cannot list its
    // commands.
    if (device.faults.silentFrom.empty() || !device.commands)
        return;
    const std::vector<std::string> commands = device.commands();
    // The start index is clamped to the list size so the search never runs past the end. For
    // example, with silenceSetAt 3 and five commands, only indices 3 and 4 are searched.
    const auto since = commands.begin() + static_cast<std::ptrdiff_t>(std::min(device.silenceSetAt, commands.size()));
    // The trigger has not come since the silence was set, so it stays pending.
    if (std::find(since, commands.end(), device.faults.silentFrom) == commands.end())
        return;
    device.faults.silent = true;
    device.faults.silentFrom.clear();
}

// Puts `rule` in place of one for the same command and address.
void putRule(std::vector<MenuRule>& rules, const MenuRule& rule)
{
    for (MenuRule& r : rules) {
        // The header must match too, so rules for the same command under different headers live
        // side by side.
        if (r.command == rule.command && r.address == rule.address && r.header == rule.header) {
            r = rule;
            return;
        }
    }
    rules.push_back(rule);
}

// Reads the verb up to the first whitespace and returns the single reply line. Each verb checks
// its own arguments before it touches the device.
std::string runCommand(Device& device, const std::string& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // Returns whatever follows the last extraction, with one leading space dropped. Labels can
    // therefore hold spaces: "scan E0 41 A B" gives the label "A B".
    auto rest = [&in] {
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text.front() == ' ')
            text.erase(0, 1);
        return text;
    };
    // The stamp is taken before the device acts, so "ok" reports when the command was taken up.
    const long long now = monotonicNanoseconds();
    const std::string ok = "ok " + std::to_string(now);
    if (verb == "scan") {
        std::string aim;
        std::string codeHex;
        in >> aim >> codeHex;
        const std::optional<std::string> code = fromHex(codeHex);
        // The AIM must be exactly two characters, and the code must be exactly one byte (two hex
        // digits).
        if (aim.size() != 2 || !code || code->size() != 1)
            return "error scan AIM CODEHEX [LABEL]";
        if (!device.scan || !device.scan(rest(), (*code)[0], aim))
            return "error not scanned";
        return ok;
    }
    if (verb == "image") {
        int format = -1;
        std::string hex;
        in >> format >> hex;
        const std::optional<std::string> bytes = fromHex(hex);
        // Only formats 0 to 8 are accepted. An unreadable format stays -1 and is refused.
        if (format < 0 || format > 8 || !bytes)
            return "error image FORMAT HEX";
        if (!device.image || !device.image(*bytes, format))
            return "error not sent";
        return ok;
    }
    if (verb == "raw") {
        std::string hex;
        in >> hex;
        const std::optional<std::string> bytes = fromHex(hex);
        if (!bytes)
            return "error raw HEX";
        if (!device.raw || !device.raw(*bytes))
            return "error not sent";
        return ok;
    }
    if (verb == "rule") {
        std::string command;
        std::string hex;
        in >> command >> hex;
        const std::optional<std::string> bytes = fromHex(hex);
        if (command.empty() || !bytes)
            return "error rule COMMAND HEX";
        if (!device.setMenu)
            return "error no menu rules on this device";
        MenuRule rule;
        rule.command = command;
        rule.value = *bytes;
        // With no echo, no mark and no status, the device answers the command with exactly these
        // bytes and no end mark.
        rule.echo = false;
        rule.mark = false;
        rule.withStatus = false;
        // Replaces an earlier rule for the same command with no address, instead of adding a
        // second one.
        putRule(device.menu.rules, rule);
        device.setMenu(device.menu);
        return ok;
    }
    if (verb == "silence" || verb == "talk" || verb == "late") {
        if (!device.setFaults)
            return "error no faults on this device";
        if (verb == "silence") {
            const std::string from = rest();
            // A bare "silence" silences at once. "silence CMD" leaves silent off and waits for
            // CMD. silenceSetAt records how many commands had already come, so that
            // keepBegunSilence looks only at later ones.
            device.faults.silent = from.empty();
            device.faults.silentFrom = from;
            device.silenceSetAt = device.commands ? device.commands().size() : 0;
        } else if (verb == "late") {
            std::string command;
            long long ms = -1;
            std::string extra;
            // A command and a non-negative number of milliseconds must both parse, and nothing may
            // follow them. A value of 0 removes that command's delay.
            if (!(in >> command >> ms) || ms < 0 || in >> extra)
                return "error late COMMAND MS";
            // This must run before setFaults below; otherwise pushing the faults again would undo
            // a silence that has already begun.
            keepBegunSilence(device);
            if (ms == 0)
                device.faults.lateAnswers.erase(command);
            else
                device.faults.lateAnswers[command] = std::chrono::milliseconds(ms);
        } else {
            // "talk" clears every fault, including late answers and pending silences.
            device.faults = DataFaults();
        }
        device.setFaults(device.faults);
        return ok;
    }
    if (verb == "unplug" || verb == "replug") {
        // Refers to the chosen callback without copying it. An empty or failing one gives "error
        // unplug failed" or "error replug failed".
        const auto& act = verb == "unplug" ? device.unplug : device.replug;
        if (!act || !act())
            return "error " + verb + " failed";
        return ok;
    }
    // Also reached by a line of only spaces, which gives an empty verb.
    return "error unknown command \"" + verb + "\"";
}

}  // namespace

// argv holds only the options. Index 0 is parsed as well, so anything else there is refused with
// the usage text.
int runControlMode(int argc, char** argv)
{
    std::string serialName;
    std::string hidName;
    std::string flashableName;
    std::string id;
    std::string serialNumber;
    bool wireTime = true;
    const IdentityModel* identity = nullptr;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option whose value is missing falls through to the usage error.
        const bool hasValue = i + 1 < argc;
        if (arg == "--serial-model" && hasValue)
            serialName = argv[++i];
        else if (arg == "--hid-model" && hasValue)
            hidName = argv[++i];
        else if (arg == "--flashable" && hasValue)
            flashableName = argv[++i];
        else if (arg == "--id" && hasValue)
            id = argv[++i];
        else if (arg == "--serial-number" && hasValue)
            serialNumber = argv[++i];
        else if (arg == "--identity" && hasValue) {
            // An unknown identity name is refused at once, not at the end.
            identity = findIdentityModel(argv[++i]);
            if (identity == nullptr)
                return controlUsage();
        } else if (arg == "--no-wire-time")
            wireTime = false;
        else
            return controlUsage();
    }
    // Each empty() counts 1, so the sum is 2 only when exactly one device option was given. A HID
    // model alone gives 1+0+1.
    if (serialName.empty() + hidName.empty() + flashableName.empty() != 2)
        return controlUsage();

    Device device;
    std::string path;
    std::unique_ptr<VirtualSerialPort> serial;
    std::unique_ptr<HidScanner> hid;
    std::unique_ptr<FlashableScanner> flashable;

    if (!serialName.empty()) {
        const SerialModel* found = findSerialModel(serialName);
        if (found == nullptr)
            return controlUsage();
        // Works on a copy, so the wire-time and identity changes leave the model table untouched.
        SerialModel model = *found;
        model.wireTime = wireTime;
        if (identity != nullptr)
            model.menu = identityMenu(*identity, model.menu);
        serial = std::make_unique<VirtualSerialPort>(model, id);
        if (!serial->plug()) {
            std::fprintf(stderr, "vxsimulator: %s\n", serial->lastError().c_str());
            return 1;
        }
        VirtualSerialPort* port = serial.get();
        // The id is read back after plugging, so the port supplies its own id when --id was empty.
        id = port->id();
        path = port->ptyPath();
        device.menu = model.menu;
        // The serial callbacks always report success; only replug can fail here.
        device.scan = [port](const std::string& label, char codeId, const std::string& aim) {
            port->scan(label, codeId, aim);
            return true;
        };
        device.image = [port](const std::string& bytes, int format) {
            port->sendImage(bytes, format);
            return true;
        };
        device.raw = [port](const std::string& bytes) {
            port->send(std::vector<unsigned char>(bytes.begin(), bytes.end()));
            return true;
        };
        device.setMenu = [port](const MenuModel& menu) { port->setMenuModel(menu); };
        device.setFaults = [port](const DataFaults& faults) { port->setDataFaults(faults); };
        device.commands = [port] { return port->menuCommands(); };
        device.unplug = [port] {
            port->unplug();
            return true;
        };
        device.replug = [port] { return port->plug(); };
    } else if (!hidName.empty()) {
        const HidModel* found = findHidModel(hidName);
        if (found == nullptr)
            return controlUsage();
        HidModel model = *found;
        if (identity != nullptr) {
            // The model's own answers (a terminal id, say) stay its own.
            MenuModel menu = identityMenu(*identity, model.menu);
            for (const MenuRule& rule : found->menu.rules)
                putRule(menu.rules, rule);
            model.menu = menu;
        }
        // A HID device with no --id is named after its model.
        if (id.empty())
            id = model.name;
        hid = std::make_unique<HidScanner>(model, id);
        if (!hid->plug()) {
            std::fprintf(stderr, "vxsimulator: %s\n", hid->lastError().c_str());
            return 1;
        }
        HidScanner* scanner = hid.get();
        path = scanner->hostPath();
        device.menu = model.menu;
        device.scan = [scanner](const std::string& label, char codeId, const std::string& aim) {
            return scanner->scan(label, codeId, aim);
        };
        device.image = [scanner](const std::string& bytes, int format) { return scanner->sendImage(bytes, format); };
        device.raw = [scanner](const std::string& bytes) { return scanner->sendMessage(bytes); };
        device.setMenu = [scanner](const MenuModel& menu) { scanner->setMenuModel(menu); };
        device.setFaults = [scanner](const DataFaults& faults) { scanner->setDataFaults(faults); };
        device.commands = [scanner] { return scanner->menuCommands(); };
        device.unplug = [scanner] {
            scanner->unplug();
            return true;
        };
        device.replug = [scanner] { return scanner->plug(); };
    } else {
        // Only scan is bound for a flashable device. image, raw, rule, the fault verbs and unplug
        // or replug answer errors.
        FlashableOptions options;
        if (!flashableKindFromName(flashableName, &options.kind))
            return controlUsage();
        // A flashable device with no --id gets the id "flashable".
        options.id = id.empty() ? "flashable" : id;
        if (identity != nullptr)
            options.identity = *identity;
        options.serialNumber = serialNumber;
        options.wireTime = wireTime;
        flashable = std::make_unique<FlashableScanner>(options);
        FlashableScanner* scanner = flashable.get();
        id = options.id;
        // The two HID kinds report their HID path, and every other kind reports its serial path.
        const bool overHid = options.kind == FlashableKind::hidPos || options.kind == FlashableKind::hidLob;
        path = overHid ? scanner->hidPath() : scanner->serialPath();
        device.scan = [scanner](const std::string& label, char codeId, const std::string& aim) {
            return scanner->scan(label, codeId, aim);
        };
    }

    // Flushed at once so a process reading the pipe sees the id and path before it sends any
    // command.
    std::printf("%s %s\n", id.c_str(), path.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Drops a trailing carriage return so CRLF input works. Blank lines get no answer at all.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::string answer = runCommand(device, line);
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    if (serial)
        serial->unplug();
    if (hid)
        hid->unplug();
    return 0;
}

}  // namespace vxsim
