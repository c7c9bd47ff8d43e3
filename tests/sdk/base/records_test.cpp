// Received-data records and the default menu-response endings.
#include "base/CBarcodeData.h"
#include "base/CData.h"
#include "base/MenuPatterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace records_test {
namespace {

// Covers the three ways a record starts: with no buffer, with a zero-filled buffer of a given
// size, or as the barcode subclass. The subclass reports kBarcode only when it is given a size.
TEST(Data, ConstructorsSetKindBytesAndLength)
{
    CData empty;
    EXPECT_EQ(empty.getType(), CData::kRaw);
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getLength(), 0u);

    CData sized(5);
    EXPECT_EQ(sized.getType(), CData::kRaw);
    ASSERT_NE(sized.getData(), nullptr);
    EXPECT_EQ(sized.getLength(), 5u);
    // Compares all five bytes with five NULs, so the sized constructor has to zero its buffer, not
    // just allocate it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sized.getData()), 5), std::string(5, '\0'));

    CBarcodeData barcode(5);
    EXPECT_EQ(barcode.getType(), CData::kBarcode);
    EXPECT_EQ(barcode.getLength(), 5u);
    // A default CBarcodeData reports kRaw, not kBarcode. The barcode kind is expected only from
    // the sized and copying constructors.
    CBarcodeData unset;
    EXPECT_EQ(unset.getType(), CData::kRaw);
    EXPECT_EQ(unset.getData(), nullptr);
}

// Both CData and CBarcodeData copy each input from a pointer and a length. The one-NUL input
// checks that zero bytes inside the data are kept. The empty input checks that a zero length still
// gives a non-null buffer.
TEST(Data, CopyingConstructorsKeepTheirOwnCopy)
{
    for (const std::string& bytes : {std::string("j]E0X"), std::string("j]E0"), std::string(1, '\0'), std::string()}) {
        std::string source = bytes;
        const auto* from = reinterpret_cast<const unsigned char*>(source.data());
        const auto length = static_cast<DWORD>(source.size());
        CData plain(from, length);
        CBarcodeData barcode(from, length);
        source.assign(source.size(), '#');  // the records do not look back at the source
        for (const CData* record : {static_cast<const CData*>(&plain), static_cast<const CData*>(&barcode)}) {
            ASSERT_NE(record->getData(), nullptr);
            EXPECT_EQ(record->getLength(), bytes.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->getData()), record->getLength()), bytes);
        }
        EXPECT_EQ(plain.getType(), CData::kRaw);
        EXPECT_EQ(barcode.getType(), CData::kBarcode);
        // parseData succeeds exactly when at least four bytes are held. Lengths 5 and 4 give true,
        // and lengths 1 and 0 give false.
        EXPECT_EQ(barcode.parseData(), bytes.size() >= 4) << bytes.size();
    }
    // Traces the split of five bytes. The first byte becomes the code id and the next two the
    // symbology id. The fourth byte goes into no field, and the rest (here one byte) is the label.
    CBarcodeData barcode(reinterpret_cast<const unsigned char*>("j]E0X"), 5);
    ASSERT_TRUE(barcode.parseData());
    EXPECT_EQ(barcode.getCodeId(), 'j');
    EXPECT_EQ(barcode.getSymbologyId(), "]E");
    EXPECT_EQ(barcode.getLabel(), "X");
}

// fillData(source, count, offset) writes count bytes into the record starting at offset. Each case
// starts from six dots, so any byte left untouched shows as a dot.
TEST(Data, FillDataCopiesOnlyWhatItIsGiven)
{
    const unsigned char source[] = {'a', 'b', 'c'};
    struct Case {
        const char* name;
        void (*fill)(CData& record, const unsigned char* source);
        const char* expected;
    };
    // The vector overload copies only when the vector's size equals count: three bytes with count
    // 2 leave the buffer unchanged. A null pointer or a zero count with the pointer overload also
    // writes nothing.
    const Case cases[] = {
        {"pointer at offset", [](CData& r, const unsigned char* s) { r.fillData(s, 3, 2); }, "..abc."},
        {"null pointer", [](CData& r, const unsigned char*) { r.fillData(nullptr, 3, 0); }, "......"},
        {"zero count", [](CData& r, const unsigned char* s) { r.fillData(s, 0, 0); }, "......"},
        {"vector of that count",
         [](CData& r, const unsigned char* s) { r.fillData(std::vector<unsigned char>(s, s + 3), 3, 1); }, ".abc.."},
        {"vector of another count",
         [](CData& r, const unsigned char* s) { r.fillData(std::vector<unsigned char>(s, s + 3), 2, 0); }, "......"},
        {"empty vector", [](CData& r, const unsigned char*) { r.fillData(std::vector<unsigned char>(), 0, 0); },
         "......"},
    };
    for (const Case& c : cases) {
        CData record(6);
        // Marks every byte so that the expected string shows exactly which positions were written.
        // For example, offset 2 with count 3 gives "..abc.".
        std::memset(record.getData(), '.', 6);
        c.fill(record, source);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record.getData()), 6), c.expected) << c.name;
    }
    // A record without a buffer has to accept a zero-count fill, with either a real or a null
    // source, and write nothing. The test passes as long as neither call crashes.
    CData empty;
    empty.fillData(source, 0, 0);
    empty.fillData(nullptr, 0, 0);
}

// Each case builds the barcode record through a base-class pointer using the sized constructor,
// then writes the bytes with fillData. Parsing is therefore checked on bytes written after
// construction.
TEST(BarcodeData, ParseDataTable)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool parsed;
        signed char codeId;
        std::string symbology;
        std::string label;
    };
    // Rows with fewer than four bytes expect parsing to fail, code id 0, and an empty symbology
    // and label. The 0x9C row shows the code id is a signed char, so 156 reads as -100. The
    // nine-byte row shows the label is everything after the fourth byte, five bytes including both
    // zeros.
    const Case cases[] = {
        {"five bytes", std::string("j]E0X"), true, 'j', "]E", "X"},
        {"exactly four bytes", std::string("jE0-"), true, 'j', "E0", ""},
        {"label with zero bytes", std::string("dE0\0" "12\0" "34", 9), true, 'd', "E0", std::string("12\0" "34", 5)},
        {"no-read code identifier", std::string("\x9C" "Q1 ", 4), true, -100, "Q1", ""},
        {"three bytes", std::string("j]E"), false, 0, "", ""},
        {"one byte", std::string("j"), false, 0, "", ""},
        {"no bytes (a 10-byte MSGGET packet)", std::string(), false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CData> owner = std::make_unique<CBarcodeData>(static_cast<DWORD>(c.bytes.size()));
        owner->fillData(reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<DWORD>(c.bytes.size()),
                        0);
        // The cast has to succeed, because the object was created as a CBarcodeData even though it
        // is held as a CData.
        auto* record = dynamic_cast<CBarcodeData*>(owner.get());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->parseData(), c.parsed);
        EXPECT_EQ(record->getCodeId(), c.codeId);
        EXPECT_EQ(record->getSymbologyId(), c.symbology);
        EXPECT_EQ(record->getLabel(), c.label);
        // The type stays kBarcode even when parsing fails, because the sized constructor already
        // set it.
        EXPECT_EQ(record->getType(), CData::kBarcode);
    }

    // A default barcode record holds no bytes, so parsing fails and the label stays empty.
    CBarcodeData unset;
    EXPECT_FALSE(unset.parseData());
    EXPECT_EQ(unset.getType(), CData::kRaw);
    EXPECT_TRUE(unset.getLabel().empty());
}

// The default endings are exactly nine two-byte strings. They pair each of three leading bytes
// with '@', '!' and '.', grouped by leading byte in that order.
TEST(MenuPatterns, NineEndingsInOrder)
{
    const std::vector<std::string> expected = {
        "\x06@", "\x06!", "\x06.", "\x15@", "\x15!", "\x15.", "\x05@", "\x05!", "\x05.",
    };
    EXPECT_EQ(defaultMenuPatterns(), expected);
}

}  // namespace
}  // namespace records_test
