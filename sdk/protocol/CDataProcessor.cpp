#include "CDataProcessor.h"

#include "CMenuData.h"

#include "base/CScanningSDK.h"
#include "base/CScopedLock.h"
#include "base/StringUtils.h"

#include "platform/error.h"
#include "platform/sync.h"
#include "platform/time.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

const char kSyncCommandPrefix[] = "\x16M\r";

// The processor whose processing thread this is; null on every other thread.
thread_local const CDataProcessor* t_processingThreadOf = nullptr;

void setError(std::string& error, const char* method, const std::string& text, int bit)
{
    error = text;
    SDK_LOG(bit, method, text);
}

}  // namespace

const char* const CDataProcessor::kProcessingThreadRefusal =
    "refused inside the data callback: it would wait for its own processing thread!";

bool CDataProcessor::onProcessingThread(const CDataProcessor* processor)
{
    return processor != nullptr && t_processingThreadOf == processor;
}

bool CDataProcessor::refusedOnOwnThread(const char* method, std::string& error)
{
    if (!onProcessingThread(this)) {
        return false;
    }
    setError(error, method, kProcessingThreadRefusal, logbit::error);
    return true;
}

CDataProcessor::CDataProcessor(InterfacePort* port, int initialState, int ctsSetting, int xonSetting, int ackSetting)
    : m_port(port)
    , m_state(initialState != 0 ? 1 : 0)
{
    if (m_port == nullptr) {
        SDK_LOG(logbit::error, "CDataProcessor::CDataProcessor", "interface pointer is null!");
    }
    try {
        m_semaphore = CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr);
        m_shutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_switchEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_switchDoneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_syncReplyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_exchangeMutex = CreateMutexW(nullptr, FALSE, nullptr);
        SDK_LOG(logbit::trace, "CDataProcessor::CDataProcessor", "create the data receiver now.");
        m_receiver = new CDataReceiver(m_semaphore, m_port, ctsSetting, xonSetting, ackSetting, m_writeLock.get());
        m_parser = new CDataParser(m_receiver);
        SDK_LOG(logbit::trace, "CDataProcessor::CDataProcessor", "start the thread now.");
        startThread();
    } catch (const std::bad_alloc& failure) {
        SDK_LOG(logbit::trace, "CDataProcessor::CDataProcessor",
                std::string("memory allocation failed with: ") + failure.what());
    } catch (...) {
        SDK_LOG(logbit::trace, "CDataProcessor::CDataProcessor", "unknown error.");
    }
}

CDataProcessor::~CDataProcessor()
{
    try {
        // Stop reading first: the processing thread then drains every chunk
        // already announced (semaphore counts win over the shutdown event)
        // and cannot be kept busy for ever by a device that keeps sending.
        if (m_receiver != nullptr) {
            m_receiver->shutdown();
        }
        m_running.store(false);
        if (m_shutdownEvent != nullptr) {
            SetEvent(m_shutdownEvent);
        }
        if (m_threadStarted) {
            while (!m_thread.wait(kThreadWaitStep)) {
                SDK_LOG(logbit::retry, "CDataProcessor::~CDataProcessor",
                        "wait running thread 10s timeout, continue waitting...");
            }
        }
        SDK_LOG(logbit::trace, "CDataProcessor::~CDataProcessor", "delete data receiver now.");
        delete m_receiver;
        m_receiver = nullptr;
        SDK_LOG(logbit::trace, "CDataProcessor::~CDataProcessor", "delete data parser now.");
        delete m_parser;
        m_parser = nullptr;
        delete m_syncReply;
        m_syncReply = nullptr;
        SDK_LOG(logbit::trace, "CDataProcessor::~CDataProcessor",
                "de-construct data processor, running thread exit, close all handles now.");
        for (HANDLE handle :
             {m_semaphore, m_shutdownEvent, m_switchEvent, m_switchDoneEvent, m_syncReplyEvent, m_exchangeMutex}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    } catch (...) {
        SDK_LOG(logbit::internal, "CDataProcessor::~CDataProcessor", "unknown error when de construct data processor!");
    }
}

void CDataProcessor::startThread()
{
    m_running.store(true);
    m_thread = CThread(fastdelegate::FastDelegate<void()>(this, &CDataProcessor::threadRoutine));
    m_threadStarted = true;
}

void CDataProcessor::threadRoutine()
{
    t_processingThreadOf = this;
    while (m_running.load()) {
        if (m_state.load() == 0) {
            rawSemaphoreJob();
        } else {
            identifySemaphoreJob();
        }
    }
}

void CDataProcessor::identifySemaphoreJob()
{
    const HANDLE handles[3] = {m_semaphore, m_shutdownEvent, m_switchEvent};
    for (;;) {
        // A packet or header that waits for its bytes waits only while the
        // line keeps talking: no byte for kQuietLineMs, and the parser
        // decides it with the bytes it has. The bytes a dropped packet's
        // header announced end there too. A rest (kRestMs) decides sooner
        // whether replies to commands written after a header end the bytes
        // it announced, when there may be such replies.
        const bool restMatters = m_parser->awaitsRest(newestOwed());
        // A rest is looked for often: the receive thread sees one only when
        // a read ends empty, which on HID is up to 90 ms after it began.
        const DWORD wait = restMatters              ? kRestRecheckMs
            : m_parser->awaitsQuietLine() ? quietWaitMs()
                                          : INFINITE;
        const DWORD result = WaitForMultipleObjects(3, handles, FALSE, wait);
        DWORD quiet = 0;
        if (result == WAIT_TIMEOUT) {
            m_quietChecks.fetch_add(1);
            quiet = quietWithNothingQueued();
            if (quiet < (restMatters ? kRestMs : kQuietLineMs)) {
                continue;
            }
        }
        if (result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT) {
            // Busy goes up before hold is read, and flushLocalBuff raises
            // hold before it reads busy: one of the two always sees the other.
            m_busy.store(true);
            if (m_hold.load()) {
                // The flush drops this chunk together with its count (and
                // whatever the parser held).
                if (result == WAIT_OBJECT_0) {
                    delete m_receiver->getQHead();
                }
            } else if (result == WAIT_OBJECT_0) {
                // The receive thread saw the line quiet (or resting) before
                // this chunk: the parser decides what waited for that
                // first, with the bytes from before, however late this
                // thread comes to the chunk (a busy machine, a slow
                // callback).
                const DWORD before = m_receiver->quietBeforeHead();
                if (m_parser->awaitsQuietLine() && before >= kQuietLineMs) {
                    m_parser->lineQuiet(this);
                } else if (before >= kRestMs && m_parser->awaitsRest(newestOwed())) {
                    m_parser->lineRested(this);
                }
                m_parser->parseData(this);
            } else if (quiet >= kQuietLineMs) {
                m_parser->lineQuiet(this);
            } else {
                m_parser->lineRested(this);
            }
            m_busy.store(false);
        } else if (result == WAIT_OBJECT_0 + 1) {
            SDK_LOG(logbit::trace, "CDataProcessor::identifySemaphoreJob", "shutdown and exit now.");
            return;
        } else if (result == WAIT_OBJECT_0 + 2) {
            SDK_LOG(logbit::trace, "CDataProcessor::identifySemaphoreJob", "switch to raw and exit now.");
            // A packet still waiting for its bytes would wait in raw mode for
            // ever, and refuse every switch back: its bytes go out now, ahead
            // of the raw chunks that follow them.
            m_parser->leaveIdentify(this);
            SetEvent(m_switchDoneEvent);
            return;
        } else {
            SDK_LOG(logbit::internal, "CDataProcessor::identifySemaphoreJob", "can't happen!");
        }
    }
}

DWORD CDataProcessor::quietWaitMs() const
{
    const DWORD seen = m_receiver->observedQuietMs();
    return seen + kQuietRecheckMs >= kQuietLineMs ? kQuietRecheckMs : kQuietLineMs - seen;
}

DWORD CDataProcessor::quietWithNothingQueued()
{
    // The processing thread's own wait says nothing of the line: the
    // receive thread may have been held back with the bytes waiting in the
    // port, or have queued them just now.
    return m_receiver->queuedCount() == 0 ? m_receiver->observedQuietMs() : 0;
}

void CDataProcessor::rawSemaphoreJob()
{
    const HANDLE handles[3] = {m_semaphore, m_shutdownEvent, m_switchEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            m_parser->parseRaw();
        } else if (result == WAIT_OBJECT_0 + 1) {
            SDK_LOG(logbit::trace, "CDataProcessor::rawSemaphoreJob", "shutdown and exit now.");
            return;
        } else if (result == WAIT_OBJECT_0 + 2) {
            SDK_LOG(logbit::trace, "CDataProcessor::rawSemaphoreJob", "switch to identify and exit now.");
            SetEvent(m_switchDoneEvent);
            return;
        } else {
            SDK_LOG(logbit::internal, "CDataProcessor::rawSemaphoreJob", "can't happen!");
        }
    }
}

int CDataProcessor::setCallback(void* user, DataCallback callback, std::string& error)
{
    if (callback == nullptr) {
        setError(error, "CDataProcessor::setCallback", "callback pointer is null!", logbit::error);
        return 1;
    }
    if (m_parser == nullptr) {
        setError(error, "CDataProcessor::setCallback", "data parser pointer is null!", logbit::error);
        return 1;
    }
    m_parser->setCallback(user, callback);
    return 0;
}

namespace {

// The command's text after its frame (SYN, the header letter, CR), as it
// was written.
std::string unframed(const std::string& message)
{
    if (message.size() >= 3 && message[0] == '\x16' && (message[1] == 'M' || message[1] == 'Y')
        && message[2] == '\r') {
        return message.substr(3);
    }
    return message;
}

void toUpper(std::string& text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

bool printable(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
}

}  // namespace

std::string CDataProcessor::echoOf(const std::string& message)
{
    const std::string text = textOf(message);
    return text.size() < kShortestEcho ? std::string() : text.substr(0, kEchoLength);
}

namespace {

// The command as its device reads it: after its frame and the address of a
// device behind a hub (between colons), without its ending mark.
std::string bodyOf(const std::string& message)
{
    std::string text = unframed(message);
    if (!text.empty() && text[0] == ':') {
        const std::size_t close = text.find(':', 1);
        text.erase(0, close == std::string::npos ? text.size() : close + 1);
    }
    if (!text.empty() && (text.back() == '!' || text.back() == '.' || text.back() == '@')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string CDataProcessor::textOf(const std::string& message)
{
    const std::string body = bodyOf(message);
    // A setting's reply echoes its tag, not the query mark after it, and a
    // batch's first reply the first command alone.
    std::string echo = body.substr(0, body.find_first_of("?;"));
    // A control byte is no part of a command's text: no echo to look for.
    if (!std::all_of(echo.begin(), echo.end(), printable)) {
        return std::string();
    }
    toUpper(echo);
    return echo;
}

std::string CDataProcessor::wholeOf(const std::string& message)
{
    std::string whole = bodyOf(message);
    toUpper(whole);
    return whole;
}

std::string CDataProcessor::addressOf(const std::string& message)
{
    const std::string text = unframed(message);
    const std::size_t close = text.empty() || text[0] != ':' ? std::string::npos : text.find(':', 1);
    std::string address = close == std::string::npos ? std::string() : text.substr(1, close - 1);
    toUpper(address);
    return address;
}

namespace {

// What a reply says before its status byte (the last ACK, NAK or ENQ),
// upper-cased, for looking for echoes in it; `status` is that byte, 0
// when there is none.
std::string replyTextBeforeStatus(const CData* reply, char& status)
{
    const auto* bytes = reinterpret_cast<const char*>(reply->getData());
    std::size_t length = bytes == nullptr ? 0 : reply->getLength();
    status = 0;
    for (std::size_t at = length; at > 0; --at) {
        const char c = bytes[at - 1];
        if (c == '\x06' || c == '\x15' || c == '\x05') {
            length = at - 1;
            status = c;
            break;
        }
    }
    std::string text(bytes == nullptr ? "" : bytes, length);
    toUpper(text);
    return text;
}

// Whether `text` holds what an echo would be: six printable characters in
// a row. An answer without an echo ("1", "APP") is shorter.
bool carriesEcho(const std::string& text)
{
    std::size_t run = 0;
    for (const char c : text) {
        run = printable(c) ? run + 1 : 0;
        if (run >= CDataProcessor::kEchoLength) {
            return true;
        }
    }
    return false;
}

// Whether the reply names the device it comes from right before the echo
// at `at` (":0A1B:REV_SW?..."), and which. A reply without one may come
// from any device: a device behind a hub need not name itself.
bool addressBefore(const std::string& text, std::size_t at, std::string& address)
{
    if (at < 2 || text[at - 1] != ':') {
        return false;
    }
    const std::size_t open = text.rfind(':', at - 2);
    if (open == std::string::npos || open + 1 == at - 1
        || !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(open + 1),
                        text.begin() + static_cast<std::ptrdiff_t>(at - 1), printable)) {
        return false;
    }
    address = text.substr(open + 1, at - 2 - open);
    return true;
}

}  // namespace

void CDataProcessor::forgetOwed(std::uint64_t number)
{
    const auto owed
        = std::find_if(m_owed.begin(), m_owed.end(), [number](const Owed& o) { return o.number == number; });
    if (owed != m_owed.end()) {
        m_owed.erase(owed);
        noteOwedChanged();
    }
}

void CDataProcessor::noteOwedChanged()
{
    m_newestOwed.store(m_owed.empty() ? 0 : m_owed.back().number, std::memory_order_release);
    m_owedVersion.fetch_add(1, std::memory_order_release);
}

namespace {

// Where the reply `text` names a command: the first place that holds its
// echo and names no other device, and, for a command whose text holds more
// than its echo (a set and its value), holds that text; npos when none.
std::size_t placeNaming(const std::string& text, const std::string& echo, const std::string& whole,
                        const std::string& address)
{
    for (std::size_t at = text.find(echo); at != std::string::npos; at = text.find(echo, at + 1)) {
        std::string from;
        if (addressBefore(text, at, from) && from != address) {
            continue;
        }
        if (whole.size() > echo.size() && text.compare(at, whole.size(), whole) != 0) {
            continue;
        }
        return at;
    }
    return std::string::npos;
}

}  // namespace

std::deque<CDataProcessor::Owed>::iterator CDataProcessor::ownerOf(const CData* reply, std::size_t* replyAt,
                                                                    bool* waiterNamed)
{
    if (waiterNamed != nullptr) {
        *waiterNamed = false;
    }
    char status = 0;
    const std::string text = replyTextBeforeStatus(reply, status);
    // The owed echo found nearest the reply's start names the commands; of
    // echoes found at one place ("REV" and "REV_SW"), the longest.
    std::vector<std::size_t> places;
    places.reserve(m_owed.size());
    std::size_t nearest = std::string::npos;
    std::size_t longest = 0;
    for (const Owed& owed : m_owed) {
        const std::size_t at
            = owed.echo.empty() ? std::string::npos : placeNaming(text, owed.echo, owed.text, owed.address);
        places.push_back(at);
        if (at < nearest || (at == nearest && at != std::string::npos && owed.echo.size() > longest)) {
            nearest = at;
            longest = owed.echo.size();
        }
    }
    if (replyAt != nullptr) {
        // A reply naming its device begins with that device's address.
        std::string address;
        *replyAt = nearest != std::string::npos && addressBefore(text, nearest, address)
            ? nearest - address.size() - 2
            : nearest;
    }
    if (nearest == std::string::npos) {
        // A reply without an echo answers the waiting command without one
        // (a raw switch, the device type), and nothing else: commands
        // without an echo that went unanswered are not owed.
        if (carriesEcho(text)) {
            return m_owed.end();
        }
        return std::find_if(m_owed.begin(), m_owed.end(), [](const Owed& o) { return o.waiting && o.echo.empty(); });
    }
    const auto named = [&](std::deque<Owed>::const_iterator owed) {
        return places[static_cast<std::size_t>(owed - m_owed.begin())] == nearest && owed->echo.size() == longest;
    };
    // A refusal that holds a set's text refuses the set, never a query.
    bool refusesASet = false;
    if (status == '\x15') {
        for (auto owed = m_owed.cbegin(); owed != m_owed.cend() && !refusesASet; ++owed) {
            refusesASet = named(owed) && owed->text.size() > owed->echo.size();
        }
    }
    auto earliest = m_owed.end();
    auto earliestLive = m_owed.end();
    bool oneDevice = true;
    for (auto owed = m_owed.begin(); owed != m_owed.end(); ++owed) {
        if (!named(owed) || (refusesASet && owed->text.size() == owed->echo.size())) {
            continue;
        }
        if (owed->waiting && waiterNamed != nullptr) {
            *waiterNamed = true;
        }
        if (earliest == m_owed.end()) {
            earliest = owed;
        } else if (owed->address != earliest->address) {
            oneDevice = false;
        }
        if (earliestLive == m_owed.end() && !owed->gaveUp) {
            earliestLive = owed;
        }
    }
    // Without an address, devices behind a hub are told apart only by the
    // order they were asked; one device answers its live asks first, those
    // that gave up being the likelier to have been dropped.
    return oneDevice && earliestLive != m_owed.end() ? earliestLive : earliest;
}

bool CDataProcessor::offerSyncReply(CData* reply)
{
    CScopedLock lock(m_replyLock.get());
    if (m_owed.empty()) {
        return false;
    }
    bool waiterNamed = false;
    const auto owner = ownerOf(reply, nullptr, &waiterNamed);
    if (owner == m_owed.end()) {
        SDK_LOG(logbit::trace, "CDataProcessor::offerSyncReply",
                "a reply of no command owed one goes to the callback.");
        return false;
    }
    const bool waiting = owner->waiting;
    const std::uint64_t number = owner->number;
    const std::string address = owner->address;
    if (!waiting) {
        // An earlier command's reply, which goes where it would have gone
        // with nobody waiting. When it names the waiting command too, the
        // reply may be the waiting command's own, given by the order asked
        // to an earlier ask: of its own device (which answered once for the
        // two), or of another device behind a hub, whose devices answer
        // without their address. Either way its device has answered: it is
        // not owed another reply when its wait runs out, so that a device
        // that never answers costs the next device one exchange, not every
        // later one.
        if (waiterNamed) {
            m_waitingEchoTaken = true;
        }
        SDK_LOG(logbit::trace, "CDataProcessor::offerSyncReply",
                "the reply of an earlier " + owner->echo + " command goes to the callback.");
    }
    // The device passed over what it was asked before and has not answered.
    m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(),
                                [&](const Owed& o) {
                                    return o.number == number
                                        || (o.number < number && !o.waiting && o.address == address);
                                }),
                 m_owed.end());
    noteOwedChanged();
    if (!waiting) {
        return false;
    }
    m_syncReply = reply;
    SetEvent(m_syncReplyEvent);
    return true;
}

void CDataProcessor::noteReplyInDroppedPacket(const CData* reply)
{
    CScopedLock lock(m_replyLock.get());
    const auto owner = m_owed.empty() ? m_owed.end() : ownerOf(reply);
    if (owner != m_owed.end() && owner->waiting) {
        m_waitingEchoTaken = true;
    }
}

std::uint64_t CDataProcessor::firstOwedAfter(std::uint64_t after)
{
    CScopedLock lock(m_replyLock.get());
    const auto first = std::find_if(m_owed.begin(), m_owed.end(),
                                    [after](const Owed& o) { return o.number > after && !o.echo.empty(); });
    return first == m_owed.end() ? 0 : first->number;
}

std::uint64_t CDataProcessor::ownerNumber(const CData* reply, std::size_t& replyAt)
{
    CScopedLock lock(m_replyLock.get());
    replyAt = std::string::npos;
    const auto owner = m_owed.empty() ? m_owed.end() : ownerOf(reply, &replyAt);
    return owner == m_owed.end() || replyAt == std::string::npos ? 0 : owner->number;
}

CData* CDataProcessor::endSyncWait(bool replyOwed)
{
    CScopedLock lock(m_replyLock.get());
    CData* reply = m_syncReply;
    m_syncReply = nullptr;
    const auto waiter = std::find_if(m_owed.begin(), m_owed.end(), [](const Owed& o) { return o.waiting; });
    if (waiter != m_owed.end()) {
        if (reply == nullptr && replyOwed && !waiter->echo.empty() && !m_waitingEchoTaken) {
            // Its reply may still come, and must not pass for another
            // command's: it goes to the callback when it comes.
            waiter->waiting = false;
            waiter->gaveUp = true;
            noteOwedChanged();
        } else {
            m_owed.erase(waiter);
            noteOwedChanged();
        }
    }
    return reply;
}

int CDataProcessor::writeOwed(const std::string& message, bool waiting, unsigned int* written, std::uint64_t* owed)
{
    CScopedLock lock(m_writeLock.get());
    {
        CScopedLock replyLock(m_replyLock.get());
        const std::uint64_t number = m_receiver->numberWrite();
        std::string echo = echoOf(message);
        *owed = 0;
        // A reply without an echo cannot tell which command without one it
        // answers: only the waiting command is owed one.
        if (waiting || !echo.empty()) {
            Owed ask{number, std::move(echo), textOf(message), wholeOf(message), addressOf(message), waiting, false};
            // The same question asked again: one ask of a command per device
            // is owed, the latest (the waiting one stays: it takes the
            // first answer, and the next goes where an async's would).
            m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(),
                                        [&ask](const Owed& o) {
                                            return !o.waiting && o.address == ask.address && o.whole == ask.whole;
                                        }),
                         m_owed.end());
            if (m_owed.size() >= kOwedLimit) {
                // The oldest is forgotten, never the waiting command.
                m_owed.erase(m_owed.front().waiting ? std::next(m_owed.begin()) : m_owed.begin());
            }
            *owed = number;
            m_owed.push_back(std::move(ask));
            noteOwedChanged();
        }
    }
    return m_port->write(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()),
                         written);
}

bool CDataProcessor::enterExchange(DWORD timeout)
{
    if (m_exchangeMutex == nullptr)
        return false;
    const DWORD wait = WaitForSingleObject(m_exchangeMutex, timeout);
    // An owner that ended without leaving left no exchange behind.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void CDataProcessor::leaveExchange()
{
    ReleaseMutex(m_exchangeMutex);
}

// Leaves the exchange that enterExchange took, at the end of the scope.
struct CDataProcessor::ExchangeTurn {
    CDataProcessor* processor;
    ~ExchangeTurn() { processor->leaveExchange(); }
};

CData* CDataProcessor::sendMsgSync(int* status, std::string message, DWORD timeout, std::string& error)
{
    static const char* const kMethod = "CDataProcessor::sendMsgSync";
    int ignored = 0;
    int& result = status != nullptr ? *status : ignored;
    // The reply would be parsed by this very thread, which would be waiting.
    if (refusedOnOwnThread(kMethod, error)) {
        result = 5;
        return nullptr;
    }
    // The reply slot serves one exchange at a time: wait for the one under
    // way to end, within this call's own time-out.
    const DWORD start = GetTickCount();
    if (!enterExchange(timeout)) {
        setError(error, kMethod, "wait for another operation timeout!", logbit::error);
        result = 2;
        return nullptr;
    }
    const ExchangeTurn turn{this};
    if (m_state.load() != 1) {
        setError(error, kMethod, "this call only works at identify mode!", logbit::portClose);
        result = 6;
        return nullptr;
    }
    if (m_port == nullptr) {
        setError(error, kMethod, "null interface port!", logbit::internal);
        result = 4;
        return nullptr;
    }
    if (m_receiver == nullptr) {
        setError(error, kMethod, "null data receiver pointer!", logbit::error);
        result = 4;
        return nullptr;
    }
    SDK_LOG(logbit::trace, kMethod, "write to the interface port now.");
    {
        // A reply is taken only by the call that is waiting for it: forget
        // whatever an earlier call left behind before this one writes.
        CScopedLock lock(m_replyLock.get());
        delete m_syncReply;
        m_syncReply = nullptr;
        ResetEvent(m_syncReplyEvent);
        m_waitingEchoTaken = false;
    }
    m_receiver->sendDataForHandShaking();
    unsigned int written = 0;
    std::uint64_t owed = 0;
    const int writeResult = writeOwed(message, true, &written, &owed);
    if (writeResult != 0) {
        delete endSyncWait(false);
        setError(error, kMethod,
                 "write to the interface port failed! Error Code is: " + intToString(writeResult)
                     + " Error Description is: " + wstringToString(getSystemErrorString(writeResult)),
                 logbit::error);
        result = 5;
        return nullptr;
    }
    if (written != message.size()) {
        delete endSyncWait(written > 0);
        setError(error, kMethod,
                 "not fully write to the interface port! Sent data length is: "
                     + intToString(static_cast<int>(message.size()))
                     + " Actually write length is: " + intToString(static_cast<int>(written)),
                 logbit::error);
        result = 5;
        return nullptr;
    }

    for (;;) {
        const DWORD elapsed = platform::tickElapsed(start, GetTickCount());
        const DWORD left = timeout == INFINITE ? INFINITE : (elapsed >= timeout ? 0 : timeout - elapsed);
        const DWORD wait = WaitForSingleObject(m_syncReplyEvent, left);
        if (wait == WAIT_OBJECT_0) {
            CScopedLock lock(m_replyLock.get());
            if (m_syncReply == nullptr) {
                continue;  // woken without a reply: wait out the time left
            }
            CData* reply = m_syncReply;
            m_syncReply = nullptr;
            result = 0;
            return reply;
        }
        CData* reply = endSyncWait(true);
        if (reply != nullptr) {
            // Stored just as the time ran out: still the answer to this call.
            result = 0;
            return reply;
        }
        if (wait == WAIT_TIMEOUT) {
            setError(error, kMethod, "sendMsgSync wait until timeout!", logbit::error);
            result = 2;
        } else {
            setError(error, kMethod, "sendMsgSync wait unknown error!", logbit::error);
            result = 5;
        }
        return nullptr;
    }
}

int CDataProcessor::sendMsgAsync(std::string message, std::string& error)
{
    static const char* const kMethod = "CDataProcessor::sendMsgAsync";
    if (m_port == nullptr) {
        setError(error, kMethod, "null interface port!", logbit::error);
        return 4;
    }
    if (m_receiver == nullptr) {
        setError(error, kMethod, "null data receiver pointer!", logbit::error);
        return 4;
    }
    m_receiver->sendDataForHandShaking();
    SDK_LOG(logbit::trace, kMethod, "write to the interface port now.");
    unsigned int written = 0;
    std::uint64_t owed = 0;
    int result = 0;
    // Owed before it is written: its reply may come back at once.
    if (writeOwed(message, false, &written, &owed) != 0) {
        setError(error, kMethod, "write to the interface port failed!", logbit::error);
        result = 5;
    }
    if (written == 0) {
        // Nothing reached the device: nothing will answer it.
        CScopedLock lock(m_replyLock.get());
        forgetOwed(owed);
    }
    if (written != message.size()) {
        setError(error, kMethod,
                 "not fully write to the interface port!, expected length:"
                     + intToString(static_cast<int>(message.size()))
                     + ", actual length:" + intToString(static_cast<int>(written)),
                 logbit::error);
        result = 5;
    }
    return result;
}

void CDataProcessor::waitSwitchDone()
{
    while (WaitForSingleObject(m_switchDoneEvent, kThreadWaitStep) == WAIT_TIMEOUT) {
        SDK_LOG(logbit::retry, "CDataProcessor::switchProcessorState",
                "wait for state switch timeout for 10s, continue waitting...");
    }
}

int CDataProcessor::switchProcessorState(int newState, bool changeHeader, bool headerOn, std::string& error,
                                         DWORD timeout)
{
    static const char* const kMethod = "CDataProcessor::switchProcessorState";
    // The running job must return for the switch, and the job is the caller.
    if (refusedOnOwnThread(kMethod, error)) {
        return 4;
    }
    newState = newState != 0 ? 1 : 0;
    if (newState == m_state.load()) {
        SDK_LOG(logbit::trace, kMethod, "no need to change and exit now.");
        return 0;
    }
    // A synchronous exchange under way would lose its reply to the other
    // state's job, and the decode-header exchanges below share its slot.
    if (!enterExchange(timeout)) {
        setError(error, kMethod, "wait for another operation timeout!", logbit::error);
        return 4;
    }
    const ExchangeTurn turn{this};
    if (newState == m_state.load()) {
        SDK_LOG(logbit::trace, kMethod, "no need to change and exit now.");
        return 0;
    }
    if (m_parser != nullptr && m_parser->isIdentifying()) {
        setError(error, kMethod, "busy with identifying data now!", logbit::error);
        return 4;
    }
    if (newState == 0 && changeHeader) {
        changeDecHdr(headerOn, error, timeout);
    }
    const int oldState = m_state.load();
    m_state.store(newState);
    SetEvent(m_switchEvent);
    waitSwitchDone();
    if (newState != 1 || !changeHeader) {
        return 0;
    }
    if (changeDecHdr(headerOn, error, timeout)) {
        return 0;
    }
    m_state.store(oldState);
    SetEvent(m_switchEvent);
    waitSwitchDone();
    setError(error, kMethod, "can't turn on dechdr! restore state!", logbit::error);
    return 4;
}

int CDataProcessor::flushLocalBuff(std::string& error)
{
    static const char* const kMethod = "CDataProcessor::flushLocalBuff";
    if (m_parser == nullptr) {
        setError(error, kMethod, "null data parser pointer!", logbit::internal);
        return 4;
    }
    if (m_port == nullptr) {
        setError(error, kMethod, "null interface pointer!", logbit::internal);
        return 4;
    }
    // Busy on this thread: the parse to wait for is the caller's own.
    if (m_busy.load() && refusedOnOwnThread(kMethod, error)) {
        return 2;
    }
    m_hold.store(true);
    if (m_busy.load()) {
        long budget = kFlushBusyBudgetMs;
        bool failed = false;
        while (m_busy.load()) {
            if (budget <= 0) {
                failed = true;
                break;
            }
            Sleep(kFlushPollMs);
            budget -= kFlushPollMs;
        }
        if (failed || budget <= 0) {
            setError(error, kMethod, "wait for identifying until timeout!", logbit::error);
            m_hold.store(false);
            return 2;
        }
    }
    SDK_LOG(logbit::trace, kMethod, "flush to interface port now.");
    if (m_port->flush() != 0) {
        setError(error, kMethod, "flush to interface port failed!", logbit::error);
        m_hold.store(false);
        return 5;
    }
    m_parser->clearLocalBuf();
    m_hold.store(false);
    return 0;
}

int CDataProcessor::getDecHdr(std::string& error, DWORD timeout)
{
    static const char* const kMethod = "CDataProcessor::getDecHdr";
    int status = 0;
    CData* reply = sendMsgSync(&status, std::string(kSyncCommandPrefix) + "DECHDR?!", timeout, error);
    if (reply == nullptr) {
        setError(error, kMethod, "can't query the dechdr setting! no response get!", logbit::retry);
        return 0;
    }
    auto* menu = dynamic_cast<CMenuData*>(reply);
    int value = 0;
    if (reply->getType() != CData::kMenuResponse) {
        setError(error, kMethod, "can't query the dechdr setting! the response is not one menu data!", logbit::retry);
    } else if (menu == nullptr) {
        setError(error, kMethod, "can't query the dechdr setting! convert to menu data failed!", logbit::retry);
    } else if (menu->response != 0) {
        setError(error, kMethod, "can't query the dechdr setting! the response is not ACK!", logbit::retry);
    } else {
        value = menu->tagData;
    }
    delete reply;
    return value;
}

bool CDataProcessor::changeDecHdr(bool on, std::string& error, DWORD timeout)
{
    static const char* const kMethod = "CDataProcessor::changeDecHdr";
    SDK_LOG(logbit::trace, kMethod, on ? "start to turn on dechdr now!" : "start to turn off dechdr now!");
    int status = 0;
    CData* reply = sendMsgSync(&status, std::string(kSyncCommandPrefix) + (on ? "DECHDR1!" : "DECHDR0!"), timeout,
                               error);
    if (reply == nullptr) {
        return false;
    }
    auto* menu = dynamic_cast<CMenuData*>(reply);
    bool ok = false;
    if (reply->getType() != CData::kMenuResponse) {
        setError(error, kMethod, "can't set the dechdr setting! the response is not menu data!", logbit::error);
    } else if (menu == nullptr) {
        setError(error, kMethod, "can't set the dechdr setting! convert to menu data failed!", logbit::error);
    } else if (menu->response != 0) {
        setError(error, kMethod, "can't set the dechdr setting! menu response is not ACK!", logbit::error);
    } else {
        ok = true;
    }
    delete reply;
    return ok;
}

void CDataProcessor::injectData(CData* record)
{
    if (m_receiver == nullptr) {
        delete record;
        return;
    }
    m_receiver->pushQTail(record);
    m_receiver->signalSemaphore();
}

int CDataProcessor::setPattern(std::vector<std::string> patterns, std::string& error)
{
    if (m_parser == nullptr) {
        setError(error, "CDataProcessor::setPattern", "data parser pointer is null!", logbit::error);
        return 4;
    }
    for (const std::string& pattern : patterns) {
        if (pattern.empty()) {
            setError(error, "CDataProcessor::setPattern", "invalid pattern parameter, it has empty value.",
                     logbit::error);
            return 1;
        }
    }
    if (!m_parser->setPattern(patterns)) {
        setError(error, "CDataProcessor::setPattern", "busy to set the pattern!", logbit::error);
        return 4;
    }
    return 0;
}

void CDataProcessor::getLocalBuff(std::string& out)
{
    if (m_parser == nullptr) {
        return;
    }
    std::string unparsed;
    m_parser->copyUnparsed(unparsed);
    out.insert(0, unparsed);
}
