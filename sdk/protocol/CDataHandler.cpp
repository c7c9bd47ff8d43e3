#include "CDataHandler.h"

#include "CImageData.h"
#include "base/CBarcodeData.h"
#include "base/CScanningSDK.h"

#include <cstdint>

namespace {

// The first six bytes, least significant first, with bit 5 of each set:
// every ASCII letter in lower case. A byte matches a prefix letter in
// either case exactly when it equals the letter with bit 5 set (only 'M'
// and 'm' give 'm' so), and every prefix byte is a letter. Compared this
// way, the device's bytes match the same whatever locale the host program
// has set. Written as four bytes and two, which the compiler reads at once.
constexpr std::uint64_t foldedPrefix(const unsigned char* bytes)
{
    const std::uint32_t low = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    const std::uint32_t high = static_cast<std::uint32_t>(bytes[4]) | (static_cast<std::uint32_t>(bytes[5]) << 8);
    return ((static_cast<std::uint64_t>(high) << 32) | low) | 0x202020202020ULL;
}

constexpr std::uint64_t prefixKey(const char* prefix)
{
    unsigned char bytes[CDataHandler::kPrefixLength] = {};
    for (std::size_t i = 0; i < CDataHandler::kPrefixLength; ++i) {
        bytes[i] = static_cast<unsigned char>(prefix[i]);
    }
    return foldedPrefix(bytes);
}

constexpr char kBarcodeText[] = "MSGGET";
constexpr std::uint64_t kBarcodePrefix = prefixKey(kBarcodeText);
constexpr std::uint64_t kImagePrefix = prefixKey("IMGSHP");

CData* plainRecord(const unsigned char* payload, std::size_t length, int kind)
{
    auto* record = new CData(payload, static_cast<DWORD>(length));
    record->setType(kind);
    return record;
}

}  // namespace

CData* CDataHandler::identifyData(const std::vector<unsigned char>& buffer, std::size_t start, std::size_t length)
{
    if (length == 0 || start > buffer.size() || length > buffer.size() - start) {
        return nullptr;
    }
    const unsigned char* payload = buffer.data() + start;
    const std::uint64_t prefix = length >= kPrefixLength ? foldedPrefix(payload) : 0;

    if (prefix == kBarcodePrefix) {
        const std::size_t skip = kPrefixLength + kBarcodeHeaderSkip;
        if (length < skip) {
            return nullptr;
        }
        auto* barcode = new CBarcodeData(payload + skip, static_cast<DWORD>(length - skip));
        if (!barcode->parseData()) {
            SDK_LOG(logbit::error, "CDataHandler::identifyData", "can't fill in the attribute for this barcode!");
        }
        return barcode;
    }

    if (prefix == kImagePrefix) {
        for (std::size_t g = 0; g < length; ++g) {
            if (payload[g] != 0x1D) {
                continue;
            }
            m_imageSeparator = g;
            const std::size_t imageLength = length - (g + 1);
            auto* image = new CImageData(payload + g + 1, static_cast<DWORD>(imageLength));
            int format = -1;
            if (g >= 2 && payload[g - 2] >= '0' && payload[g - 2] <= '8') {
                format = payload[g - 2] - '0';
            }
            image->setFormat(format);
            return image;
        }
        SDK_LOG(logbit::error, "CDataHandler::identifyData", "this image data can't identify the length!");
        return plainRecord(payload, length, CData::kMenuResponse);
    }

    return plainRecord(payload, length, CData::kRaw);
}
