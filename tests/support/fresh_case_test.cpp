// The per-case set-up of tests/support/FreshCase.cpp, seen from a test
// program run by hand: every case gets a registry and a working folder of
// its own, a case that cannot have them fails rather than use the registry
// the environment names, which in such a run is the user's own, and the
// program leaves nothing behind, so that it passes again in the same folder.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace fresh_case_test {
namespace {

struct ProbeRun {
    bool passed = false;
    std::string output;
};

// A variable set to a value, or taken out of the environment.
using Variable = std::pair<std::string, std::optional<std::string>>;

// Runs the probe program in `folder` as a program run by hand runs: with
// VX_REGISTRY naming `registry` (the user's registry in such a run),
// without the case folder that a process started by a test inherits, and
// with the `changes` made to this process's environment.
ProbeRun runProbe(const std::string& folder, const std::string& registry, std::vector<Variable> changes = {})
{
    const std::string probe = vxtest::programDirectory() + "/vx_fresh_case_probe";
    changes.emplace_back("VX_TEST_CASE_FOLDER", std::nullopt);
    changes.emplace_back("VX_REGISTRY", registry);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        bool changed = false;
        for (const auto& [name, value] : changes)
            changed = changed || variable.rfind(name + "=", 0) == 0;
        if (!changed)
            variables.push_back(variable);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(probe.c_str()), nullptr};

    int out[2];
    if (::pipe(out) != 0)
        return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.c_str()) == 0)
            ::execve(probe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ProbeRun run;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

TEST(FreshCase, ACaseRunsOnARegistryOfItsOwnOrFails)
{
    vxtest::TempDir temp;
    const std::string usersRegistry = temp.file("users-registry.db");
    struct Case {
        const char* name;
        std::string folder;
        bool passes;
    };
    const Case cases[] = {
        {"the case folder can be made", temp.path().string(), true},
        // Nobody, root included, makes a folder in /proc.
        {"the case folder cannot be made", "/proc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeRun run = runProbe(c.folder, usersRegistry);
        EXPECT_EQ(c.passes, run.passed) << run.output;
        if (!c.passes) {
            EXPECT_NE(run.output.find("no case folder"), std::string::npos) << run.output;
        }
        EXPECT_FALSE(std::filesystem::exists(usersRegistry)) << run.output;
    }
}

// The value the probe printed for `name` ("" when it printed none).
std::string printed(const std::string& output, const std::string& name)
{
    const std::string label = "\n" + name + ": ";
    const std::size_t at = ("\n" + output).find(label);
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + label.size() - 1;
    return output.substr(start, output.find('\n', start) - start);
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Run by hand, all cases share one process and the folder it started in:
// what a case writes by a relative name lands in a folder of its own, and
// the runtime directory the program makes for itself (with Qt's, which Qt
// would otherwise make under the temporary folder and keep) goes at exit.
// A second run in the same folder then meets nothing of the first.
TEST(FreshCase, AProgramRunTwiceByHandInOneFolderPassesAndLeavesNothingBehind)
{
    vxtest::TempDir temp;
    const std::filesystem::path work = temp.path() / "work";
    const std::filesystem::path temporary = temp.path() / "tmp";
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(temporary);
    const std::vector<Variable> byHand = {
        {"VX_RUNTIME_DIR", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", temporary.string()},
    };
    for (const char* round : {"first run", "second run"}) {
        SCOPED_TRACE(round);
        const ProbeRun run = runProbe(work.string(), temp.file("users-registry.db"), byHand);
        EXPECT_TRUE(run.passed) << run.output;
        for (const char* variable : {"VX_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
            EXPECT_EQ(printed(run.output, variable).rfind(temporary.string() + "/", 0), 0u) << run.output;
        EXPECT_EQ(entriesOf(work), std::vector<std::string>{});
        EXPECT_EQ(entriesOf(temporary), std::vector<std::string>{});
    }
}

// Run by hand, a program that failed keeps the SDK log it made in its
// folder, and says where it is.
TEST(FreshCase, AProgramThatFailedByHandKeepsItsSdkLogAndNamesIt)
{
    vxtest::TempDir temp;
    const ProbeRun run =
        runProbe(temp.path().string(), temp.file("users-registry.db"), {{"VX_FRESH_CASE_PROBE_FAILS", "1"}});
    EXPECT_FALSE(run.passed) << run.output;
    const std::string log = temp.file("scanningsdk.log");
    EXPECT_NE(run.output.find("The SDK log of this run stays: " + log + "\n"), std::string::npos) << run.output;
    EXPECT_NE(vxtest::readFile(log).find("FreshCaseProbe"), std::string::npos);
}

// An excuse a test makes reaches the notes of the script phase that runs
// it, with the test's name, as one line; outside a phase it is only printed.
TEST(FreshCase, AnExcuseReachesThePhaseNotesWithTheTestsName)
{
    vxtest::TempDir temp;
    const std::string notes = temp.file("notes");
    { std::ofstream(notes) << "earlier\n"; }
    ::setenv("VX_PHASE_NOTES", notes.c_str(), 1);
    vxtest::noteExcused("round 3 run again:\nthe scanner was 40 ms late");
    ::unsetenv("VX_PHASE_NOTES");
    vxtest::noteExcused("not noted");
    EXPECT_EQ(vxtest::readFile(notes),
              "earlier\nexcused: FreshCase.AnExcuseReachesThePhaseNotesWithTheTestsName: round 3 run again: the scanner "
              "was 40 ms late\n");
}

}  // namespace
}  // namespace fresh_case_test
