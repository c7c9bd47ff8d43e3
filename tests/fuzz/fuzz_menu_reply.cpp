// Menu-reply recognition: completeness, status and clean-up of an arbitrary
// reply against an arbitrary command, the reply record's decoding, and the
// packet filter that the reply wait reads through (the reply's bytes fed in
// pieces, then the line quiet: the bytes let out never outnumber those fed,
// and do not depend on how the bytes were cut).
#include "protocol/CDataPacketFilter.h"
#include "protocol/CMenuData.h"
#include "protocol/CMenuHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string outside(const std::string& bytes, std::size_t piece)
{
    CDataPacketFilter filter;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        filter.take(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n, out);
    }
    filter.finish(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t split = data[0] % size;
    const std::string menu(reinterpret_cast<const char*>(data) + 1, split > 0 ? split - 1 : 0);
    std::string reply(reinterpret_cast<const char*>(data) + split, size - split);

    const std::string filtered = outside(reply, 1 + data[0] % 17);
    if (filtered.size() > reply.size() || filtered != outside(reply, reply.size() + 1)) {
        std::abort();
    }

    const int status = CMenuHandler::classify(reply);
    if (CMenuHandler::isComplete(reply) && status != 5 && status != 6 && status != 21) {
        std::abort();
    }
    const std::size_t before = reply.size();
    CMenuHandler::cleanupMenuResponse(reply, menu, (data[0] & 1) != 0);
    if (reply.size() > before) {
        std::abort();
    }

    CMenuData record(static_cast<DWORD>(size));
    record.fillData(data, static_cast<DWORD>(size), 0);
    if (record.parse() != (size >= 4) || record.tagData > 255) {
        std::abort();
    }
    return 0;
}
