// The stream parser over arbitrary device bytes, cut into chunks where the
// input says: the low six bits of the first byte pick the chunk length, bit
// 6 makes the line fall quiet after every chunk. The line falls quiet at the
// end in any case; without a quiet line between chunks, how the bytes were
// cut must not change the records (the same stream in one chunk gives the
// same ones). No record holds a whole record packet's start (a header and
// a barcode's or image's name): a header that announced too much never
// takes another packet into its record.
#include "ParserFuzz.h"
#include "protocol/CDataParser.h"
#include "../sdk/protocol/QueueReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void consume(void* user, CData* record)
{
    vxfuzz::checkNoRecordStart(record);
    const auto* bytes = reinterpret_cast<const char*>(record->getData());
    static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(record->getType()) + ":"
                                                            + std::string(bytes, bytes + record->getLength()));
    delete record;
}

// The records of the bytes fed in chunks of `chunk`.
std::vector<std::string> parse(const std::uint8_t* data, std::size_t size, std::size_t chunk, bool quietBetween,
                               std::string& rest)
{
    QueueReceiver receiver;
    CDataParser parser(&receiver);
    std::vector<std::string> records;
    parser.setCallback(&records, &consume);
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = (size - at < chunk) ? size - at : chunk;
        auto* record = new CData(static_cast<DWORD>(n));
        record->fillData(data + at, static_cast<DWORD>(n), 0);
        receiver.pushQTail(record);
        parser.parseData(nullptr);
        if (quietBetween) {
            parser.lineQuiet(nullptr);
        }
    }
    parser.lineQuiet(nullptr);
    if (parser.awaitsQuietLine() || parser.isIdentifying()) {
        std::abort();  // a quiet line leaves nothing waiting
    }
    parser.copyUnparsed(rest);
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vxfuzz::discardSdkLog();
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 64;
    const bool quietBetween = (data[0] & 0x40) != 0;
    std::string rest;
    const std::vector<std::string> records = parse(data + 1, size - 1, chunk, quietBetween, rest);
    if (rest.size() > size) {
        std::abort();
    }
    if (!quietBetween) {
        std::string wholeRest;
        if (parse(data + 1, size - 1, size, false, wholeRest) != records || wholeRest != rest) {
            std::abort();
        }
    }
    return 0;
}
