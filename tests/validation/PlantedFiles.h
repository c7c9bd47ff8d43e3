// What another user of a shared working folder may put under the name of a
// file the dialog programs read there (the results file, the strings file,
// configPath.txt), and a bounded wait for work that such a file could hold
// up. Header only: the programs of both utilities' tests include it.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vxtest {

struct Planted {
    const char* name;
    const char* why;  // the reason the program's line gives
};

// The FIFO and the link to /dev/zero: one holds a blocking open or read for
// ever, the other never ends a line.
inline const std::vector<Planted>& hostilePlants()
{
    static const std::vector<Planted> plants = {
        {"a FIFO", "is not a regular file"},
        {"a link to /dev/zero", "is a symbolic link"},
    };
    return plants;
}

// Puts `what` at `path`: "a FIFO", "a link to /dev/zero", "a link to a good
// file" (the link's target holds `good`), or "a file past the limit" (`good`
// followed by `pastLimit` bytes of ';').
inline void plant(const Planted& what, const std::string& path, const std::string& good,
                  std::size_t pastLimit = 1024 * 1024)
{
    std::filesystem::remove(path);
    const std::string name = what.name;
    if (name == "a FIFO") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (name == "a link to /dev/zero") {
        std::filesystem::create_symlink("/dev/zero", path);
    } else if (name == "a link to a good file") {
        std::ofstream("good-target", std::ios::binary) << good;
        std::filesystem::create_symlink(std::filesystem::absolute("good-target"), path);
    } else {
        std::ofstream file(path, std::ios::binary);
        file << good;
        file << std::string(pastLimit, ';');
    }
}

// Runs `work` on a thread and waits for it with a generous bound. A FIFO
// at `path` that holds it up is opened for writing and closed, so that an
// open or a read blocked on it ends and the test fails instead of hanging.
inline bool finishes(const std::function<void()>& work, const std::string& path)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool inTime = waitUntil([&] { return done.load(); });
    if (!inTime) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    worker.join();
    return inTime;
}

// Plants each of hostilePlants() at configPath.txt in turn (a good file
// would hold `good`) and runs `handler`, which reads it, on a thread: it must
// return; `after` then checks what the handler did, given the refusal
// ("configPath.txt is not a regular file"), and `trace` gives the program's
// trace, which must say why the file was refused.
inline void refuseEachHostileConfigPath(const std::string& good, const std::function<void()>& handler,
                                        const std::function<void(const std::string& refusal)>& after,
                                        const std::function<std::string()>& trace)
{
    for (const Planted& what : hostilePlants()) {
        SCOPED_TRACE(what.name);
        plant(what, "configPath.txt", good);
        ASSERT_TRUE(finishes(handler, "configPath.txt"));
        const std::string refusal = std::string("configPath.txt ") + what.why;
        after(refusal);
        const std::string text = trace();
        EXPECT_NE(text.find(refusal), std::string::npos) << text;
    }
}

}  // namespace vxtest
