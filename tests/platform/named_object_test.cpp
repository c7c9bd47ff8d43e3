// Named objects: process-local names, and "Global\" names seen by a second
// process (this test program, started again on a helper test).

#include "PlatformTestSupport.h"

#include "TestSupport.h"

#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The parent's whole environment is copied into the helper process, with the helper's own
// variables appended.
extern char** environ;

namespace named_object_test {
namespace {

using vxtest::kBound;
using vxtest::ScopedHandle;

// --- Process-local names --------------------------------------------------

struct Kind {
    // The kind's name labels the trace and forms part of each object name.
    const char* name;
    // Creates the object under the given name, or opens it if the name exists. The lambdas below
    // capture nothing, so they convert to this plain function pointer.
    HANDLE (*create)(const char* objectName);
};

// Each creator fixes its own settings: the event is manual-reset and unset, the semaphore starts
// at 0 with a maximum of 5, and the mutex starts unowned.
const Kind kKinds[] = {
    {"event", [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); }},
    {"semaphore", [](const char* n) { return CreateSemaphoreA(nullptr, 0, 5, n); }},
    {"mutex", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }},
};

TEST(NamedObject, SecondCreateOpensTheSameObjectWithAlreadyExists)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::string name = std::string("vx-same-") + kind.name;
        // A nonzero error is planted first, so a create that left the last error untouched would
        // fail the ERROR_SUCCESS check.
        SetLastError(ERROR_ACCESS_DENIED);
        ScopedHandle first(kind.create(name.c_str()));
        ASSERT_NE(first.get(), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new object clears the last error";
        ScopedHandle second(kind.create(name.c_str()));
        ASSERT_NE(second.get(), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_NE(first.get(), second.get()) << "a handle of its own";
    }
}

TEST(NamedObject, HandlesOfOneNameShareState)
{
    ScopedHandle event1(CreateEventA(nullptr, TRUE, FALSE, "vx-shared-event"));
    // The existing object keeps its first settings. The first wait times out even though this
    // create asks for a set event, and the event stays set across two waits as a manual-reset
    // event does.
    ScopedHandle event2(CreateEventA(nullptr, FALSE, TRUE, "vx-shared-event"));  // settings ignored
    EXPECT_EQ(WaitForSingleObject(event1.get(), 0), WAIT_TIMEOUT);
    SetEvent(event2.get());
    EXPECT_EQ(WaitForSingleObject(event1.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event1.get(), 0), WAIT_OBJECT_0) << "manual reset, as first created";

    ScopedHandle semaphore1(CreateSemaphoreA(nullptr, 0, 1, "vx-shared-semaphore"));
    ScopedHandle semaphore2(CreateSemaphoreA(nullptr, 0, 1, "vx-shared-semaphore"));
    // The one count released through the second handle is taken through the first, which leaves
    // nothing for the second handle's wait.
    ReleaseSemaphore(semaphore2.get(), 1, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore1.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore2.get(), 0), WAIT_TIMEOUT);
}

TEST(NamedObject, InitialOwnerIsIgnoredWhenTheMutexExists)
{
    ScopedHandle mine(CreateMutexA(nullptr, FALSE, "vx-owner"));
    DWORD error = 0;
    BOOL released = TRUE;
    std::thread other([&] {
        // This thread asks for initial ownership, but the name already exists, so it gets no
        // ownership and its ReleaseMutex must fail.
        ScopedHandle theirs(CreateMutexA(nullptr, TRUE, "vx-owner"));
        error = GetLastError();
        released = ReleaseMutex(theirs.get());
    });
    other.join();
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(released) << "the second create did not take ownership";
}

TEST(NamedObject, AnotherKindUnderTheNameFailsWithInvalidHandle)
{
    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, "vx-kind"));
    SetLastError(ERROR_SUCCESS);
    // An event holds the name, so creating or opening a mutex or semaphore under it fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "vx-kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "vx-kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "vx-kind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(NamedObject, OpenFindsOnlyExistingObjects)
{
    // Opening a name that nothing holds fails with ERROR_FILE_NOT_FOUND, whatever access is asked
    // for.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "vx-missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "vx-missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ScopedHandle event(CreateEventA(nullptr, TRUE, FALSE, "vx-open-event"));
    ScopedHandle opened(OpenEventA(EVENT_ALL_ACCESS, FALSE, "vx-open-event"));
    ASSERT_NE(opened.get(), nullptr);
    SetEvent(opened.get());
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);

    ScopedHandle mutex(CreateMutexA(nullptr, TRUE, "vx-open-mutex"));
    ScopedHandle openedMutex(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "vx-open-mutex"));
    ASSERT_NE(openedMutex.get(), nullptr);
    // The release through the opened handle succeeds: this thread owns the mutex from its create,
    // and the opened handle names the same object.
    EXPECT_TRUE(ReleaseMutex(openedMutex.get()));
}

TEST(NamedObject, TheNameLivesUntilItsLastHandleCloses)
{
    // Raw handles are used here because the test closes them in a chosen order.
    const HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "vx-lives");
    const HANDLE second = OpenEventA(EVENT_ALL_ACCESS, FALSE, "vx-lives");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(CloseHandle(first));
    // The name survives closing the first handle because the second handle still holds it.
    const HANDLE third = CreateEventA(nullptr, TRUE, FALSE, "vx-lives");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "still held by the second handle";
    ASSERT_TRUE(CloseHandle(second));
    ASSERT_TRUE(CloseHandle(third));
    // Once every handle is closed, the name is gone.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "vx-lives"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObject, ANewObjectAfterTheLastCloseStartsAfresh)
{
    const HANDLE first = CreateEventA(nullptr, TRUE, TRUE, "vx-afresh");
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "vx-afresh"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ScopedHandle second(CreateEventA(nullptr, TRUE, FALSE, "vx-afresh"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The old event was created set. The new one starts unset, as its own create asked.
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT) << "not the old, set object";
}

TEST(NamedObject, NamesAreCaseSensitive)
{
    ScopedHandle lower(CreateEventA(nullptr, TRUE, FALSE, "vx-case"));
    ScopedHandle upper(CreateEventA(nullptr, TRUE, FALSE, "VX-CASE"));
    // The two names differ only in case, and the second create still reports a new object.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(NamedObject, WideNamesMeetNarrowNames)
{
    ScopedHandle wideEvent(CreateEventW(nullptr, TRUE, FALSE, L"vx-wide-event"));
    ScopedHandle narrowEvent(CreateEventA(nullptr, TRUE, FALSE, "vx-wide-event"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    ScopedHandle narrowMutex(CreateMutexA(nullptr, FALSE, "vx-wide-mutex"));
    ScopedHandle wideMutex(CreateMutexW(nullptr, FALSE, L"vx-wide-mutex"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    ScopedHandle wideSemaphore(CreateSemaphoreW(nullptr, 0, 1, L"vx-wide-semaphore"));
    ScopedHandle narrowSemaphore(CreateSemaphoreA(nullptr, 0, 1, "vx-wide-semaphore"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    // Converted by value: U+00E9 is the byte 0xE9.
    ScopedHandle accented(CreateEventW(nullptr, TRUE, FALSE, L"vx-caf\u00e9"));
    ScopedHandle bytes(CreateEventA(nullptr, TRUE, FALSE, "vx-caf\xe9"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    // A null wide name makes an unnamed event.
    ScopedHandle unnamed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_NE(unnamed.get(), nullptr);
}

TEST(NamedObject, UnnamedObjectsAreAlwaysNew)
{
    // An empty name counts as no name. The second create reports ERROR_SUCCESS over a planted
    // ERROR_ALREADY_EXISTS, and setting the first event leaves the second unset.
    ScopedHandle first(CreateEventA(nullptr, TRUE, FALSE, ""));
    SetLastError(ERROR_ALREADY_EXISTS);
    ScopedHandle second(CreateEventA(nullptr, TRUE, FALSE, ""));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetEvent(first.get());
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
}

TEST(NamedObject, GlobalNameInOneProcessBehavesLikeALocalName)
{
    // Within one process, a "Global\" name behaves like any local name.
    ScopedHandle first(CreateMutexA(nullptr, FALSE, "Global\\vx-in-process"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ScopedHandle second(CreateMutexA(nullptr, FALSE, "Global\\vx-in-process"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

// --- "Global\" names across processes ------------------------------------
//
// The helper below runs only in a second copy of this program: it creates
// the named mutex, writes the last error to a report file, and, when asked,
// holds the mutex until a release file appears (or it is killed).

constexpr const char* kHelperFilter = "NamedObjectHelper.CreateGlobalMutexAndReport";

std::string environment(const char* name)
{
    // An unset variable reads as empty. The helper takes an empty name as "not a helper run" and
    // an empty release path as "do not hold".
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

TEST(NamedObjectHelper, CreateGlobalMutexAndReport)
{
    const std::string name = environment("VX_HELPER_NAME");
    // Ordinary runs of the suite have no helper name set, so this test skips itself there.
    if (name.empty())
        GTEST_SKIP() << "runs only as the second process of the Global\\ tests";
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    // A failed create is reported as 0xFFFFFFFF in place of a last error, a value no test expects.
    const DWORD error = mutex != nullptr ? GetLastError() : 0xFFFFFFFFu;
    {
        const std::string report = environment("VX_HELPER_REPORT");
        std::ofstream(report + ".part") << error;
        // The parent polls only for the report file to exist. Writing to ".part" and then renaming
        // means it never reads a half-written number.
        std::rename((report + ".part").c_str(), report.c_str());  // appears whole
    }
    const std::string release = environment("VX_HELPER_RELEASE");
    if (!release.empty()) {
        // If the release file never appears, this expectation fails and the helper's exit status
        // becomes nonzero. The mutex handle is not closed here; the process's exit drops it.
        EXPECT_TRUE(vxtest::waitUntil([&] { return access(release.c_str(), F_OK) == 0; }));
    }
}

// Spawns this test binary on the helper test and exposes its report, the release file, a kill, and
// a wait for its exit. Each instance drives one helper.
class SecondProcess {
public:
    // Starts this program on the helper test; `hold` keeps the helper (and
    // its mutex) alive until release() or kill().
    SecondProcess(const std::string& name, const std::string& directory, bool hold)
        : m_report(directory + "/report"), m_release(directory + "/release")
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
        environment.push_back("VX_HELPER_NAME=" + name);
        environment.push_back("VX_HELPER_REPORT=" + m_report);
        // Without hold, no release path is set, so the helper returns right after reporting.
        if (hold)
            environment.push_back("VX_HELPER_RELEASE=" + m_release);
        // Spawning /proc/self/exe runs this same test binary again.
        const std::string program = "/proc/self/exe";
        const std::string filter = std::string("--gtest_filter=") + kHelperFilter;
        // posix_spawn takes non-const pointers but does not write through them. The strings they
        // point into outlive the call.
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // Only posix_spawn's result is kept. Tests assert spawned() before using the helper.
        m_spawned = posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
    }

    ~SecondProcess()
    {
        // A helper that has not been waited for is released, then killed and reaped. This way no
        // case leaves a running child or a zombie behind.
        if (m_pid > 0 && !m_reaped) {
            release();
            kill();
        }
    }

    bool spawned() const { return m_spawned; }

    // The last error the helper's CreateMutexA left, once it has reported.
    DWORD reportedError()
    {
        // A report that never appears yields 0xEEEEEEEE, which matches no expected code, so the
        // caller's check fails instead of hanging.
        if (!vxtest::waitUntil([&] { return access(m_report.c_str(), F_OK) == 0; }))
            return 0xEEEEEEEEu;
        // std::stoul throws if the report holds no number.
        return static_cast<DWORD>(std::stoul(vxtest::readFile(m_report)));
    }

    // Creating this file ends the helper's waitUntil poll.
    void release() { std::ofstream(m_release) << "go"; }

    // Ends the helper without letting it clean up anything.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        // SIGKILL gives the helper no chance to close its handles. The helper is then reaped.
        waitForExit();
    }

    // The helper's exit status (0 when its test passed).
    int waitForExit()
    {
        int status = 0;
        // Blocks until the helper ends. m_reaped then stops the destructor from killing an already
        // reaped pid.
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        // A helper ended by a signal reports -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_report;
    std::string m_release;
    pid_t m_pid = -1;
    bool m_spawned = false;
    bool m_reaped = false;
};

std::string globalName(const char* base)
{
    // The pid suffix keeps names from concurrent runs apart. For example, pid 4321 with base
    // "vx-held-here" gives "Global\vx-held-here-4321".
    return std::string("Global\\") + base + "-" + std::to_string(getpid());
}

TEST(GlobalName, ASecondProcessCreatingTheNameGetsAlreadyExists)
{
    const std::string name = globalName("vx-held-here");
    ScopedHandle mine(CreateMutexA(nullptr, FALSE, name.c_str()));
    // This is asserted before the helper starts, so the helper never runs unless this process
    // already holds the name.
    ASSERT_EQ(GetLastError(), ERROR_SUCCESS);

    vxtest::TempDir directory;
    SecondProcess other(name, directory.path().string(), false);
    ASSERT_TRUE(other.spawned());
    // The helper meets the name held here. It was started without hold, so it returns at once and
    // exits 0.
    EXPECT_EQ(other.reportedError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(other.waitForExit(), 0);
}

TEST(GlobalName, ANameHeldByASecondProcessIsSeenHere)
{
    const std::string name = globalName("vx-held-there");
    vxtest::TempDir directory;
    SecondProcess other(name, directory.path().string(), true);
    ASSERT_TRUE(other.spawned());
    // The helper created the name first and now holds it until release.
    ASSERT_EQ(other.reportedError(), ERROR_SUCCESS);

    {
        ScopedHandle mine(CreateMutexA(nullptr, FALSE, name.c_str()));
        ASSERT_NE(mine.get(), nullptr);
        // This process sees the helper's object, so its create reports ERROR_ALREADY_EXISTS.
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        other.release();
        // The helper has exited, and its handle is gone with it.
        EXPECT_EQ(other.waitForExit(), 0);
        // This process still holds the name through `mine`.
        ScopedHandle again(CreateMutexA(nullptr, FALSE, name.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    // With `mine` and `again` closed at the end of the block, no process holds the name any more.
    ScopedHandle fresh(CreateMutexA(nullptr, FALSE, name.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "no process holds it any more";
}

TEST(GlobalName, TheMarkGoesWithAKilledProcess)
{
    const std::string name = globalName("vx-killed");
    vxtest::TempDir directory;
    SecondProcess other(name, directory.path().string(), true);
    ASSERT_TRUE(other.spawned());
    ASSERT_EQ(other.reportedError(), ERROR_SUCCESS);
    // The killed helper never closed its handle, yet the name must be free once it is gone.
    other.kill();

    ScopedHandle mine(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(mine.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST(GlobalName, TheMarkGoesWithTheLastHandle)
{
    const std::string name = globalName("vx-closed");
    // Created and closed at once. The helper must then find no trace of the name and create it
    // new.
    ASSERT_TRUE(CloseHandle(CreateMutexA(nullptr, FALSE, name.c_str())));

    vxtest::TempDir directory;
    SecondProcess other(name, directory.path().string(), false);
    ASSERT_TRUE(other.spawned());
    EXPECT_EQ(other.reportedError(), ERROR_SUCCESS);
    EXPECT_EQ(other.waitForExit(), 0);
}

TEST(GlobalName, MarksLiveInTheRuntimeDirectory)
{
    const std::string name = globalName("vx-where");
    ScopedHandle mine(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    // The mark is expected at "global-" followed by the name without its "Global\" prefix and
    // ".lock". For example, pid 4321 gives "global-vx-where-4321.lock".
    const std::string file = platform::runtimeDirectory() + "/global-vx-where-" + std::to_string(getpid()) + ".lock";
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << file;
}

}  // namespace
}  // namespace named_object_test
