#include "CDataParser.h"

#include "CDataHandler.h"
#include "CDataProcessor.h"
#include "CMenuData.h"
#include "SynPacketHeader.h"

#include "base/CScanningSDK.h"
#include "base/CScopedLock.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

const char kPacketMethod[] = "CDataParser::identifySynFeData";

std::string toText(std::size_t value)
{
    return std::to_string(value);
}

}  // namespace

CDataParser::CDataParser(CReceiver* receiver)
    : m_receiver(receiver)
{
    if (m_receiver == nullptr) {
        SDK_LOG(logbit::error, "CDataParser::CDataParser", "null data receiver object!");
    }
    m_buffer.reserve(kBufferReserve);
}

CDataParser::~CDataParser() = default;  // m_drops tells the run it ends

void CDataParser::setCallback(void* user, DataCallback callback)
{
    CScopedLock lock(m_callbackLock.get());
    // A delivery that reads either new pointer also sees the odd count
    // stored before it (the pointers are released after it), and retries.
    const unsigned sequence = m_callbackSequence.load(std::memory_order_relaxed);
    m_callbackSequence.store(sequence + 1, std::memory_order_relaxed);
    m_user.store(user, std::memory_order_release);
    m_callback.store(callback, std::memory_order_release);
    m_callbackSequence.store(sequence + 2, std::memory_order_release);
}

bool CDataParser::setPattern(const std::vector<std::string>& patterns)
{
    // An empty entry matches at every position: one pass would cut
    // zero-length replies for ever.
    for (const std::string& pattern : patterns) {
        if (pattern.empty()) {
            SDK_LOG(logbit::error, "CDataParser::setPattern", "invalid pattern parameter, it has empty value.");
            return false;
        }
    }
    return m_endings.replace(patterns);
}

void CDataParser::deliver(CData* record)
{
    void* user = nullptr;
    DataCallback callback = nullptr;
    for (;;) {
        const unsigned sequence = m_callbackSequence.load(std::memory_order_acquire);
        user = m_user.load(std::memory_order_acquire);
        callback = m_callback.load(std::memory_order_acquire);
        if ((sequence & 1U) == 0 && m_callbackSequence.load(std::memory_order_relaxed) == sequence) {
            break;
        }
        std::this_thread::yield();  // a swap is under way: read the new pair
    }
    // A record: whatever run of drops came before it has ended.
    m_drops.succeeded(kPacketMethod);
    if (callback == nullptr) {
        SDK_LOG(logbit::error, "CDataParser::deliver", "null call back pointer!");
        delete record;
        return;
    }
    callback(user, record);
}

void CDataParser::clearLocalBuf()
{
    CScopedLock lock(m_bufferLock.get());
    endDroppedSpan("the buffer was flushed");  // told against the bytes there were
    forgetFront(m_buffer.size());
    m_identifying.store(false);
    m_markLocation = -1;
    m_finishLocation = -1;
    m_pendingLength = 0;
    m_droppedSpanEnd = 0;
    m_awaitingBytes.store(false);
}

void CDataParser::leaveIdentify(CDataProcessor* processor)
{
    CScopedLock lock(m_bufferLock.get());
    if (m_look.holdingReply()) {
        // Nothing more comes in identify mode: the held response is decided
        // with what there is, as at a rest.
        decideAwaited(processor, Line::rested);
    }
    CData* record = nullptr;
    if (m_awaitingBytes.load()) {
        // What waits for its bytes begins at the mark: a packet's header, or
        // the SYN that may begin one.
        const std::size_t from = m_markLocation < 0 ? 0 : static_cast<std::size_t>(m_markLocation);
        if (from < m_buffer.size()) {
            record = new CData(m_buffer.data() + from, static_cast<DWORD>(m_buffer.size() - from));
            m_look.forgetFrom(from);
            m_buffer.resize(from);
        }
        setIdentifying(false);
        setAwaitingBytes(false);
        m_pendingLength = 0;
    }
    // The raw chunks are no dropped packet's bytes, nor what comes after a
    // switch back.
    endDroppedSpan("the processor left identify mode");
    if (record != nullptr) {
        SDK_LOG(logbit::trace, "CDataParser::leaveIdentify",
                "the " + std::to_string(record->getLength())
                    + " bytes of a packet not yet whole go to the callback as they came.");
        deliver(record);
    }
}

void CDataParser::copyUnparsed(std::string& out)
{
    CScopedLock lock(m_bufferLock.get());
    const std::size_t from = m_finishLocation < 0 ? 0 : static_cast<std::size_t>(m_finishLocation);
    if (from < m_buffer.size()) {
        out.append(reinterpret_cast<const char*>(m_buffer.data()) + from, m_buffer.size() - from);
    }
}

int CDataParser::getMarkLocation()
{
    CScopedLock lock(m_bufferLock.get());
    return m_markLocation;
}

int CDataParser::getFinishLocation()
{
    CScopedLock lock(m_bufferLock.get());
    return m_finishLocation;
}

std::size_t CDataParser::getBufferLength()
{
    CScopedLock lock(m_bufferLock.get());
    return m_buffer.size();
}

std::uint64_t CDataParser::replyLookWalked()
{
    CScopedLock lock(m_bufferLock.get());
    return m_look.walked();
}

bool CDataParser::fillInLocalBuf()
{
    if (m_receiver == nullptr) {
        SDK_LOG(logbit::error, "CDataParser::fillInLocalBuf", "null data receiver!");
        return false;
    }
    CData* record = nullptr;
    std::uint64_t writesBefore = 0;
    try {
        record = m_receiver->takeQHead(writesBefore);
    } catch (...) {
        SDK_LOG(logbit::error, "CDataParser::fillInLocalBuf", "getQHead exception exit now.");
        return false;
    }
    if (record == nullptr) {
        SDK_LOG(logbit::error, "CDataParser::fillInLocalBuf", "null data pointer exit now.");
        return false;
    }
    if (record->getData() != nullptr && record->getLength() > 0) {
        m_look.noteRead(m_buffer.size(), writesBefore);
        m_buffer.insert(m_buffer.end(), record->getData(), record->getData() + record->getLength());
    }
    delete record;
    return true;
}

void CDataParser::setIdentifying(bool identifying)
{
    // Stored only when it changes: once per packet, not once per pass.
    if (m_identifying.load(std::memory_order_relaxed) != identifying) {
        m_identifying.store(identifying);
    }
}

void CDataParser::setAwaitingBytes(bool awaiting)
{
    // Read on this thread alone (the processing thread's wait), so a
    // release store serves: a full fence twice for each chunk of an image
    // is not free.
    if (m_awaitingBytes.load(std::memory_order_relaxed) != awaiting) {
        m_awaitingBytes.store(awaiting, std::memory_order_release);
    }
}

void CDataParser::parseData(CDataProcessor* processor)
{
    CScopedLock lock(m_bufferLock.get());
    // The trace lines written for every item and every skipped byte look at
    // the trace bit as it is when the pass begins (a pass is one chunk).
    m_tracing = CScanningSDK::getLogger()->isEnabled(logbit::trace);
    if (!fillInLocalBuf()) {
        SDK_LOG(logbit::error, "CDataParser::parseData", "fillInLocalBuf failed and exit now!");
        return;
    }
    // New bytes: the next rest is one to look at.
    m_look.bytesCame();
    scan(processor, Line::talking);
    noteDroppedSpan();
}

void CDataParser::decideAwaited(CDataProcessor* processor, Line line)
{
    if (m_awaitingBytes.load()) {
        m_tracing = CScanningSDK::getLogger()->isEnabled(logbit::trace);
        scan(processor, line);
    }
}

void CDataParser::lineRested(CDataProcessor* processor)
{
    CScopedLock lock(m_bufferLock.get());
    decideAwaited(processor, Line::rested);
    // Until more bytes come, another look at the same rest finds the same.
    m_look.restLooked();
    noteDroppedSpan();
}

void CDataParser::lineQuiet(CDataProcessor* processor)
{
    CScopedLock lock(m_bufferLock.get());
    decideAwaited(processor, Line::quiet);
    // Whatever comes after a quiet line is no dropped packet's own, the
    // packets this quiet scan dropped included.
    endDroppedSpan("the line fell quiet");
}

void CDataParser::endDroppedSpan(const char* why)
{
    const std::size_t size = m_buffer.size();
    if (m_droppedSpanEnd > size) {
        SDK_LOG(logbit::trace, "CDataParser::endDroppedSpan",
                std::string(why) + " " + std::to_string(m_droppedSpanEnd - size)
                    + " bytes before the end its dropped packet's header announced: what comes next is no part "
                      "of that packet.");
        m_droppedSpanEnd = size;
    }
    m_droppedSpanOpen.store(false, std::memory_order_release);
}

void CDataParser::noteDroppedSpan()
{
    // Once per pass: stored only when it changes.
    const bool open = m_droppedSpanEnd > m_buffer.size();
    if (m_droppedSpanOpen.load(std::memory_order_relaxed) != open) {
        m_droppedSpanOpen.store(open, std::memory_order_release);
    }
}

void CDataParser::scan(CDataProcessor* processor, Line line)
{
    m_endings.refresh();
    setAwaitingBytes(false);
    m_look.beginPass(processor, m_tracing);
    const std::size_t size = m_buffer.size();
    std::size_t pos = m_markLocation < 0 ? 0 : static_cast<std::size_t>(m_markLocation);
    try {
        // The packet an earlier pass began (its header is at the mark).
        if (m_identifying.load(std::memory_order_relaxed) && !takePacket(pos, size, m_pendingLength, line)) {
            SDK_LOG(logbit::trace, "CDataParser::parseData", "can't identify the HTAG end.");
            dropTakenBytes(size);
            return;
        }
        bool partial = false;
        bool found = false;
        while (pos < size) {
            const unsigned char byte = m_buffer[pos];
            if (byte == synpacket::kSyn) {
                std::uint32_t length = 0;
                const synpacket::Start start = synpacket::packetAt(m_buffer.data() + pos, size - pos, length);
                if (start == synpacket::Start::packet) {
                    if (!takePacket(pos, size, length, line)) {
                        SDK_LOG(logbit::trace, "CDataParser::parseData", "can't identify the HTAG end.");
                        dropTakenBytes(size);
                        return;
                    }
                    found = true;
                } else if (start == synpacket::Start::undecided) {
                    if (line != Line::quiet) {
                        // The rest of the header may follow; a rest
                        // decides nothing here.
                        m_markLocation = static_cast<int>(pos);
                        m_look.restMattersAfter(CReplyLook::kNoRest);
                        setAwaitingBytes(true);
                        dropTakenBytes(size);
                        return;
                    }
                    if (dropCutHeader(pos, size, partial)) {
                        continue;
                    }
                } else if (start == synpacket::Start::tooLong) {
                    // Its bytes match nothing: they go on as ordinary bytes.
                    logDropped(Drop::tooLong, "its header announces " + std::to_string(length)
                                                  + " bytes, more than the "
                                                  + std::to_string(synpacket::kMaxPayloadLength)
                                                  + " a packet may hold; its bytes are taken as ordinary bytes.");
                }
            } else if (m_tracing || size - pos < m_endings.longest() || m_endings.mayStart(byte)) {
                found = identifyMenuResponse(pos, size, processor, partial, line);
                if (m_look.holdingReply()) [[unlikely]] {
                    // Any command owed a reply makes a rest decide it.
                    m_look.restMattersAfter(0);
                    setAwaitingBytes(true);
                    dropTakenBytes(size);
                    return;
                }
            }
            if (!partial) {
                if (m_tracing) {
                    SDK_LOG(logbit::trace, "CDataParser::parseData",
                            "move mark location to " + std::to_string(m_markLocation));
                }
                m_markLocation = static_cast<int>(pos);
            }
            if (found) {
                found = false;
                continue;
            }
            if (m_tracing) {
                SDK_LOG(logbit::trace, "CDataParser::parseData",
                        "can't identify for menu response, then move index now!");
            }
            ++pos;
        }
        cleanUpLocalBuf(size);
    } catch (const std::out_of_range& failure) {
        SDK_LOG(logbit::error, "CDataParser::parseData",
                "out of range at" + toText(pos) + " with error " + failure.what());
        cleanUpLocalBuf(size);
    } catch (...) {
        SDK_LOG(logbit::error, "CDataParser::parseData", "unknown error!");
        cleanUpLocalBuf(size);
    }
}

bool CDataParser::droppedAsBroken(std::size_t& pos, std::size_t seen, std::uint32_t length)
{
    // Another packet's start inside this one's payload: the header
    // announced too much, and what it would swallow are other packets.
    const std::size_t inside
        = synpacket::recordStartIn(m_buffer.data() + pos + kHeaderLength, seen, length, m_checkedPayload);
    if (inside == synpacket::kNoRecordStart) [[likely]] {
        return false;
    }
    dropBroken(pos, inside, length);
    return true;
}

bool CDataParser::takePacket(std::size_t& pos, std::size_t size, std::uint32_t length, Line line)
{
    if (m_tracing) {
        traceLength(pos, size, length);
    }
    const std::size_t afterHeader = size - pos - kHeaderLength;
    if (!m_identifying.load(std::memory_order_relaxed)) {
        // A packet of its own: none of its payload looked at yet.
        m_checkedPayload = 0;
        m_look.packetBegins();
    }
    if (afterHeader < length) {  // the header is whole, the payload not yet
        if (droppedAsBroken(pos, afterHeader, length)) {
            return true;
        }
        return keepOrDropPacket(pos, size, length, line);
    }
    // An empty payload is consumed without a record.
    CData* record = nullptr;
    if (length > 0) {
        CDataHandler handler;
        // The record is made before its payload is looked at: making it
        // brings the bytes in, and the look then costs next to nothing.
        record = handler.identifyData(m_buffer, pos + kHeaderLength, length);
        // The payload, and as many bytes after it as a start at its last
        // bytes would take.
        const std::size_t seen
            = std::min(afterHeader, static_cast<std::size_t>(length) + synpacket::kRecordStartLength - 1);
        // Whole, it is the packet its header says, whatever text it holds.
        if (droppedAsBroken(pos, seen, length)) {
            delete record;
            return true;
        }
        if (m_checkedPayload < length && line != Line::quiet) [[unlikely]] {
            // Its last bytes begin a packet start: the next bytes tell
            // whether they are its own or its header announced a few bytes
            // too many.
            delete record;
            keepPending(pos, length);
            return false;
        }
        if (record == nullptr) {
            SDK_LOG(logbit::error, kPacketMethod, "can't identify the data!");
        }
    }
    // The packet is whole: no longer half received, even for a callback
    // (or a thread it wakes) that asks at once.
    if (m_identifying.load(std::memory_order_relaxed)) {
        m_identifying.store(false);
    }
    if (record != nullptr) {
        deliver(record);
    }
    pos = pos + kHeaderLength + length;
    m_finishLocation = static_cast<int>(pos);
    m_markLocation = static_cast<int>(pos);
    m_pendingLength = 0;
    return true;
}

void CDataParser::traceLength(std::size_t pos, std::size_t size, std::uint32_t length)
{
    if (!m_identifying.load(std::memory_order_relaxed)) {
        SDK_LOG(logbit::trace, kPacketMethod,
                "syn fe data length is " + std::to_string(length) + " current is "
                    + std::to_string(size - pos - kHeaderLength));
    }
}

bool CDataParser::keepOrDropPacket(std::size_t& pos, std::size_t size, std::uint32_t length, Line line)
{
    const std::size_t received = size - pos - kHeaderLength;
    if (line != Line::talking && m_look.anythingOwed()) {
        const std::size_t cut = m_look.restingReplyIn(pos + kHeaderLength);
        if (cut != CReplyLook::kNone) {
            cutAtReply(pos, cut, length);
            return true;
        }
    }
    if (line == Line::quiet) {
        // Nothing more came for far longer than a scanner pauses inside a
        // packet: the header announced more than was sent.
        dropPacket(pos, Drop::quietPayload,
                   "the line fell quiet after " + std::to_string(received) + " of the " + std::to_string(length)
                       + " bytes its header announces.",
                   size);
        return true;
    }
    keepPending(pos, length);
    return false;
}

void CDataParser::keepPending(std::size_t pos, std::uint32_t length)
{
    if (!m_identifying.load(std::memory_order_relaxed)) {
        // A rest matters to this packet once a command is written after
        // its header came.
        m_look.restMattersAfter(m_look.stampAt(pos + kHeaderLength - 1));
    }
    m_pendingLength = length;
    m_markLocation = static_cast<int>(pos);
    setIdentifying(true);
    setAwaitingBytes(true);
    SDK_LOG(logbit::trace, kPacketMethod, "can't get whole data exit now.");
}

void CDataParser::dropBroken(std::size_t& pos, std::size_t inside, std::uint32_t length)
{
    dropPacket(pos, Drop::inside,
               "its header announces " + std::to_string(length) + " bytes, but another packet starts "
                   + std::to_string(inside) + " bytes into them.",
               pos + kHeaderLength + length);
}

void CDataParser::dropPacket(std::size_t& pos, Drop kind, const std::string& why, std::size_t spanEnd)
{
    logDropped(kind, why);
    // What came after the header is scanned again, labels and replies alike.
    setIdentifying(false);
    m_pendingLength = 0;
    if (spanEnd > m_droppedSpanEnd) {
        m_droppedSpanEnd = spanEnd;
        m_look.packetDropped(pos + kHeaderLength);
    }
    pos += kHeaderLength;
    m_finishLocation = static_cast<int>(pos);
    m_markLocation = static_cast<int>(pos);
}

bool CDataParser::dropCutHeader(std::size_t& pos, std::size_t size, bool partial)
{
    // Only bytes that could begin a header count as one: a SYN followed by
    // anything else is an ordinary byte, as always.
    const std::size_t arrived = size - pos;
    if (arrived > 1 && m_buffer[pos + 1] != 0xFE && m_buffer[pos + 1] != 0x7E) {
        return false;
    }
    logDropped(Drop::quietHeader, "the line fell quiet after " + std::to_string(arrived) + " of the "
                                      + std::to_string(kHeaderLength) + " bytes of its header.");
    // Its SYN is not looked at again when the rest comes: those bytes are
    // ordinary ones now. What came before it, and the SYN, are dropped
    // with it: no later reply begins with a packet's first bytes.
    ++pos;
    m_finishLocation = static_cast<int>(pos);
    if (!partial) {
        m_markLocation = static_cast<int>(pos);
    }
    return true;
}

void CDataParser::logDropped(Drop kind, const std::string& why)
{
    // The first of a run in full; the run's end tells how many there were.
    static const char* const kKinds[] = {
        "packet dropped: another packet started inside the bytes its header announced,",
        "packet dropped: the line fell quiet before the bytes its header announced had come,",
        "packet dropped: the line fell quiet inside its header,",
        "header ignored: it announced more than a packet may hold,",
        "packet dropped: a reply to a command written after its header came inside the bytes it announced,",
    };
    const bool ignored = kind == Drop::tooLong;
    m_drops.failed(logbit::error, kPacketMethod, kKinds[static_cast<int>(kind)],
                   (ignored ? "header ignored: " : "packet dropped: ") + why);
}

void CDataParser::cutAtReply(std::size_t& pos, std::size_t cut, std::uint32_t length)
{
    logDropped(Drop::reply, "its header announces " + std::to_string(length)
                                + " bytes, but a reply to a command written after it came begins " + std::to_string(cut)
                                + " bytes into them, and only replies came after it before the line rested; the "
                                  "bytes before it are passed over.");
    setIdentifying(false);
    m_pendingLength = 0;
    pos += kHeaderLength + cut;
    // The replies show that whatever was announced before them has ended,
    // a dropped packet's bytes that held this one included.
    m_droppedSpanEnd = std::min(m_droppedSpanEnd, pos);
    m_finishLocation = static_cast<int>(pos);
    m_markLocation = static_cast<int>(pos);
}

std::size_t CDataParser::replyInDroppedSpan(std::size_t start, std::size_t end, Line line)
{
    const std::size_t begins = m_look.replyInDroppedSpan(start, end, line != Line::talking);
    if (begins == CReplyLook::kNone || begins == CReplyLook::kHoldReply) {
        return begins;
    }
    SDK_LOG(logbit::trace, "CDataParser::identifyMenuResponse",
            "a reply to a command written after a dropped packet's header came ends the bytes it announced, "
                + std::to_string(m_droppedSpanEnd - begins) + " bytes before their announced end; the "
                + std::to_string(begins - start) + " bytes before it are passed over.");
    m_droppedSpanEnd = begins;
    return begins;
}

void CDataParser::forgetFront(std::size_t count)
{
    // A dropped packet's bytes may still be coming: their end moves with
    // the buffer.
    m_droppedSpanEnd = m_droppedSpanEnd > count ? m_droppedSpanEnd - count : 0;
    m_look.forgetFront(count);  // told while it still sees the bytes
    if (count >= m_buffer.size()) {
        m_buffer.clear();
        return;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

bool CDataParser::identifyMenuResponse(std::size_t& pos, std::size_t size, CDataProcessor* processor, bool& partial,
                                       Line line)
{
    std::size_t matchLength = 0;
    if (!checkPatternMatch(pos, size, matchLength, partial)) {
        return false;
    }
    const std::size_t end = pos + matchLength;
    std::size_t start = m_finishLocation < 0 ? 0 : static_cast<std::size_t>(m_finishLocation);

    // Within the bytes a dropped header announced, a reply's ending is the
    // dropped packet's own bytes (a label's, say): no device answered,
    // unless it answers a command written after that header was read and
    // what follows shows the packet over.
    bool dropped = false;
    if (end <= m_droppedSpanEnd) [[unlikely]] {
        const std::size_t begins = processor == nullptr ? CReplyLook::kNone : replyInDroppedSpan(start, end, line);
        if (begins == CReplyLook::kHoldReply) {
            m_markLocation = static_cast<int>(pos);
            return false;
        }
        dropped = begins == CReplyLook::kNone;
        start = dropped ? start : begins;
    }
    pos = end;
    SDK_LOG(logbit::trace, "CDataParser::identifyMenuResponse", "The pattern match in the local buff.");
    auto* reply = new CMenuData(m_buffer.data() + start, static_cast<DWORD>(end - start));
    if (!reply->parse()) {
        SDK_LOG(logbit::error, "CDataParser::identifyMenuResponse",
                "can't fill in the attributes for this menu response!");
    }
    if (dropped) [[unlikely]] {
        SDK_LOG(logbit::trace, "CDataParser::identifyMenuResponse",
                "a menu response within the bytes of a dropped packet goes to the callback.");
        if (processor != nullptr) {
            processor->noteReplyInDroppedPacket(reply);
        }
        deliver(reply);
    } else if (processor == nullptr || !processor->offerSyncReply(reply)) {
        deliver(reply);
    }
    m_finishLocation = static_cast<int>(end);
    m_markLocation = static_cast<int>(end);
    return true;
}

bool CDataParser::checkPatternMatch(std::size_t pos, std::size_t size, std::size_t& matchLength, bool& partial)
{
    return m_endings.match(m_buffer.data(), pos, size, matchLength, partial, m_tracing);
}

void CDataParser::cleanUpLocalBuf(std::size_t size)
{
    try {
        if (size <= kCompactThreshold) {
            SDK_LOG(logbit::trace, "CDataParser::cleanUpLocalBuf", "no need to clean up local buff");
            return;
        }
        if (m_finishLocation != -1) {
            const std::size_t finish = static_cast<std::size_t>(m_finishLocation);
            if (finish >= m_buffer.size()) {
                forgetFront(m_buffer.size());
            } else {
                forgetFront(finish);
                SDK_LOG(logbit::trace, "CDataParser::cleanUpLocalBuf",
                        "in cleanUpLocalBuf of data parser, finishLocation is " + std::to_string(finish)
                            + " current buf size is " + std::to_string(m_buffer.size()));
            }
            m_markLocation = -1;
            m_finishLocation = -1;
            return;
        }
        if (size > kSizeGuard) {
            SDK_LOG(logbit::retry, "CDataParser::cleanUpLocalBuf", "buf size bigger than 10000K!");
            auto* record = new CData(m_buffer.data(), static_cast<DWORD>(m_buffer.size()));
            record->setType(CData::kMenuResponse);
            forgetFront(m_buffer.size());
            setIdentifying(false);
            setAwaitingBytes(false);
            m_markLocation = -1;
            m_finishLocation = -1;
            m_pendingLength = 0;
            m_droppedSpanEnd = 0;
            deliver(record);
        }
    } catch (...) {
        SDK_LOG(logbit::error, "CDataParser::cleanUpLocalBuf", "unknown error!");
        m_markLocation = -1;
        m_finishLocation = -1;
    }
}

void CDataParser::dropTakenBytes(std::size_t size)
{
    if (m_finishLocation <= 0) {
        return;
    }
    const auto finish = static_cast<std::size_t>(m_finishLocation);
    if (size - finish > finish) {
        return;  // moving what is kept would cost more than letting go frees
    }
    forgetFront(finish);
    m_markLocation -= static_cast<int>(finish);
    m_finishLocation = -1;
}

void CDataParser::parseRaw()
{
    if (m_receiver == nullptr) {
        SDK_LOG(logbit::error, "CDataParser::parseRaw", "null data receiver!");
        return;
    }
    CData* record = nullptr;
    try {
        record = m_receiver->getQHead();
    } catch (...) {
        SDK_LOG(logbit::error, "CDataParser::parseRaw", "getQHead exception exit now!");
        return;
    }
    if (record == nullptr) {
        SDK_LOG(logbit::error, "CDataParser::parseRaw", "null data pointer!");
        return;
    }
    deliver(record);
}
