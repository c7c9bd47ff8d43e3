// The per-case set-up of tests/support/FreshCase.cpp, seen from a test
// program run by hand: every case gets a registry of its own, and a case
// that cannot have one fails rather than use the registry the environment
// names, which in such a run is the user's own.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fresh_case_test {
namespace {

struct ProbeRun {
    bool passed = false;
    std::string output;
};

// Runs the probe program in `folder` as a program run by hand runs: with
// VX_REGISTRY naming `registry` (the user's registry in such a run) and
// without the case folder that a process started by a test inherits.
ProbeRun runProbe(const std::string& folder, const std::string& registry)
{
    const std::string probe = vxtest::programDirectory() + "/vx_fresh_case_probe";
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        if (variable.rfind("VX_TEST_CASE_FOLDER=", 0) != 0 && variable.rfind("VX_REGISTRY=", 0) != 0)
            variables.push_back(variable);
    }
    variables.push_back("VX_REGISTRY=" + registry);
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

}  // namespace
}  // namespace fresh_case_test
