// The simulated imager's captures: real image files in the format each
// command asks for, read back with a stock image decoder.
#include "simulator/imager_images.h"
#include "simulator/menu_engine.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imager_images_test {
namespace {

using vxsim::ImageFormat;
using vxsim::MenuEngine;

// First byte of every image packet; unpack checks it at offset 0, ahead of the 0xFE marker.
constexpr unsigned char kSynByte = 0x16;
// The separator unpack expects at offset 15, right before the image's first byte.
constexpr unsigned char kGs = 0x1D;

// Setting model.image to a value, here an empty one, makes the engine answer IMGSHP with an image
// packet. The tests below expect that packet to carry vxsim::imagerImage for the asked format, not
// this string.
MenuEngine renderingImager()
{
    vxsim::MenuModel model;
    model.image = std::string();
    return MenuEngine(model);
}

// Passes all the bytes in one take call and returns each reply as its own string, so a test can
// tell the image packet from the confirmation that follows it.
std::vector<std::string> feedImager(MenuEngine& engine, const std::string& bytes)
{
    std::vector<std::vector<unsigned char>> replies;
    engine.take(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), replies);
    std::vector<std::string> out;
    for (const auto& reply : replies)
        out.emplace_back(reply.begin(), reply.end());
    return out;
}

// An image packet taken apart as a host reads it: SYN 0xFE, the payload's
// length (little-endian), CR, "IMGSHP", the format digit, a spare byte, GS
// and the image. Fails the test when the packet is not one.
struct ImagePacket {
    // The format character at offset 13; the tests expect '0' plus the ImageFormat's value.
    char digit = 0;
    std::string image;
};

// The fixed part is 16 bytes, so an image of 100 bytes makes a 116-byte packet whose length field
// reads 109: every byte after the CR at offset 6.
ImagePacket unpack(const std::string& packet)
{
    ImagePacket out;
    EXPECT_GE(packet.size(), 16u);
    // Returning here keeps the offsets below, and substr(16), inside the string.
    if (packet.size() < 16)
        return out;
    EXPECT_EQ(static_cast<unsigned char>(packet[0]), kSynByte);
    EXPECT_EQ(static_cast<unsigned char>(packet[1]), 0xFE);
    std::size_t length = 0;
    // Byte 2 is the lowest: bytes 6D 00 00 00 give 109.
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::size_t>(static_cast<unsigned char>(packet[2 + i])) << (8 * i);
    EXPECT_EQ(packet[6], '\r');
    EXPECT_EQ(length, packet.size() - 7);
    EXPECT_EQ(packet.substr(7, 6), "IMGSHP");
    EXPECT_EQ(static_cast<unsigned char>(packet[15]), kGs);
    out.digit = packet[13];
    out.image = packet.substr(16);
    return out;
}

struct Decoded {
    QByteArray format;
    QImage image;
};

// No format is named to QImageReader, so format() reports what it detects in the bytes themselves
// ("bmp", "tiff", "jpeg"), and read() gives a null image when they do not decode. Both buffers are
// locals that outlive the reader.
Decoded decode(const std::string& bytes)
{
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    Decoded out;
    out.format = reader.format();
    out.image = reader.read();
    return out;
}

// Every pixel equal to the test picture's (`bits` 1: cut at half grey), or
// within `tolerance` of it at the picture's landmarks (a lossy format).
void expectPicture(const QImage& image, int bits, int tolerance, const char* name)
{
    // An ASSERT here ends only this helper; the checks below need a non-null image of the full
    // size before reading pixels.
    ASSERT_FALSE(image.isNull()) << name;
    ASSERT_EQ(image.width(), vxsim::kImageWidth) << name;
    ASSERT_EQ(image.height(), vxsim::kImageHeight) << name;
    // With bits 1 a grey of 127 is expected as 0 and 128 as 255; otherwise the grey itself.
    const auto expected = [bits](int x, int y) {
        const int grey = vxsim::testPictureGrey(x, y);
        return bits == 1 ? (grey >= 128 ? 255 : 0) : grey;
    };
    // Mismatches are counted, not reported one by one, so a wrong image gives one failure line
    // instead of one per pixel.
    if (tolerance == 0) {
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                wrong += qGray(image.pixel(x, y)) != expected(x, y);
        EXPECT_EQ(wrong, 0) << name;
        return;
    }
    // The squares' middles, the ramp's ends and middle.
    const int landmarks[][2] = {{64, 64}, {256, 176}, {4, 4}, {315, 235}, {160, 120}, {300, 20}, {20, 220}};
    for (const auto& at : landmarks)
        EXPECT_NEAR(qGray(image.pixel(at[0], at[1])), expected(at[0], at[1]), tolerance)
            << name << " at " << at[0] << "," << at[1];
}

// One capture to try: the command sent, the format it must yield, the name Qt's reader must
// report, and how expectPicture compares (tolerance 0 means every pixel exact).
struct Capture {
    const char* command;
    ImageFormat format;
    const char* decoderFormat;
    int bits;
    int tolerance;
};

// Each command starts with "IMGSNP1L;", whose ';' at index 8 the confirmation check rewrites. Only
// JPEG is lossy, so only it gets a tolerance; the binary TIFF is compared at one bit.
const Capture kCaptures[] = {
    {"IMGSNP1L;IMGSHP2P8F", ImageFormat::bmp, "bmp", 8, 0},
    {"IMGSNP1L;IMGSHP2P1F", ImageFormat::tiffBinary, "tiff", 1, 0},
    {"IMGSNP1L;IMGSHP2P3F", ImageFormat::tiffGrey, "tiff", 8, 0},
    {"IMGSNP1L;IMGSHP2P6F", ImageFormat::jpeg, "jpeg", 8, 6},
};

TEST(ImagerCapture, EachCommandShipsARealImageOfItsFormat)
{
    // A fresh engine per capture, since a capture without a format repeats the last one asked for.
    for (const Capture& c : kCaptures) {
        MenuEngine imager = renderingImager();
        const auto replies = feedImager(imager, std::string("\x16M\r") + c.command + ".");
        // One reply for the image packet, then one for the commands' statuses.
        ASSERT_EQ(replies.size(), 2u) << c.command;
        // The ';' at index 8 becomes ACK and ';', and ACK and '.' end it: "IMGSNP1L;IMGSHP2P8F" is
        // answered "IMGSNP1L\x06;IMGSHP2P8F\x06.".
        const std::string confirm = std::string(c.command).replace(8, 1, "\x06;") + "\x06.";
        EXPECT_EQ(replies[1], confirm) << c.command;

        const ImagePacket packet = unpack(replies[0]);
        EXPECT_EQ(packet.digit, '0' + static_cast<int>(c.format)) << c.command;
        EXPECT_EQ(packet.image, vxsim::imagerImage(c.format)) << c.command;
        EXPECT_LE(packet.image.size(), vxsim::kMaxImageBytes) << c.command;
        const Decoded decoded = decode(packet.image);
        // Matching the decoder's own name shows the bytes are a real file of that format.
        EXPECT_EQ(decoded.format, c.decoderFormat) << c.command;
        expectPicture(decoded.image, c.bits, c.tolerance, c.command);
    }
}

TEST(ImagerCapture, ACaptureThatNamesNoFormatShipsTheLastOneAskedForElseJpeg)
{
    // The before commands run first and their replies are dropped; they only set the format a
    // later bare IMGSHP repeats. The refused P7F does not replace the BMP asked for before it.
    const struct {
        const char* name;
        std::vector<std::string> before;
        std::string command;
        ImageFormat format;
    } cases[] = {
        {"lone, first", {}, "\x16M\rIMGSHP.", ImageFormat::jpeg},
        {"lone, lower case, without a header", {}, "imgshp.", ImageFormat::jpeg},
        {"parameters without a format", {}, "\x16M\rIMGSHP2P.", ImageFormat::jpeg},
        {"after a grey TIFF", {"\x16M\rIMGSNP1L;IMGSHP2P3F."}, "\x16M\rIMGSHP.", ImageFormat::tiffGrey},
        {"after a BMP and a refused format", {"\x16M\rIMGSHP2P8F.", "\x16M\rIMGSHP2P7F."}, "\x16M\rImgShp.",
         ImageFormat::bmp},
        {"mixed case parameters", {}, "\x16M\rimgshp2p1f.", ImageFormat::tiffBinary},
    };
    for (const auto& c : cases) {
        MenuEngine imager = renderingImager();
        for (const std::string& command : c.before)
            feedImager(imager, command);
        const auto replies = feedImager(imager, c.command);
        ASSERT_EQ(replies.size(), 2u) << c.name;
        // Drops a leading SYN, 'M' and CR; for "imgshp." nothing is dropped, since 'i' is not
        // among them.
        const std::string text = c.command.substr(c.command.find_first_not_of("\x16M\r"));
        // The echo is the command less its terminator, then ACK and the terminator: "IMGSHP."
        // gives "IMGSHP\x06.".
        EXPECT_EQ(replies[1], text.substr(0, text.size() - 1) + "\x06.") << c.name;
        const ImagePacket packet = unpack(replies[0]);
        EXPECT_EQ(packet.digit, '0' + static_cast<int>(c.format)) << c.name;
        EXPECT_EQ(packet.image, vxsim::imagerImage(c.format)) << c.name;
        // Only that the bytes decode; the pixels are checked in the first test.
        EXPECT_FALSE(decode(packet.image).image.isNull()) << c.name;
    }
}

TEST(ImagerCapture, ParametersTheImagerDoesNotTakeAreRefusedWithoutAnImage)
{
    // Each refusal echoes the command, then NAK and the terminator. In the batch case the snapshot
    // is still acknowledged while the capture after it is refused.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"IMGSHP2P9F.", "IMGSHP2P9F\x15."},           // no format 9
        {"IMGSHP2P0F.", "IMGSHP2P0F\x15."},           // nor 0
        {"IMGSHP2P8X.", "IMGSHP2P8X\x15."},           // no parameter X
        {"IMGSHP2P8.", "IMGSHP2P8\x15."},             // a number without its letter
        {"IMGSHPF.", "IMGSHPF\x15."},                 // a letter without its number
        {"IMGSHP2P1000F.", "IMGSHP2P1000F\x15."},     // beyond any parameter
        {"IMGSHP2 P8F.", "IMGSHP2 P8F\x15."},         // not a parameter at all
        {"IMGSNP1L;IMGSHP2P2F!", "IMGSNP1L\x06;IMGSHP2P2F\x15!"},
    };
    for (const auto& c : cases) {
        MenuEngine imager = renderingImager();
        const auto replies = feedImager(imager, std::string("\x16M\r") + c.in);
        // A single reply means no image packet was sent ahead of the refusal.
        ASSERT_EQ(replies.size(), 1u) << c.in;
        EXPECT_EQ(replies[0], c.out) << c.in;
    }
}

TEST(ImagerCapture, EveryFormatIsTheSameFileEachTimeAndWithinTheHostsRoom)
{
    // Two calls for one format must give identical bytes, none empty and none above what the host
    // can take.
    for (const Capture& c : kCaptures) {
        const std::string first = vxsim::imagerImage(c.format);
        EXPECT_FALSE(first.empty()) << c.command;
        EXPECT_LE(first.size(), vxsim::kMaxImageBytes) << c.command;
        EXPECT_EQ(vxsim::imagerImage(c.format), first) << c.command;
    }
    // Code 2 maps to no format, as the refused "IMGSHP2P2F" above shows from the engine's side.
    EXPECT_FALSE(vxsim::imageFormatOfCode(2).has_value());
}

}  // namespace
}  // namespace imager_images_test
