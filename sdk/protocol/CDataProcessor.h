// The per-connection engine between an open port and the caller's data
// callback. It owns the connection's receiver (which reads the port on its
// own thread and announces each queued chunk on a counting semaphore) and
// the stream parser; its processing thread waits on that semaphore and has
// the parser turn each chunk into records for the callback.
//
// Processing states: 0 raw (each chunk goes to the callback unchanged) and 1
// identify (packets and menu responses are parsed; sendMsgSync works only
// here). Any non-zero state given to the constructor or to
// switchProcessorState is read as 1.
//
// Threads: public operations run on the caller's threads; the data callback
// runs on the processing thread. What would wait for that thread is refused
// at once when asked for on it (from inside the callback): a state switch
// (4), a synchronous send (5, its reply would come through that thread) and
// a flush while the thread parses (2). The callback must not destroy its
// processor, which waits for that thread to end. Every write to the port
// (sendMsgSync, sendMsgAsync, the receiver's handshake bytes) holds one
// write lock for the write only, never across the wait for a reply, so two
// frames never interleave on the wire. Synchronous exchanges take turns:
// the processor has one reply slot, so a sendMsgSync (and a state switch,
// with the decode-header exchanges it makes) holds the exchange lock from
// its write to the end of its wait, and a second one waits for it within
// its own time-out.
//
// Ownership: the port is not owned. Records handed to the callback belong to
// the callback; a record returned by sendMsgSync belongs to its caller.
#pragma once

#include "CDataParser.h"
#include "CDataReceiver.h"

#include "base/CCriticalSectionHolder.h"
#include "base/CThread.h"
#include "ports/InterfacePort.h"

#include "platform/types.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CDataProcessor {
public:
    static constexpr LONG kSemaphoreMaximum = 256;
    static constexpr DWORD kThreadWaitStep = 10000;
    static constexpr DWORD kFlushBusyBudgetMs = 10000;
    static constexpr DWORD kFlushPollMs = 25;
    // How long the line must stay quiet before the parser decides a packet
    // or header that still waits for bytes, and ends the bytes a dropped
    // packet's header announced (CDataParser::lineQuiet). A
    // scanner sends a packet's bytes back to back, so inside one the line
    // rests no longer than a byte's time plus the host's read rhythm: 33 ms
    // at 300 baud, the slowest rate the suite speaks, 1 ms at 9600; the
    // receive loop reads every 5 ms, and a USB-serial adapter holds a short
    // read for its latency timer (16 ms by default, 255 ms at most). A large
    // image at 9600 baud takes minutes, but its bytes never stop for longer
    // than that on the way, so it arrives whole. 500 ms is 15 byte times at
    // 300 baud and twice the longest latency timer, and short enough that
    // what comes behind a packet whose header announced too much is late by
    // half a second, not lost. The quiet is the line's, as the receive
    // thread saw it (CDataReceiver::observedQuietMs): a busy machine that
    // holds the receive or the processing thread back does not shorten it.
    static constexpr DWORD kQuietLineMs = 500;
    // How often the processing thread looks again at a line that its receive
    // thread has not yet seen quiet for kQuietLineMs.
    static constexpr DWORD kQuietRecheckMs = 25;
    // How long the line must rest before the parser takes a run of replies
    // inside the bytes a packet's header announced as the scanner's answers
    // to the commands written after that header (CDataParser::lineRested).
    // Above the gaps a scanner's packet shows on its way to the host: a
    // USB-serial adapter holds a short read for its latency timer (16 ms
    // by default) and the receive loop reads every 5 ms, about 25 ms in
    // all. Far below the quiet line, and short enough that a 200-ms
    // synchronous command retried every 250 ms after a broken header is
    // answered within its wait on RS-232 and on HID, whose empty reads
    // last up to the port's read time-out (100 ms as the data collection
    // sets it): the rest is seen once such a read ends empty, so a pause
    // between two HID reports shorter than that shows no rest at all.
    static constexpr DWORD kRestMs = 50;
    // How often the processing thread looks at a line that may rest, while
    // a rest would decide something.
    static constexpr DWORD kRestRecheckMs = 10;

    CDataProcessor(InterfacePort* port, int initialState, int ctsSetting, int xonSetting, int ackSetting);
    // Stops reading, lets the processing thread deliver every chunk already
    // queued, then ends it and frees the receiver and the parser.
    virtual ~CDataProcessor();

    CDataProcessor(const CDataProcessor&) = delete;
    CDataProcessor& operator=(const CDataProcessor&) = delete;

    // 1 with a text for a null callback or a missing parser; 0 otherwise.
    int setCallback(void* user, DataCallback callback, std::string& error);

    // Writes `message` and waits up to `timeout` ms for its own menu
    // response (see offerSyncReply). Status: 0 reply (returned; the caller
    // deletes it), 2 time-out, 4 no port or no receiver, 5 write or wait
    // failure, 6 not in identify state. What an unanswered command costs:
    // a sync that gave up costs no later exchange of its device; a command
    // sent by sendMsgAsync that its device never answers costs at most the
    // next exchange whose reply reads as its own, and only until that
    // device answers anything later; behind a hub whose devices answer
    // without their address, each unanswered ask (of the kOwedLimit kept)
    // costs at most one exchange of the same command to another device, a
    // device that answers after its ask gave up may give its value to the
    // next device's ask of the same command, and devices that answer out
    // of the order asked are told apart only by their address. A command
    // asked again takes whichever of its answers comes first, a late
    // refusal of the earlier ask included; the reply of an ask that gave up
    // or was passed over goes to the callback, once. Whether a reply may
    // come from within the bytes a packet header announced is the look's
    // rule (CReplyLook.h): never from a packet that came whole, nor for a
    // command written before that header was read.
    virtual CData* sendMsgSync(int* status, std::string message, DWORD timeout, std::string& error);
    // Writes `message` without waiting: 0 written, 4 no port or no receiver,
    // 5 write failure or short write.
    virtual int sendMsgAsync(std::string message, std::string& error);

    int getCurrentState() const { return m_state.load(); }
    // 0 switched (or already there), 4 refused: a packet is half received,
    // or the decode header could not be switched on after a switch to
    // identify (the old state is then restored).
    int switchProcessorState(int newState, bool changeHeader, bool headerOn, std::string& error, DWORD timeout);
    // Drops every queued and buffered byte and flushes the port: 0 done, 2
    // the parser stayed busy too long, 4 no parser or port, 5 flush failed.
    int flushLocalBuff(std::string& error);
    // The decode header's setting as the reply's value byte ('1' = 0x31), 0
    // on any failure.
    int getDecHdr(std::string& error, DWORD timeout);
    bool changeDecHdr(bool on, std::string& error, DWORD timeout);
    // Queues `record` as if it had been read from the port; the queue owns
    // it. Nothing (the record is deleted) without a receiver.
    void injectData(CData* record);
    // Replaces the parser's response endings: 0; 1 when an entry is empty;
    // 4 when the parser is busy (or missing).
    int setPattern(std::vector<std::string> patterns, std::string& error);
    // Puts the bytes the parser holds but has not recognised yet at the
    // front of `out`.
    void getLocalBuff(std::string& out);

    // True on `processor`'s processing thread (inside its data callback).
    // Compares addresses only: `processor` may be gone.
    static bool onProcessingThread(const CDataProcessor* processor);
    // The error text of a call refused on the processing thread.
    static const char* const kProcessingThreadRefusal;

    // Called by the parser on the processing thread with a complete menu
    // response: takes it (true) only when it is the reply of the command
    // that sendMsgSync waits for; otherwise the parser hands it to the
    // callback. The commands still owed a reply are the waiting one and
    // those sent by sendMsgAsync (live), and those whose sendMsgSync gave
    // up waiting (stale). Which of them a reply answers is decided by
    // ownerOf alone:
    // - What it names: each reply holds its command's echo near its start,
    //   after the address of the device behind a hub when it names one. The
    //   owed echo found nearest the reply's start names the commands, the
    //   longest of those found at one place ("REV_SW" before "REV"). A
    //   command whose text holds more than its echo (a set and its value)
    //   is named only where the reply holds that text: "DECHDR1" is no
    //   reply to "DECHDR0". A reply that names an address names only that
    //   device's commands. A reply that carries no echo (no six printable
    //   characters before its status byte) answers only the waiting command
    //   without one (a raw switch, the device type).
    // - Which takes it: a refusal that holds a set's text is that set's,
    //   never a query's. Of commands to one device, the earliest sent that
    //   is live, or, none live, the earliest sent. Of commands to more than
    //   one device (a reply without an address, behind a hub), the earliest
    //   sent: without an address, devices are told apart only by the order
    //   they were asked.
    // - What is then forgotten: every earlier command to the taker's device
    //   that is not waiting (a device answers in the order asked, so it
    //   passed them over), as an earlier ask of a command is when the same
    //   command is asked of the same device again. A forgotten command's
    //   reply, if it comes, goes to the callback.
    bool offerSyncReply(CData* reply);
    // Called by the parser with a menu response found within the bytes of a
    // packet dropped for a broken length: the dropped packet's own bytes (a
    // label's, say), which never answer a command and go to the callback.
    // A waiting command whose echo they hold is then no longer owed a reply
    // when its wait runs out, as if the device had answered it, so that a
    // real reply lost there costs that one exchange only.
    void noteReplyInDroppedPacket(const CData* reply);
    // For the parser, on the processing thread, while the bytes a packet's
    // header announced may hold replies: the number (CDataReceiver::
    // numberWrite) of the newest command owed a reply, 0 when none; read
    // without a lock, once a pass.
    std::uint64_t newestOwed() const { return m_newestOwed.load(std::memory_order_acquire); }
    // For the parser's look (CReplyLook): a count that changes whenever the
    // commands owed a reply change (one written, answered, given up or
    // forgotten), so that what the look found for one state of them is not
    // taken for another's.
    std::uint64_t owedVersion() const { return m_owedVersion.load(std::memory_order_acquire); }
    // The earliest command owed a reply, with an echo, written after write
    // number `after`: its number, 0 when none.
    std::uint64_t firstOwedAfter(std::uint64_t after);
    // The command `reply` would answer (offerSyncReply's rule), without
    // taking it: its number, and where in the reply the answer begins (its
    // echo, or the device address before it); 0 when none, or when the
    // reply names its command by no echo.
    std::uint64_t ownerNumber(const CData* reply, std::size_t& replyAt);
    // The echo a device's reply to `message` holds: the first six characters
    // of the command's text (after the frame and a hub address), ending
    // before a '?' or ';', in upper case, as a reply holds them in any
    // case; "" for a command too short to have one (under three
    // characters), or one that is not text (a raw switch, the device-type
    // query).
    static std::string echoOf(const std::string& message);
    // The part of the command's text that its reply echoes: all of it up to
    // a '?' or ';', in upper case (a set's reply echoes the set value too);
    // "" for one that is not text.
    static std::string textOf(const std::string& message);
    // The address of the device behind a hub that the command goes to, in
    // upper case; "" for the connected device itself.
    static std::string addressOf(const std::string& message);
    // The whole command in upper case, every command of a batch included,
    // without its frame, address and ending: with its address, what makes
    // two asks the same command.
    static std::string wholeOf(const std::string& message);
    static constexpr std::size_t kEchoLength = 6;
    static constexpr std::size_t kShortestEcho = 3;
    // The most commands kept as owed a reply; the oldest is forgotten first.
    static constexpr std::size_t kOwedLimit = 64;

    // For tests and diagnostics: true while flushLocalBuff holds parsing off.
    bool isHolding() const { return m_hold.load(); }
    // For tests and diagnostics: bytes read from the port and not yet taken
    // by the processing thread.
    std::size_t queuedBytes() { return m_receiver != nullptr ? m_receiver->queuedBytes() : 0; }
    // For tests and diagnostics: chunks (reads) queued and not yet taken.
    std::size_t queuedCount() { return m_receiver != nullptr ? m_receiver->queuedCount() : 0; }
    // For tests and diagnostics: how many times the processing thread's
    // wait for a chunk ran out while a packet waited for its bytes (or the
    // line might rest).
    std::size_t quietChecks() const { return m_quietChecks.load(); }
    // For tests and diagnostics: how long the receive thread has seen the
    // line quiet (CDataReceiver::observedQuietMs).
    DWORD observedQuietMs() const { return m_receiver != nullptr ? m_receiver->observedQuietMs() : 0; }

    void startThread();
    void threadRoutine();
    void identifySemaphoreJob();
    void rawSemaphoreJob();

private:
    // True, with the refusal in `error` and the log at the error bit, on
    // this processor's processing thread.
    bool refusedOnOwnThread(const char* method, std::string& error);
    // How long the processing thread waits for a chunk while a packet waits
    // for its bytes: until the line would have been quiet for kQuietLineMs.
    DWORD quietWaitMs() const;
    // How long the receive thread has seen the port quiet, with nothing
    // queued; 0 while something is queued.
    DWORD quietWithNothingQueued();
    // Waits for the switch-done event, 10 s at a time, without limit.
    void waitSwitchDone();
    // Takes the write lock for one write of the whole message, and owes the
    // message a reply (the waiting command's when `waiting`) before it is
    // written, so that the owed commands stand in the order the device gets
    // them. Returns the port's result, the written count and the owed
    // command's number.
    int writeOwed(const std::string& message, bool waiting, unsigned int* written, std::uint64_t* owed);
    // Ends the wait of sendMsgSync under the reply lock; returns what the
    // slot held. When it held nothing and `replyOwed`, the waiting command
    // stays owed its reply (stale), unless a reply naming it went to an
    // earlier command while it waited: its own device's (which answered
    // once for the two), or, behind a hub whose devices answer without
    // their address, another device's earlier ask, which took by the order
    // asked the answer its device gave.
    CData* endSyncWait(bool replyOwed);
    // Under the reply lock: the owed command numbered `number` is not.
    void forgetOwed(std::uint64_t number);
    // Under the reply lock, after every change of m_owed or of one of its
    // commands.
    void noteOwedChanged();
    // A command that a reply may still come for.
    struct Owed {
        std::uint64_t number;  // its write's number
        std::string echo;      // "" for a command without one
        std::string text;      // textOf the command
        std::string whole;     // wholeOf the command
        std::string address;   // addressOf the command
        bool waiting;          // the command sendMsgSync waits for
        bool gaveUp;           // sent by a sendMsgSync whose wait ran out
    };
    // Under the reply lock: the owed command whose reply `reply` is, and
    // where in the reply its answer begins (its echo, or the device address
    // before it; npos for a reply without an echo); end when none.
    // `waiterNamed`, when given, tells whether the reply names the waiting
    // command too (as one it could answer).
    std::deque<Owed>::iterator ownerOf(const CData* reply, std::size_t* replyAt = nullptr,
                                       bool* waiterNamed = nullptr);
    // Takes the exchange lock within `timeout` ms (recursive for its owner);
    // false when another exchange held it all that time.
    bool enterExchange(DWORD timeout);
    void leaveExchange();
    struct ExchangeTurn;

    CDataReceiver* m_receiver = nullptr;
    std::atomic<bool> m_running{false};
    InterfacePort* m_port;
    CData* m_syncReply = nullptr;  // guarded by m_replyLock
    std::atomic<int> m_state;
    CThread m_thread;
    bool m_threadStarted = false;
    HANDLE m_semaphore = nullptr;
    HANDLE m_shutdownEvent = nullptr;
    HANDLE m_switchEvent = nullptr;
    HANDLE m_switchDoneEvent = nullptr;
    HANDLE m_syncReplyEvent = nullptr;
    HANDLE m_exchangeMutex = nullptr;
    // The commands still owed a reply, in the order they were written;
    // guarded by m_replyLock.
    std::deque<Owed> m_owed;
    // The newest owed command's number (m_owed's last), 0 when none.
    std::atomic<std::uint64_t> m_newestOwed{0};
    std::atomic<std::uint64_t> m_owedVersion{0};
    // While sendMsgSync waits: a reply naming it went to an earlier
    // command. Guarded by m_replyLock.
    bool m_waitingEchoTaken = false;
    CDataParser* m_parser = nullptr;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_hold{false};
    std::atomic<std::size_t> m_quietChecks{0};
    CCriticalSectionHolder m_replyLock;
    CCriticalSectionHolder m_writeLock;
};
