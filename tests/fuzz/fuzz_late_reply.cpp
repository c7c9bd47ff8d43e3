// The stream parser's look for replies inside the bytes a packet header
// announced, over arbitrary device bytes interleaved with commands written
// to the device: what a reply to a command written after a header may cut
// short. The input is a script of steps, each opened by one byte:
// - below 0x40, a read of (byte + 1) device bytes, the next ones of the
//   input;
// - below 0x60, the line falls quiet; below 0x70, it rests;
// - below 0x78, a packet that keeps to its header: the line falls quiet
//   first (whatever came before is decided), then the next byte + 1 bytes
//   of the input are its payload (a '#' in front and no SYN in them, so
//   that it names no record and holds no packet's start), read in pieces,
//   each opened by a byte whose low five bits + 1 are its length and whose
//   high bit writes a command (that byte % the commands) before it;
// - below 0x7F, a run of replies (byte % the replies below), as many as
//   the next byte's low six bits + 2, in one read, or one per read when
//   that byte's high bit is set (the plain walk that checks the look goes
//   over the whole run for each of its replies: longer runs would slow the
//   target more than they add);
// - 0x7F, the parser's endings become a list of mixed lengths, whose longer
//   entries begin like shorter ones;
// - otherwise the command (byte % the commands below) is written.
// Every read carries the number of the last write, as the receiver stamps
// it. Every answer the parser's look for replies gives is held to a plain
// walk from scratch (PlainWalk): remembering what it walked never changes
// what it decides. Each input starts with every command written once, so that the same
// commands are owed a reply, in the same order, whatever came before. No
// record holds a whole record packet's start; a packet that keeps to its
// header comes out once and whole, whatever was written while it came and
// whatever text it holds; and a quiet line at the end leaves nothing
// waiting.
#include "ParserFuzz.h"
#include "base/MenuPatterns.h"
#include "protocol/CDataParser.h"
#include "protocol/CDataProcessor.h"
#include "protocol/CReplyLook.h"
#include "../sdk/protocol/QueueReceiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A device that never sends and takes every write whole.
class SilentPort : public InterfacePort {
public:
    int open(HANDLE) override { return 0; }
    int open(std::wstring) override { return 0; }
    int close() override { return 0; }
    int read(std::string& text) override
    {
        text.clear();
        return 0;
    }
    int read(unsigned char*, int, unsigned int* count) override
    {
        *count = 0;
        return 1460;
    }
    int write(const unsigned char*, int length, unsigned int* count) override
    {
        *count = static_cast<unsigned int>(length);
        return 0;
    }
    int flush() override { return 0; }
    bool isOpened() override { return true; }
    int getLastError() override { return 0; }
    HANDLE getHandle() override { return nullptr; }
};

const char* const kCommands[] = {
    "REV_SW?", "BEPLVL?", "BEPLVL9!", ":01:REV_SW?", ":02:REV_SW?", "REV?", "P_INFO?", "TRGMOD?;BEPLVL?",
};

// Their replies, and a reply of nobody's.
const char* const kReplies[] = {
    "REV_SW?1.0\x06!", "BEPLVL2\x06!", "BEPLVL9\x15!", ":01:REV_SW?1.0\x06!", "REV_SW?2.0\x06.", "REV?1\x06!", "TRGMOD?1\x06;BEPLVL?2\x06!",
};

// An ending list whose longer entries begin like shorter ones: an ending
// found near the end of the bytes so far may become a longer one.
const std::vector<std::string> kMixedEndings = {"\x06!!", "\x06!", "\x15!", "\x06.", "\x06;B"};

// The look's answers done again the plain way, from scratch at every
// question, as the parser once did: each run is walked to its end. What a
// reply's text answers is read once per parser call (the buffer, its stamps
// and, under the same owed version, the owed commands stay as they are
// through one call): reading it again for every walk over it would slow the
// target to a crawl on long runs.
class PlainWalk : public CReplyLook::Check {
public:
    const std::vector<std::string>* endings = &defaultMenuPatterns();

    // A parser call begins.
    void forgetAnswers() { m_answers.clear(); }

    void run(const CReplyLook& look, std::size_t at, std::uint64_t header, bool rested, CReplyLook::Run run) override
    {
        if (walk(look, at, header, rested) != run) {
            std::abort();  // remembering changed what the look decides
        }
    }
    void answer(const CReplyLook& look, std::size_t from, std::size_t end, std::uint64_t header,
                std::size_t begins) override
    {
        if (answerIn(look, from, end, header) != begins) {
            std::abort();
        }
    }

private:
    using Run = CReplyLook::Run;

    std::size_t matchAt(const std::vector<unsigned char>& bytes, std::size_t at) const
    {
        for (const std::string& ending : *endings) {
            if (ending.size() <= bytes.size() - at
                && std::equal(ending.begin(), ending.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; })) {
                return ending.size();
            }
        }
        return 0;
    }
    std::size_t answerIn(const CReplyLook& look, std::size_t from, std::size_t end, std::uint64_t header)
    {
        const auto key = std::make_tuple(from, end, header, look.processor()->owedVersion());
        const auto known = m_answers.find(key);
        if (known != m_answers.end()) {
            return known->second;
        }
        return m_answers[key] = readAnswer(look, from, end, header);
    }
    static std::size_t readAnswer(const CReplyLook& look, std::size_t from, std::size_t end, std::uint64_t header)
    {
        const CData reply(look.buffer().data() + from, static_cast<DWORD>(end - from));
        std::size_t replyAt = CReplyLook::kNone;
        const std::uint64_t owner = look.processor()->ownerNumber(&reply, replyAt);
        if (owner <= header || look.firstByteAfterWrite(owner) > from + replyAt) {
            return CReplyLook::kNone;
        }
        return from + replyAt;
    }
    Run walk(const CReplyLook& look, std::size_t at, std::uint64_t header, bool rested)
    {
        const std::vector<unsigned char>& bytes = look.buffer();
        const std::size_t size = bytes.size();
        const Run untold = rested ? Run::broken : Run::open;
        for (;;) {
            if (at >= size) {
                return rested ? Run::over : Run::open;
            }
            const synpacket::Likeness start = synpacket::recordStartAt(bytes.data() + at, size - at);
            if (start != synpacket::Likeness::none) {
                return start == synpacket::Likeness::whole ? Run::over : untold;
            }
            const std::size_t limit = std::min(size, at + CReplyLook::kLongestReply);
            std::size_t ending = at;
            std::size_t length = 0;
            for (; ending < limit; ++ending) {
                if (bytes[ending] == synpacket::kSyn
                    && synpacket::recordStartAt(bytes.data() + ending, size - ending) != synpacket::Likeness::none) {
                    return Run::broken;
                }
                length = matchAt(bytes, ending);
                if (length > 0) {
                    break;
                }
            }
            if (ending >= size) {
                return untold;
            }
            if (ending >= limit) {
                return Run::broken;
            }
            if (answerIn(look, at, ending + length, header) != at) {
                return Run::broken;
            }
            at = ending + length;
        }
    }

    std::map<std::tuple<std::size_t, std::size_t, std::uint64_t, std::uint64_t>, std::size_t> m_answers;
};

PlainWalk g_plain;

// The records delivered while a packet that keeps to its header comes.
std::vector<std::string> g_records;

void consume(void*, CData* record)
{
    vxfuzz::checkNoRecordStart(record);
    g_records.push_back(std::to_string(record->getType()) + ":"
                        + std::string(reinterpret_cast<const char*>(record->getData()), record->getLength()));
    delete record;
}

// The processor that owes the replies: one for the whole run (its threads
// read the silent port and never touch the parser below). Its writes are
// numbered 1, 2, ... in the order they are made here.
CDataProcessor& processor()
{
    static SilentPort port;
    static CDataProcessor owner(&port, 1, 0, 0, 0);
    return owner;
}
std::uint64_t g_writes = 0;

void write(const std::string& command)
{
    std::string error;
    if (processor().sendMsgAsync("\x16M\r" + command, error) != 0) {
        std::abort();  // the silent port takes every write
    }
    ++g_writes;
}

void read(StampingReceiver& receiver, CDataParser& parser, const std::uint8_t* bytes, std::size_t count)
{
    auto* record = new CData(static_cast<DWORD>(count));
    record->fillData(bytes, static_cast<DWORD>(count), 0);
    receiver.push(record, g_writes);
    g_plain.forgetAnswers();
    parser.parseData(&processor());
}

// The packet step: returns where the script goes on.
std::size_t wholePacket(StampingReceiver& receiver, CDataParser& parser, const std::uint8_t* data, std::size_t size,
                        std::size_t at)
{
    if (at >= size) {
        return at;
    }
    const std::size_t wanted = data[at++] + 1U;
    const std::size_t length = std::min(wanted, size - at);
    std::string payload = "#";
    for (std::size_t i = 0; i < length; ++i) {
        payload.push_back(static_cast<char>(data[at + i] == synpacket::kSyn ? 0x17 : data[at + i]));
    }
    at += length;
    std::string packet = "\x16\xFE";
    for (int i = 0; i < 4; ++i) {
        packet.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
    }
    packet += '\r' + payload;
    g_plain.forgetAnswers();
    parser.lineQuiet(&processor());
    g_records.clear();
    for (std::size_t sent = 0; sent < packet.size();) {
        const std::uint8_t piece = at < size ? data[at++] : 0x1F;
        if ((piece & 0x80) != 0) {
            write(kCommands[piece % std::size(kCommands)]);
        }
        const std::size_t count = std::min<std::size_t>((piece & 0x1F) + 1U, packet.size() - sent);
        read(receiver, parser, reinterpret_cast<const std::uint8_t*>(packet.data()) + sent, count);
        sent += count;
    }
    if (g_records != std::vector<std::string>{"0:" + payload}) {
        std::abort();  // a packet that kept to its header was cut, lost or split
    }
    return at;
}

// The run step: returns where the script goes on.
std::size_t replyRun(StampingReceiver& receiver, CDataParser& parser, std::uint8_t step, const std::uint8_t* data,
                     std::size_t size, std::size_t at)
{
    if (at >= size) {
        return at;
    }
    const std::string reply = kReplies[step % std::size(kReplies)];
    const std::size_t count = (data[at] & 0x3FU) + 2U;
    const bool onePerRead = (data[at++] & 0x80) != 0;
    std::string run;
    for (std::size_t i = 0; i < count; ++i) {
        run += reply;
        if (onePerRead) {
            read(receiver, parser, reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
            run.clear();
        }
    }
    if (!run.empty()) {
        read(receiver, parser, reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
    }
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vxfuzz::discardSdkLog();
    CReplyLook::setCheckForTesting(&g_plain);
    g_plain.endings = &defaultMenuPatterns();
    for (const char* command : kCommands) {
        write(command);
    }
    StampingReceiver receiver;
    CDataParser parser(&receiver);
    parser.setCallback(nullptr, &consume);
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t step = data[at++];
        if (step < 0x40) {
            const std::size_t count = std::min<std::size_t>(step + 1U, size - at);
            if (count == 0) {
                break;
            }
            read(receiver, parser, data + at, count);
            at += count;
        } else if (step < 0x60) {
            g_plain.forgetAnswers();
            parser.lineQuiet(&processor());
        } else if (step < 0x70) {
            g_plain.forgetAnswers();
            parser.lineRested(&processor());
        } else if (step < 0x78) {
            at = wholePacket(receiver, parser, data, size, at);
        } else if (step < 0x7F) {
            at = replyRun(receiver, parser, step, data, size, at);
        } else if (step == 0x7F) {
            if (!parser.setPattern(kMixedEndings)) {
                std::abort();  // nothing compares endings between passes
            }
            g_plain.endings = &kMixedEndings;
        } else {
            write(kCommands[step % std::size(kCommands)]);
        }
    }
    g_plain.forgetAnswers();
    parser.lineQuiet(&processor());
    if (parser.awaitsQuietLine() || parser.isIdentifying()) {
        std::abort();  // a quiet line leaves nothing waiting
    }
    // Nothing of this input outlives it: memory kept from one input to the
    // next sets off the fuzzer's leak check every time.
    g_plain.forgetAnswers();
    return 0;
}
