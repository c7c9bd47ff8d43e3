// The receive side of a connection: a thread that reads the port without
// pause and queues every read, in order, as a raw CData record (kind 0),
// releasing the connection's data semaphore once per queued record. It knows
// nothing of packets or replies; the processing thread (CDataProcessor)
// takes the records with getQHead.
//
// Threads: the receive thread produces (pushQTail, signalSemaphore, the
// handshake writes); the processing thread consumes (getQHead, getQAt); an
// owner may inject a record from its own thread with pushQTail followed by
// signalSemaphore. The queue is guarded by the receiver's own lock.
#pragma once

#include "base/CData.h"
#include "base/CThread.h"
#include "base/CCriticalSectionHolder.h"
#include "base/CLogRepeats.h"
#include "ports/InterfacePort.h"

#include "platform/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

// The abstract receiver: a queue of records that it owns, fed from a port.
class CReceiver {
public:
    virtual ~CReceiver() = default;
    // Removes and returns the oldest record (the caller owns it); null when
    // the queue is empty.
    virtual CData* getQHead() = 0;
    // The record at `index` (0 = oldest), still owned by the queue; null
    // when there is none.
    virtual CData* getQAt(std::size_t index) = 0;
    // Appends a record; the queue owns it from then on.
    virtual void pushQTail(CData* record) = 0;
    // getQHead, and the number of the last write the connection had made
    // when the record's bytes were read (see CDataReceiver::numberWrite):
    // 0 for a receiver that does not count them.
    virtual CData* takeQHead(std::uint64_t& writesBefore)
    {
        writesBefore = 0;
        return getQHead();
    }
    virtual void shutdown() = 0;
    virtual void startThread() = 0;
    virtual void threadRoutine() = 0;
};

class CDataReceiver : public CReceiver {
public:
    static constexpr int kReadBufferSize = 4096;
    static constexpr DWORD kShutdownWaitStep = 10000;
    static constexpr unsigned char kXon = 0x11;
    static constexpr unsigned char kAck = 0x06;

    // Keeps the semaphore and the port (neither owned) and starts reading at
    // once. `xonSetting`/`ackSetting` equal to 1 make the receiver send XON
    // and ACK at start and after every burst of data; `ctsSetting` is kept
    // but not used here. `writeLock`, when given, is held around each
    // handshake write, so that those bytes never land inside a frame that
    // another thread is writing to the same port.
    CDataReceiver(HANDLE semaphore, InterfacePort* port, int ctsSetting, int xonSetting, int ackSetting,
                  CRITICAL_SECTION* writeLock = nullptr);
    // Stops the thread, then deletes every record still queued.
    ~CDataReceiver() override;

    CDataReceiver(const CDataReceiver&) = delete;
    CDataReceiver& operator=(const CDataReceiver&) = delete;

    CData* getQHead() override;
    CData* takeQHead(std::uint64_t& writesBefore) override;
    CData* getQAt(std::size_t index) override;
    void pushQTail(CData* record) override;
    // Clears the running flag and waits for the thread to end, without limit,
    // 10 s at a time; then logs the count of a run of failed releases that
    // is still going on. A second call does nothing.
    void shutdown() override;
    void startThread() override;
    void threadRoutine() override;

    // XON then ACK, each when its setting is 1; results ignored.
    virtual void sendDataForHandShaking();
    // One release of the data semaphore; a failed release is counted and
    // made up later by the receive loop. A run of failed releases is logged
    // once as it starts and once more with its count when it ends: when
    // every missed release has been made up, or at shutdown.
    virtual void signalSemaphore();

    std::size_t queuedCount();
    // The bytes of every queued record, added up.
    std::size_t queuedBytes();
    // How long the receive thread has seen the port quiet: from the last
    // read that brought bytes to the end of the latest read that brought
    // none, or to the end of the wait the port gave that read
    // (InterfacePort::readWaitMs) when the read returned later than that;
    // 0 while reads keep bringing bytes. The line's own clock: a receive
    // thread that is held back (a busy machine), before a read or after it
    // returned, reads nothing, and bytes waiting in the port for it do not
    // count as a quiet line.
    DWORD observedQuietMs() const { return static_cast<DWORD>(m_quiet.load() & 0xFFFFFFFFu); }
    // The quiet the receive thread had seen (observedQuietMs) when it read
    // the bytes of the oldest queued record; 0 when the queue is empty or
    // that record was pushed with pushQTail. Kept with each read, so that a
    // processing thread that comes to the record late still knows whether
    // the line had fallen quiet before it.
    DWORD quietBeforeHead();
    // Numbers a write to the port, before its bytes go out: 1, 2, ... Each
    // record queued after that carries the number (takeQHead), so that the
    // bytes read before a write are told from those that may answer it by
    // order, not by clock. A record read in the moment the write is
    // numbered carries its number, though its bytes may have come first:
    // such a tie counts as before the write.
    std::uint64_t numberWrite() { return m_writes.fetch_add(1) + 1; }

private:
    void writeByte(unsigned char byte);

    // A queued record, the quiet seen before its bytes came and the last
    // write numbered when it was queued.
    struct Queued {
        CData* record;
        DWORD quietBeforeMs;
        std::uint64_t writesBefore;
    };
    void pushRecord(CData* record, DWORD quietBeforeMs);

    InterfacePort* m_port;
    std::deque<Queued> m_queue;
    HANDLE m_semaphore;
    std::atomic<bool> m_running{false};
    CThread m_thread;
    [[maybe_unused]] int m_ctsSetting;  // kept for the owner; the receiver sends no CTS handshake
    int m_xonSetting;
    int m_ackSetting;
    CRITICAL_SECTION* m_writeLock;
    CCriticalSectionHolder m_queueLock;
    std::atomic<int> m_missedReleases{0};
    // The semaphore stays full while the processing thread is held (a data
    // callback that blocks), and every chunk read meanwhile fails its
    // release: a HID scanner's one per report, up to 1000 a second.
    CLogRepeats m_releaseFailures;
    // Kept by the receive thread: the tick at which the last read that
    // brought bytes returned (high half) and the quiet seen since (low
    // half), as one value so that a reader never mixes two reads.
    std::atomic<std::uint64_t> m_quiet;
    std::atomic<std::uint64_t> m_writes{0};
    // Queues what a read brought, with the quiet seen before it, and notes
    // that the line talks.
    void queueRead(CData* record);
    void noteData();
    // Gives the semaphore the releases it could not take while the
    // processing thread was behind, as many as it has room for.
    void releaseMissed();
    void noteEmptyRead(DWORD quietUntil);
};
