// HID interface handles and the HidD_/HidP_ calls, common to the hidraw and
// the virtual backend: path lookup, sharing, the per-handle input queue,
// overlapped reads and removal.
#include "linux/internal/debug_once.h"
#include "linux/internal/device.h"
#include "linux/internal/hid.h"
#include "linux/internal/private_files.h"

#include "platform/debug.h"
#include "platform/error.h"
#include "platform/hid.h"
#include "platform/runtime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

// Heap block handed out by HidD_GetPreparsedData. HidD_FreePreparsedData and HidP_GetCaps refuse
// any pointer whose magic does not match. caps is a copy of the interface's report layout, taken
// at that call.
struct HidpPreparsedData {
    static constexpr std::uint32_t kMagic = 0x48494450;  // "HIDP"
    std::uint32_t magic = kMagic;
    HIDP_CAPS caps{};
};

namespace platform {
namespace {

// Input queue size per handle, counted in reports. A new handle starts at 32, and
// HidD_SetNumInputBuffers accepts only 2 to 512.
constexpr ULONG kDefaultInputBuffers = 32;
constexpr ULONG kMinInputBuffers = 2;
constexpr ULONG kMaxInputBuffers = 512;

// Counts every live HidHandle, probes included, because the constructor and destructor always
// adjust it. Read through openHidHandleCount.
std::atomic<std::size_t> g_openHandles{0};
// See setHidReaderHookForTests.
std::atomic<void (*)()> g_readerHook{nullptr};

// Why this thread's last open of a HID interface could not have its share
// lock (hidShareLockRefusal); empty when it could, or did not get so far.
thread_local std::string t_shareLockRefusal;

// A read/write open's claim on its interface: an flock()ed file in the
// runtime directory, shared for a shared open and exclusive for an open with
// share mode 0. flock conflicts between open files of one process as between
// processes, so one rule covers both, and a claim vanishes with its process.
class ShareClaim {
public:
    // Closing the descriptor drops the flock, so the next conflicting open can take its claim.
    ~ShareClaim()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Null with ERROR_SHARING_VIOLATION (32) while a conflicting open exists.
    static std::unique_ptr<ShareClaim> take(const std::string& path, bool exclusive)
    {
        const std::string file = hidShareLockFile(path);
        if (file.empty()) {
            // The runtime directory is refused, and said so; the last error is 5.
            t_shareLockRefusal = runtimeDirectoryRefusal();
            return nullptr;
        }
        // Created if absent and left in place afterwards: the lock, not the file's existence, is
        // the claim.
        const int fd = openPrivateFile(file, O_RDWR | O_CREAT);
        if (fd < 0) {
            const int err = errno;
            const DWORD code = setLastErrorFromErrno();
            reportLockFailure(file, err, code);
            refuse(file, err == ELOOP ? std::string("is a symbolic link")
                                      : std::string("cannot be created: ") + std::strerror(err));
            return nullptr;
        }
        int result;
        // LOCK_NB makes a conflicting holder fail the call at once instead of waiting. A signal
        // only restarts the attempt.
        do {
            result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int err = errno;
            ::close(fd);
            // EWOULDBLOCK means another open holds a conflicting lock and becomes
            // ERROR_SHARING_VIOLATION. Any other errno is translated and also recorded as a
            // refusal.
            SetLastError(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errorFromErrno(err));
            if (err != EWOULDBLOCK)  // held by another open is no refusal
                refuse(file, std::string("cannot be locked: ") + std::strerror(err));
            return nullptr;
        }
        auto claim = std::make_unique<ShareClaim>();
        claim->m_fd = fd;
        return claim;
    }

private:
    // The caller logs only that the interface could not be opened: the file
    // and the cause are said here, once for each.
    static void reportLockFailure(const std::string& file, int err, DWORD code)
    {
        outputDebugLineOnce("hid: share lock " + file + " cannot be created: " + std::strerror(err) + " (error " +
                            std::to_string(code) + ")\n");
    }

    static void refuse(const std::string& file, const std::string& why)
    {
        // Thread-local, so hidShareLockRefusal reports it only on the thread that made the open.
        t_shareLockRefusal = "HID share lock " + file + " refused: it " + why;
    }

    int m_fd = -1;
};

// One open handle of a HID interface. A read/write handle owns a transport
// and a reader thread that moves every arriving report into the handle's
// queue (or straight into a pending read); a probe has neither.
class HidHandle : public DeviceObject {
public:
    HidHandle(std::shared_ptr<HidInterface> interface, DWORD access)
        : m_interface(std::move(interface)), m_access(access)
    {
        ++g_openHandles;
    }

    // Order matters here. The eventfd write wakes the reader's poll, and the join ensures no
    // further deliveries. Only then is a still-pending overlapped read aborted. A probe has
    // neither reader nor eventfd, so it skips both steps.
    ~HidHandle() override
    {
        --g_openHandles;
        if (m_reader.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
            m_reader.join();
        }
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        std::lock_guard lock(m_mutex);
        if (m_pending.overlapped != nullptr)
            completeOverlapped(m_pending.overlapped, ERROR_OPERATION_ABORTED, 0);
    }

    // Connects a read/write handle; false with the last error set.
    bool start(std::unique_ptr<HidTransport> transport, std::unique_ptr<ShareClaim> claim)
    {
        // The eventfd is made before anything is taken over. On failure, the transport and claim
        // are released with the parameters and no reader starts.
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
        if (m_wakeFd < 0) {
            setLastErrorFromErrno();
            return false;
        }
        m_transport = std::move(transport);
        m_claim = std::move(claim);
        // The reader starts last, once both descriptors that readLoop polls exist.
        m_reader = std::thread([this] { readLoop(); });
        return true;
    }

    const HidIdentity& identity() const { return m_interface->identity; }
    bool isProbe() const { return m_transport == nullptr; }

    bool present() const
    {
        // A probe has no connection to lose, so only the interface list decides.
        if (isProbe())
            return m_interface->present();
        {
            std::lock_guard lock(m_mutex);
            if (m_gone)
                return false;
        }
        // The removal notice goes out once the interface is no longer
        // listed, which may be before the device has closed our connection:
        // from then on the handle answers as gone too.
        return m_interface->present();
    }

    // Reports come out oldest first. After removal, reports already queued are still returned;
    // only an empty queue on a gone device fails with ERROR_DEVICE_NOT_CONNECTED.
    BOOL read(void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped) override
    {
        if (isProbe() || (m_access & GENERIC_READ) == 0)
            return fail(ERROR_ACCESS_DENIED);
        const DWORD length = identity().layout.inputReportLength;
        if (length == 0)
            return fail(ERROR_INVALID_FUNCTION);
        // The buffer must hold a whole report. With an input length of 65, a 64-byte buffer fails
        // and a 100-byte buffer receives exactly 65 bytes.
        if (size < length)
            return fail(ERROR_INVALID_PARAMETER);

        std::unique_lock lock(m_mutex);
        if (m_queue.empty() && !m_gone) {
            // An overlapped read on an empty queue parks its buffer as the single pending read,
            // which deliver or deviceGone completes later. A second overlapped read while one
            // waits gets ERROR_BUSY.
            if (overlapped != nullptr) {
                if (m_pending.overlapped != nullptr)
                    return fail(ERROR_BUSY);
                beginOverlapped(overlapped);
                m_pending = {static_cast<BYTE*>(buffer), overlapped};
                SetLastError(ERROR_IO_PENDING);
                return FALSE;
            }
            // A blocking read sleeps until deliver queues a report or deviceGone marks removal;
            // both notify m_changed.
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_gone; });
        }
        if (m_queue.empty()) {
            if (overlapped != nullptr)
                completeOverlapped(overlapped, ERROR_DEVICE_NOT_CONNECTED, 0);
            return fail(ERROR_DEVICE_NOT_CONNECTED);
        }
        std::memcpy(buffer, m_queue.front().data(), length);
        m_queue.pop_front();
        *transferred = length;
        if (overlapped != nullptr)
            completeOverlapped(overlapped, ERROR_SUCCESS, length);
        return TRUE;
    }

    BOOL write(const void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped) override
    {
        if (isProbe() || (m_access & GENERIC_WRITE) == 0)
            return fail(ERROR_ACCESS_DENIED);
        const DWORD length = identity().layout.outputReportLength;
        if (length == 0)
            return fail(ERROR_INVALID_FUNCTION);
        if (size < length)
            return fail(ERROR_INVALID_PARAMETER);
        // Writes run on the caller's thread. An overlapped write is begun and completed before
        // returning, so it never pends.
        const DWORD code = present() ? m_transport->sendOutputReport(static_cast<const BYTE*>(buffer), length)
                                     : ERROR_DEVICE_NOT_CONNECTED;
        if (overlapped != nullptr) {
            beginOverlapped(overlapped);
            completeOverlapped(overlapped, code, code == ERROR_SUCCESS ? length : 0);
        }
        if (code != ERROR_SUCCESS)
            return fail(code);
        *transferred = length;
        return TRUE;
    }

    // Aborts the pending read. Writes never pend. A report the device has
    // already sent is the pending read's, however late the reader thread is
    // to take it: a read that comes back empty found the device silent, not
    // the reader thread held back by a busy machine.
    BOOL cancelIo() override
    {
        // takeWhatCame runs before m_mutex is locked because deliver locks m_mutex itself. A
        // report it finds goes into the pending read, which then completes with data, and the
        // abort below finds nothing left to cancel.
        if (!isProbe())
            takeWhatCame();
        std::lock_guard lock(m_mutex);
        if (m_pending.overlapped != nullptr) {
            completeOverlapped(m_pending.overlapped, ERROR_OPERATION_ABORTED, 0);
            m_pending = {};
        }
        return TRUE;
    }

    // Shrinking drops the oldest reports first: ten queued and a new size of 4 leave the newest
    // four.
    void setQueueSize(ULONG size)
    {
        std::lock_guard lock(m_mutex);
        m_capacity = size;
        while (m_queue.size() > m_capacity)
            m_queue.pop_front();
    }

    ULONG queueSize() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<ULONG>(m_capacity);
    }

    void flushQueue()
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }

    DWORD setFeature(const BYTE* report, std::size_t length)
    {
        // Probes are refused before presence is checked, so a probe gets ERROR_ACCESS_DENIED even
        // after removal.
        if (isProbe())
            return ERROR_ACCESS_DENIED;
        return present() ? m_transport->setFeature(report, length) : ERROR_DEVICE_NOT_CONNECTED;
    }

    DWORD getFeature(BYTE* report, std::size_t length)
    {
        if (isProbe())
            return ERROR_ACCESS_DENIED;
        return present() ? m_transport->getFeature(report, length) : ERROR_DEVICE_NOT_CONNECTED;
    }

    BOOL ioControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override
    {
        *returned = 0;
        if (isProbe())
            return fail(ERROR_ACCESS_DENIED);
        // A null buffer is accepted only together with a zero size.
        if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
            return fail(ERROR_INVALID_PARAMETER);
        std::vector<BYTE> answer;
        const DWORD rc = present()
                             ? m_transport->deviceRequest(code, static_cast<const BYTE*>(in), inSize, answer, outSize)
                             : ERROR_DEVICE_NOT_CONNECTED;
        if (rc != ERROR_SUCCESS)
            return fail(rc);
        // The answer is cut to the caller's buffer. A 16-byte answer with outSize 8 copies 8
        // bytes, reports 8 returned, and still succeeds.
        const std::size_t count = std::min<std::size_t>(answer.size(), outSize);
        if (count != 0)
            std::memcpy(out, answer.data(), count);
        *returned = static_cast<DWORD>(count);
        return TRUE;
    }

private:
    // The one overlapped read waiting for a report; both fields are null when none waits.
    struct PendingRead {
        BYTE* buffer = nullptr;
        OVERLAPPED* overlapped = nullptr;
    };

    static BOOL fail(DWORD code)
    {
        SetLastError(code);
        return FALSE;
    }

    // Runs on the reader thread until one of three things happens: the wake eventfd fires, the
    // transport reports the device gone, or poll fails with anything but EINTR. That last case
    // counts as removal.
    void readLoop()
    {
        for (;;) {
            pollfd fds[2] = {{m_transport->pollDescriptor(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                deviceGone();
                return;
            }
            // Wake is checked before data, so a closing handle stops even when a report is also
            // waiting.
            if (fds[1].revents != 0)
                return;  // the handle is closing
            if (fds[0].revents == 0)
                continue;
            // A hook set by setHidReaderHookForTests runs after data is seen but before it is
            // taken, letting a test hold the reader at that point.
            if (void (*hook)() = g_readerHook.load())
                hook();
            if (!takeWhatCame())
                return;
        }
    }

    // Takes what the device has sent, if it still waits (a cancel may have
    // taken it meanwhile), one thing at a time in the order sent: false when
    // the device is gone.
    bool takeWhatCame()
    {
        std::lock_guard receiving(m_receiveMutex);
        // The zero-timeout poll rechecks readiness under the receive mutex, because a cancel may
        // have drained the report since the reader's poll. receive is therefore called only while
        // data is waiting.
        pollfd waiting{m_transport->pollDescriptor(), POLLIN, 0};
        if (::poll(&waiting, 1, 0) <= 0 || waiting.revents == 0)
            return true;
        switch (m_transport->receive(m_received)) {
        case HidTransport::Received::nothing:
            return true;
        case HidTransport::Received::report:
            deliver(m_received);
            return true;
        case HidTransport::Received::gone:
            deviceGone();
            return false;
        }
        // Reached only for a value outside the three cases, which is treated like nothing
        // received.
        return true;
    }

    void deliver(const std::vector<BYTE>& report)
    {
        // A report whose size differs from the layout's input length is dropped silently, as is
        // every report when that length is 0.
        const std::size_t length = identity().layout.inputReportLength;
        if (report.size() != length || length == 0)
            return;
        std::lock_guard lock(m_mutex);
        // A waiting overlapped read takes the report directly, bypassing the queue. Its buffer was
        // checked to hold length bytes when the read was parked.
        if (m_pending.overlapped != nullptr) {
            std::memcpy(m_pending.buffer, report.data(), length);
            completeOverlapped(m_pending.overlapped, ERROR_SUCCESS, static_cast<DWORD>(length));
            m_pending = {};
            return;
        }
        m_queue.push_back(report);
        // With capacity 2 holding A and B, the arrival of C leaves B and C and logs the drop.
        if (m_queue.size() > m_capacity) {
            m_queue.pop_front();
            OutputDebugStringA(("hid: input queue of " + identity().path +
                                " is full; the oldest report was dropped\n").c_str());
        }
        m_changed.notify_all();
    }

    void deviceGone()
    {
        // m_gone is never cleared. From here on, present() and read() see the device as gone, and
        // the pending read fails with ERROR_DEVICE_NOT_CONNECTED.
        std::lock_guard lock(m_mutex);
        m_gone = true;
        if (m_pending.overlapped != nullptr) {
            completeOverlapped(m_pending.overlapped, ERROR_DEVICE_NOT_CONNECTED, 0);
            m_pending = {};
        }
        m_changed.notify_all();
    }

    const std::shared_ptr<HidInterface> m_interface;
    const DWORD m_access;
    std::unique_ptr<HidTransport> m_transport;
    std::unique_ptr<ShareClaim> m_claim;
    // Stays -1 on a probe, which tells the destructor there is nothing to close.
    int m_wakeFd = -1;
    std::thread m_reader;
    // Held while something the device sent is taken and delivered, by the
    // reader thread or a cancel, so that reports keep their order; it also
    // guards the buffer each report is received into.
    std::mutex m_receiveMutex;
    std::vector<BYTE> m_received;

    // Guards the queue, capacity, pending read and gone flag; m_changed is waited on under it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<BYTE>> m_queue;
    std::size_t m_capacity = kDefaultInputBuffers;
    PendingRead m_pending;
    bool m_gone = false;
};

std::shared_ptr<HidHandle> hidFromHandle(HANDLE device)
{
    return objectFromHandle<HidHandle>(device);
}

BOOLEAN failed(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// which selects one optional string of the identity, so the three string getters share this body.
BOOLEAN copyString(HANDLE device, const std::optional<std::wstring> HidIdentity::*which, PVOID buffer,
                   ULONG bufferLength)
{
    const auto hid = hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    // With 4-byte wchar_t, a bufferLength of 10 gives capacity 2: one character plus the
    // terminator. Anything under sizeof(wchar_t) gives 0 and fails.
    const std::size_t capacity = bufferLength / sizeof(wchar_t);
    if (buffer == nullptr || capacity == 0)
        return failed(ERROR_INVALID_PARAMETER);
    if (!hid->present())
        return failed(ERROR_DEVICE_NOT_CONNECTED);
    const std::optional<std::wstring>& text = hid->identity().*which;
    if (!text)
        return failed(ERROR_GEN_FAILURE);
    // Longer text is cut to fit and still returns TRUE; the result is always terminated.
    const std::size_t count = std::min(text->size(), capacity - 1);
    auto* out = static_cast<wchar_t*>(buffer);
    std::copy_n(text->data(), count, out);
    out[count] = L'\0';
    return TRUE;
}

}  // namespace

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string makeHidPath(USHORT vendorId, USHORT productId, unsigned interfaceNumber, const std::string& location)
{
    char ids[40];
    // Only the low byte of the interface number is used: vendor 0x1234, product 0xABCD and
    // interface 0x102 give "vid_1234&pid_abcd&mi_02". The location is lowered along with the rest
    // of the path.
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x&mi_%02x", vendorId, productId, interfaceNumber & 0xFF);
    return lowerCase("\\\\?\\hid#" + std::string(ids) + "#" + location + "#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

std::wstring wideFromUtf8(const std::string& text)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length. 0xC0–0xDF takes one continuation byte, 0xE0–0xEF two, and
        // 0xF0–0xF7 three. ASCII, bare continuation bytes and 0xF8 and above stand alone.
        std::size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0))
            extra = 0;
        // Example: é as C3 A9. The mask 0x3F >> 1 = 0x1F keeps 0x03 of the lead byte, and (0x03 <<
        // 6) | 0x29 gives 0xE9.
        std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        // A sequence cut off by the end of the text, or broken by a byte not of the form 10xxxxxx,
        // is invalid. Only its lead byte is consumed, and decoding resumes at the next byte.
        bool valid = i + extra < text.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(static_cast<wchar_t>(lead));  // a stray byte stands for itself
            ++i;
            continue;
        }
        // Each sequence becomes a single wchar_t, with no surrogate pairs and no check for
        // overlong forms.
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

std::size_t openHidHandleCount()
{
    return g_openHandles.load();
}

void setHidReaderHookForTests(void (*hook)())
{
    g_readerHook.store(hook);
}

HidInterfaces listHidInterfaces()
{
    // Hidraw interfaces come first, so findHidInterface returns the hidraw one when a virtual
    // interface shares its path.
    HidInterfaces all = listHidrawInterfaces();
    HidInterfaces virtuals = listVirtualHidInterfaces();
    all.insert(all.end(), virtuals.begin(), virtuals.end());
    return all;
}

std::string hidShareLockFile(const std::string& path)
{
    const std::string directory = runtimeDirectory();
    if (directory.empty())
        return std::string();
    std::string name = "hid-";
    // The path is lowered, and any character other than a letter, digit, '-' or '.' becomes '_'.
    // So a path starting "\\?\hid#vid_1234&" yields a name starting "hid-____hid_vid_1234_".
    for (const char c : lowerCase(path))
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
    return directory + "/" + name + ".lock";
}

std::shared_ptr<HidInterface> findHidInterface(const std::string& path)
{
    // The list is rebuilt on every lookup. The requested path is lowered and compared exactly
    // against each stored path.
    const std::string wanted = lowerCase(path);
    for (auto& interface : listHidInterfaces())
        if (interface->identity.path == wanted)
            return interface;
    return nullptr;
}

std::string hidShareLockRefusal()
{
    return t_shareLockRefusal;
}

std::shared_ptr<DeviceObject> openHidDevice(const std::string& path, DWORD access, DWORD shareMode, DWORD)
{
    // Cleared first so that hidShareLockRefusal describes only this call's open.
    t_shareLockRefusal.clear();
    std::shared_ptr<HidInterface> interface = findHidInterface(path);
    if (interface == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto handle = std::make_shared<HidHandle>(interface, access);
    // An open with neither read nor write access is a probe: it takes no claim, makes no
    // connection and starts no reader thread.
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0)
        return handle;  // a probe: identity only, the device is not touched

    // The lock is shared only when both read and write sharing are granted. FILE_SHARE_READ alone,
    // or 0, takes it exclusively.
    const bool exclusive = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) != (FILE_SHARE_READ | FILE_SHARE_WRITE);
    // The claim comes before connecting, so a conflicting open fails without touching the device.
    // If a later step fails, the claim's destructor releases the lock.
    std::unique_ptr<ShareClaim> claim = ShareClaim::take(interface->identity.path, exclusive);
    if (claim == nullptr)
        return nullptr;
    std::unique_ptr<HidTransport> transport = interface->connect();
    if (transport == nullptr)
        return nullptr;
    if (!handle->start(std::move(transport), std::move(claim)))
        return nullptr;
    return handle;
}

}  // namespace platform

void HidD_GetHidGuid(GUID* hidGuid)
{
    if (hidGuid != nullptr)
        *hidGuid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    if (attributes == nullptr)
        return platform::failed(ERROR_INVALID_PARAMETER);
    if (!hid->present())
        return platform::failed(ERROR_DEVICE_NOT_CONNECTED);
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = hid->identity().vendorId;
    attributes->ProductID = hid->identity().productId;
    attributes->VersionNumber = hid->identity().versionNumber;
    return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    if (preparsedData == nullptr)
        return platform::failed(ERROR_INVALID_PARAMETER);
    if (!hid->present())
        return platform::failed(ERROR_DEVICE_NOT_CONNECTED);
    // An interface whose layout is unknown gets no preparsed data, so caps never carry unknown
    // lengths.
    if (!hid->identity().layoutKnown)
        return platform::failed(ERROR_GEN_FAILURE);
    const platform::HidReportLayout& layout = hid->identity().layout;
    // Owned by the caller until HidD_FreePreparsedData. It is a snapshot and does not follow later
    // changes to the interface.
    auto* data = new HidpPreparsedData;
    data->caps.Usage = layout.usage;
    data->caps.UsagePage = layout.usagePage;
    data->caps.InputReportByteLength = layout.inputReportLength;
    data->caps.OutputReportByteLength = layout.outputReportLength;
    data->caps.FeatureReportByteLength = layout.featureReportLength;
    data->caps.NumberLinkCollectionNodes = layout.collections;
    *preparsedData = data;
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData)
{
    if (preparsedData == nullptr || preparsedData->magic != HidpPreparsedData::kMagic)
        return platform::failed(ERROR_INVALID_PARAMETER);
    preparsedData->magic = 0;
    delete preparsedData;
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities)
{
    // Capabilities come from the snapshot made by HidD_GetPreparsedData, not from the device now.
    if (preparsedData == nullptr || preparsedData->magic != HidpPreparsedData::kMagic || capabilities == nullptr)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *capabilities = preparsedData->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return platform::copyString(device, &platform::HidIdentity::serialNumber, buffer, bufferLength);
}

BOOLEAN HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return platform::copyString(device, &platform::HidIdentity::manufacturer, buffer, bufferLength);
}

BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength)
{
    return platform::copyString(device, &platform::HidIdentity::product, buffer, bufferLength);
}

BOOLEAN HidD_SetNumInputBuffers(HANDLE device, ULONG numberBuffers)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    // Out-of-range counts fail without touching the queue. An accepted smaller count drops the
    // oldest queued reports at once.
    if (numberBuffers < platform::kMinInputBuffers || numberBuffers > platform::kMaxInputBuffers)
        return platform::failed(ERROR_INVALID_PARAMETER);
    hid->setQueueSize(numberBuffers);
    return TRUE;
}

BOOLEAN HidD_GetNumInputBuffers(HANDLE device, ULONG* numberBuffers)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    if (numberBuffers == nullptr)
        return platform::failed(ERROR_INVALID_PARAMETER);
    *numberBuffers = hid->queueSize();
    return TRUE;
}

BOOLEAN HidD_FlushQueue(HANDLE device)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    // Discards queued reports only; a pending overlapped read stays pending.
    hid->flushQueue();
    return TRUE;
}

BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    // Null or empty buffers are refused before the handle's probe and presence checks in
    // setFeature.
    if (reportBuffer == nullptr || reportBufferLength == 0)
        return platform::failed(ERROR_INVALID_PARAMETER);
    const DWORD code = hid->setFeature(static_cast<const BYTE*>(reportBuffer), reportBufferLength);
    return code == ERROR_SUCCESS ? TRUE : platform::failed(code);
}

BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength)
{
    const auto hid = platform::hidFromHandle(device);
    if (hid == nullptr)
        return FALSE;
    if (reportBuffer == nullptr || reportBufferLength == 0)
        return platform::failed(ERROR_INVALID_PARAMETER);
    const DWORD code = hid->getFeature(static_cast<BYTE*>(reportBuffer), reportBufferLength);
    return code == ERROR_SUCCESS ? TRUE : platform::failed(code);
}
