#include "CDataReceiver.h"

#include "base/CScanningSDK.h"
#include "base/CScopedLock.h"
#include "base/StringUtils.h"

#include "platform/error.h"
#include "platform/sync.h"
#include "platform/time.h"

#include <algorithm>
#include <new>

namespace {
constexpr DWORD kIdleSleepMs = 5;
constexpr const char* kSignalMethod = "CDataReceiver::signalSemaphore";
}

CDataReceiver::CDataReceiver(HANDLE semaphore, InterfacePort* port, int ctsSetting, int xonSetting, int ackSetting,
                             CRITICAL_SECTION* writeLock)
    : m_port(port)
    , m_semaphore(semaphore)
    , m_ctsSetting(ctsSetting)
    , m_xonSetting(xonSetting)
    , m_ackSetting(ackSetting)
    , m_writeLock(writeLock)
    , m_quiet(static_cast<std::uint64_t>(GetTickCount()) << 32)
{
    startThread();
}

void CDataReceiver::noteData()
{
    m_quiet.store(static_cast<std::uint64_t>(GetTickCount()) << 32);
}

void CDataReceiver::noteEmptyRead(DWORD quietUntil)
{
    const std::uint64_t quiet = m_quiet.load();
    const DWORD lastData = static_cast<DWORD>(quiet >> 32);
    const DWORD seen = platform::tickElapsed(lastData, quietUntil);
    if (seen > static_cast<DWORD>(quiet & 0xFFFFFFFFu)) {
        m_quiet.store((quiet & 0xFFFFFFFF00000000u) | seen);
    }
}

CDataReceiver::~CDataReceiver()
{
    try {
        shutdown();
        SDK_LOG(logbit::trace, "CDataReceiver::~CDataReceiver", "release all the memory allocated now.");
        CScopedLock lock(m_queueLock.get());
        for (const Queued& queued : m_queue) {
            delete queued.record;
        }
        m_queue.clear();
    } catch (...) {
        SDK_LOG(logbit::internal, "CDataReceiver::~CDataReceiver", "unknown error when de construct data receiver!");
    }
}

CData* CDataReceiver::getQHead()
{
    std::uint64_t writesBefore = 0;
    return takeQHead(writesBefore);
}

CData* CDataReceiver::takeQHead(std::uint64_t& writesBefore)
{
    CScopedLock lock(m_queueLock.get());
    if (m_queue.empty()) {
        writesBefore = 0;
        return nullptr;
    }
    CData* record = m_queue.front().record;
    writesBefore = m_queue.front().writesBefore;
    m_queue.pop_front();
    return record;
}

CData* CDataReceiver::getQAt(std::size_t index)
{
    CScopedLock lock(m_queueLock.get());
    return index < m_queue.size() ? m_queue[index].record : nullptr;
}

void CDataReceiver::pushQTail(CData* record)
{
    pushRecord(record, 0);
}

void CDataReceiver::pushRecord(CData* record, DWORD quietBeforeMs)
{
    CScopedLock lock(m_queueLock.get());
    m_queue.push_back(Queued{record, quietBeforeMs, m_writes.load()});
}

void CDataReceiver::queueRead(CData* record)
{
    pushRecord(record, observedQuietMs());
    noteData();
}

DWORD CDataReceiver::quietBeforeHead()
{
    CScopedLock lock(m_queueLock.get());
    return m_queue.empty() ? 0 : m_queue.front().quietBeforeMs;
}

std::size_t CDataReceiver::queuedCount()
{
    CScopedLock lock(m_queueLock.get());
    return m_queue.size();
}

std::size_t CDataReceiver::queuedBytes()
{
    CScopedLock lock(m_queueLock.get());
    std::size_t total = 0;
    for (const Queued& queued : m_queue) {
        total += queued.record->getLength();
    }
    return total;
}

void CDataReceiver::startThread()
{
    m_running.store(true);
    m_thread = CThread(fastdelegate::FastDelegate<void()>(this, &CDataReceiver::threadRoutine));
}

void CDataReceiver::shutdown()
{
    m_running.store(false);
    while (!m_thread.wait(kShutdownWaitStep)) {
        SDK_LOG(logbit::retry, "CDataReceiver::shutdown", "wait running thread 10s timeout, continue waitting...");
    }
    m_releaseFailures.end();
}

void CDataReceiver::writeByte(unsigned char byte)
{
    CScopedLock lock(m_writeLock);
    unsigned int written = 0;
    m_port->write(&byte, 1, &written);
}

void CDataReceiver::sendDataForHandShaking()
{
    if (m_port == nullptr) {
        SDK_LOG(logbit::error, "CDataReceiver::sendDataForHandShaking", "null communication port pointer!");
        return;
    }
    if (m_xonSetting == 1) {
        writeByte(kXon);
    }
    if (m_ackSetting == 1) {
        writeByte(kAck);
    }
}

void CDataReceiver::signalSemaphore()
{
    if (m_semaphore == nullptr) {
        return;
    }
    if (ReleaseSemaphore(m_semaphore, 1, nullptr)) {
        // A run ends once the processing thread has caught up: a slow
        // callback that frees one count at a time would otherwise start a
        // run, and log it, for every count it takes.
        if (m_missedReleases.load() == 0) {
            m_releaseFailures.succeeded(kSignalMethod);
        }
        return;
    }
    const DWORD code = GetLastError();
    m_releaseFailures.failed(logbit::error, kSignalMethod,
                             "ReleaseSemaphore failed, error code is: " + intToString(static_cast<int>(code)));
    m_missedReleases.fetch_add(1);
}

void CDataReceiver::releaseMissed()
{
    // As many as the semaphore takes now: one per idle pass would leave a
    // long burst's chunks in the queue for as many passes as it had chunks.
    int missed = m_missedReleases.load();
    while (missed > 0) {
        if (!m_missedReleases.compare_exchange_weak(missed, missed - 1)) {
            continue;
        }
        if (!ReleaseSemaphore(m_semaphore, 1, nullptr)) {
            // Full again: the next idle pass goes on. The release was
            // counted as failed when it was missed, not again here.
            m_missedReleases.fetch_add(1);
            return;
        }
        missed = m_missedReleases.load();
    }
    m_releaseFailures.succeeded(kSignalMethod);
}

namespace {

// A port that fails keeps failing the same way on every pass (an unplugged
// device does, every 5 ms): the first failure of such a run is logged, and
// once more with the count when the run ends. A "no data yet" result does
// not end a run; data or another failure does, and so does the loop's end.
class ReadFailureRun {
public:
    ~ReadFailureRun() { end(); }
    ReadFailureRun() = default;
    ReadFailureRun(const ReadFailureRun&) = delete;
    ReadFailureRun& operator=(const ReadFailureRun&) = delete;

    void failed(int code)
    {
        if (m_count > 0 && code == m_code) {
            ++m_count;
            return;
        }
        end();
        m_code = code;
        m_count = 1;
        SDK_LOG(logbit::error, "CDataReceiver::threadRoutine", "read interface error!");
    }
    void end()
    {
        if (m_count > 1) {
            SDK_LOG(logbit::error, "CDataReceiver::threadRoutine",
                    "read interface error! " + intToString(m_count) + " times in a row.");
        }
        m_count = 0;
    }

private:
    int m_code = 0;
    int m_count = 0;
};

}  // namespace

void CDataReceiver::threadRoutine()
{
    sendDataForHandShaking();
    bool dataSinceHandshake = false;
    unsigned char buffer[kReadBufferSize];
    ReadFailureRun failures;
    while (m_running.load()) {
        try {
            unsigned int count = 0;
            if (m_port == nullptr) {
                SDK_LOG(logbit::error, "CDataReceiver::threadRoutine", "communication port pointer null!");
                noteEmptyRead(GetTickCount());
                Sleep(kIdleSleepMs);
                continue;
            }
            // A read that finds nothing saw the line quiet from when it began
            // until it ended (a HID read waits for a report up to its
            // time-out), but no longer than the port waited: this thread,
            // held after the read returned, reads the tick late, and bytes
            // that came meanwhile wait in the port for the next read.
            const DWORD wait = m_port->readWaitMs(kReadBufferSize);
            const DWORD began = GetTickCount();
            const int result = m_port->read(buffer, kReadBufferSize, &count);
            const DWORD quietUntil = began + std::min(platform::tickElapsed(began, GetTickCount()), wait);
            if (result == 0) {
                failures.end();
            }
            if (result == 0 && count > 0) {
                if (count > static_cast<unsigned int>(kReadBufferSize)) {
                    count = kReadBufferSize;  // a port never reports more than it was given room for
                }
                queueRead(new CData(buffer, count));
                signalSemaphore();
                dataSinceHandshake = true;
                continue;
            }
            if (result == 0) {
                if (dataSinceHandshake) {
                    sendDataForHandShaking();
                    dataSinceHandshake = false;
                }
            } else {
                if (result != 1460 && result != 997) {
                    failures.failed(result);
                }
                if (count != 0) {
                    continue;
                }
            }
            noteEmptyRead(quietUntil);
            releaseMissed();
            Sleep(kIdleSleepMs);
        } catch (const std::bad_alloc& failure) {
            SDK_LOG(logbit::error, "CDataReceiver::threadRoutine",
                    std::string("out of memory! detail error message is: ") + failure.what());
        } catch (...) {
            SDK_LOG(logbit::error, "CDataReceiver::threadRoutine", "unknown error!");
        }
    }
}
