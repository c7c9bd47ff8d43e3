// The stream parser's look for replies inside the bytes a packet header
// announced, over arbitrary device bytes interleaved with commands written
// to the device: what a reply to a command written after a header may cut
// short. The input is a script of steps, each opened by one byte:
// - below 0x40, a read of (byte + 1) device bytes, the next ones of the
//   input;
// - below 0x60, the line falls quiet; below 0x70, it rests;
// - below 0x80, a packet that keeps to its header: the line falls quiet
//   first (whatever came before is decided), then the next byte + 1 bytes
//   of the input are its payload (a '#' in front and no SYN in them, so
//   that it names no record and holds no packet's start), read in pieces,
//   each opened by a byte whose low five bits + 1 are its length and whose
//   high bit writes a command (that byte % the commands) before it;
// - otherwise the command (byte % the commands below) is written.
// Every read carries the number of the last write, as the receiver stamps
// it. Each input starts with every command written once, so that the same
// commands are owed a reply, in the same order, whatever came before. No
// record holds a whole record packet's start; a packet that keeps to its
// header comes out once and whole, whatever was written while it came and
// whatever text it holds; and a quiet line at the end leaves nothing
// waiting.
#include "ParserFuzz.h"
#include "protocol/CDataParser.h"
#include "protocol/CDataProcessor.h"
#include "../sdk/protocol/QueueReceiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>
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

// Hands out each queued chunk with the write number it was read under.
class StampingReceiver : public QueueReceiver {
public:
    void push(CData* record, std::uint64_t writes)
    {
        pushQTail(record);
        stamps.push_back(writes);
    }
    CData* takeQHead(std::uint64_t& writesBefore) override
    {
        writesBefore = stamps.empty() ? 0 : stamps.front();
        if (!stamps.empty()) {
            stamps.pop_front();
        }
        return getQHead();
    }
    std::deque<std::uint64_t> stamps;
};

const char* const kCommands[] = {
    "REV_SW?", "BEPLVL?", "BEPLVL9!", ":01:REV_SW?", ":02:REV_SW?", "REV?", "P_INFO?", "TRGMOD?;BEPLVL?",
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vxfuzz::discardSdkLog();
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
            parser.lineQuiet(&processor());
        } else if (step < 0x70) {
            parser.lineRested(&processor());
        } else if (step < 0x80) {
            at = wholePacket(receiver, parser, data, size, at);
        } else {
            write(kCommands[step % std::size(kCommands)]);
        }
    }
    parser.lineQuiet(&processor());
    if (parser.awaitsQuietLine() || parser.isIdentifying()) {
        std::abort();  // a quiet line leaves nothing waiting
    }
    return 0;
}
