// The stream parser's look for replies inside the bytes a packet header
// announced, over arbitrary device bytes interleaved with commands written
// to the device: what a reply to a command written after a header may cut
// short. The input is a script of steps, each opened by one byte: below
// 0x40, a read of (byte + 1) device bytes, the next ones of the input; below
// 0x80, the line falls quiet; otherwise the command (byte % the commands
// below) is written. Every read carries the number of the last write, as
// the receiver stamps it. Each input starts with every command written
// once, so that the same commands are owed a reply, in the same order,
// whatever came before. No record holds a whole record packet's start, and
// a quiet line at the end leaves nothing waiting.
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

void consume(void*, CData* record)
{
    vxfuzz::checkNoRecordStart(record);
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
            auto* record = new CData(static_cast<DWORD>(count));
            record->fillData(data + at, static_cast<DWORD>(count), 0);
            at += count;
            receiver.push(record, g_writes);
            parser.parseData(&processor());
        } else if (step < 0x80) {
            parser.lineQuiet(&processor());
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
