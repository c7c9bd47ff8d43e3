/*
 * Turns the payload of one SYN-framed packet into the record for it: barcode payloads are cut past
 * their prefix and header bytes and parsed, image payloads are split at their first GS byte, and
 * anything else is kept whole as a raw record.
 */
#include "CDataHandler.h"

#include "CImageData.h"
#include "SynPacketHeader.h"
#include "base/CBarcodeData.h"
#include "base/CScanningSDK.h"

namespace {

CData* plainRecord(const unsigned char* payload, std::size_t length, int kind)
{
    auto* record = new CData(payload, static_cast<DWORD>(length));
    record->setType(kind);
    return record;
}

}  // namespace

CData* CDataHandler::identifyData(const std::vector<unsigned char>& buffer, std::size_t start, std::size_t length)
{
    // Compared as `length > size - start` so a large start plus length cannot wrap: size 20, start
    // 15, length 6 gives 6 > 5, null.
    if (length == 0 || start > buffer.size() || length > buffer.size() - start) {
        return nullptr;
    }
    const unsigned char* payload = buffer.data() + start;
    const synpacket::Payload kind = synpacket::payloadKind(payload, length);

    if (kind == synpacket::Payload::barcode) {
        const std::size_t skip = kPrefixLength + kBarcodeHeaderSkip;
        if (length < skip) {
            return nullptr;
        }
        auto* barcode = new CBarcodeData(payload + skip, static_cast<DWORD>(length - skip));
        // A failed parse is only logged; the barcode record is still returned.
        if (!barcode->parseData()) {
            SDK_LOG(logbit::error, "CDataHandler::identifyData", "can't fill in the attribute for this barcode!");
        }
        return barcode;
    }

    if (kind == synpacket::Payload::image) {
        // The first GS wins, so GS bytes inside the image data stay part of it.
        for (std::size_t g = 0; g < length; ++g) {
            if (payload[g] != 0x1D) {
                continue;
            }
            m_imageSeparator = g;
            const std::size_t imageLength = length - (g + 1);
            auto* image = new CImageData(payload + g + 1, static_cast<DWORD>(imageLength));
            int format = -1;
            // GS at 8 with payload[6] '5' gives format 5; other bytes leave -1.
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
