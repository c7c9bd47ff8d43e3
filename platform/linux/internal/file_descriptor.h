// A descriptor that closes itself when it goes; it can be moved on, and
// handed over for good with release().
#pragma once

#include <unistd.h>
#include <utility>

namespace platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    // The descriptor, no longer closed by this object.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

}  // namespace platform
