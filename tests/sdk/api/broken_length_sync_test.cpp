// A packet whose header announces far more bytes than it holds, with a
// whole label 20 bytes in, is dropped and the label arrives. The bytes its
// header announced end where the line falls quiet, if the line falls quiet
// before they have come: the replies after that are the scanner's answers,
// not the dropped packet's own bytes. So on RS-232 and over HID, once the
// line has been quiet, synchronous commands get their replies at once, a
// switch to raw and back works, and the next label is a label.
//
// Nor does a line that never falls quiet keep those bytes open against the
// commands written after the broken header was read: with a label every
// 20 ms after it (each answer ends them where the next label starts), or
// with no label but an application that retries a short synchronous
// command every 350 ms or every 250 ms (the scanner's own answers then keep
// the line from falling quiet, but it rests after each), every command gets
// its own reply, every label reaches the callback as itself, and nothing
// else does.
#include "ScannerLines.h"

#include "../SdkLogCapture.h"
#include "base/CData.h"
#include "base/CLogger.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace broken_length_sync_test {

using namespace vxtest;

namespace {

// What the log shows once the parser has ended a dropped packet's bytes
// because the line fell quiet (or, had the scanner's write stalled inside
// the packet, dropped it there).
const char kLineFellQuiet[] = "the line fell quiet";

// A header announcing `announced` bytes, then a barcode record of 20 bytes
// ("MSGGET", its 4 free bytes, the code id, the AIM id, the spare byte and
// six label bytes): sent in front of a scanned label's packet, it makes a
// packet that holds that whole label 20 bytes in.
const std::string kBrokenRecord = std::string("MSGGET0000dE0\0", 14) + "BROKEN";

std::string brokenHeaderAndRecord(std::uint32_t announced)
{
    std::string bytes = "\x16\xFE";
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((announced >> (8 * i)) & 0xFF));
    bytes += '\r';
    return bytes + kBrokenRecord;
}

class BrokenLengthTest : public LineTest {
protected:
    // A synchronous REV_SW? query: its result and reply text.
    std::pair<int, std::string> revision(DWORD timeout = 3000)
    {
        int result = -1;
        std::unique_ptr<CMenuData> reply(m_collection.sendMenuCmdSync(&result, menuFrame("REV_SW?!"), timeout));
        return {result, replyText(reply.get())};
    }
    // Checks that a REV_SW? query got the scanner's answer.
    static void expectRevision(const std::pair<int, std::string>& answer, const std::string& error)
    {
        const auto& [result, reply] = answer;
        EXPECT_EQ(result, 0) << error;
        EXPECT_EQ(reply.rfind("REV_SW", 0), 0u) << ::testing::PrintToString(reply);
        EXPECT_EQ(reply.substr(reply.size() < 2 ? 0 : reply.size() - 2), "\x06!") << ::testing::PrintToString(reply);
    }
};

class BrokenLengthSync : public BrokenLengthTest,
                         public ::testing::WithParamInterface<std::tuple<Line, std::uint32_t>> {};

TEST_P(BrokenLengthSync, OnceTheLineIsQuietSyncsAndSwitchesAnswerAtOnce)
{
    const auto [line, announced] = GetParam();
    Scanner scanner = plugAndConnect(line, "span-" + std::to_string(announced));
    SdkLogCapture log(logbit::error | logbit::trace);

    vxsim::DataFaults broken;
    broken.garbage = brokenHeaderAndRecord(announced);
    scanner.setDataFaults(broken);
    scanner.scan("INSIDE");
    scanner.setDataFaults({});
    EXPECT_EQ(records(1), std::vector<std::string>{"INSIDE"});
    EXPECT_EQ(SdkLogCapture::count("packet dropped"), 1u)
        << ::testing::PrintToString(SdkLogCapture::linesWith("packet dropped"));

    // The scanner says nothing more: the line falls quiet, and what its
    // broken header announced ends there.
    EXPECT_TRUE(waitUntil([] { return SdkLogCapture::count(kLineFellQuiet) > 0; }))
        << "the dropped packet's bytes never ended";

    for (int ask = 0; ask < 2; ++ask) {
        SCOPED_TRACE(ask);
        const auto answer = revision();
        expectRevision(answer, lastErrorOf(m_collection));
    }
    EXPECT_EQ(m_collection.switchProcessorState(0), 0) << lastErrorOf(m_collection);
    EXPECT_EQ(m_collection.switchProcessorState(1), 0) << lastErrorOf(m_collection);
    EXPECT_EQ(m_collection.getCurrentState(), 1);

    scanner.scan("AFTER");
    // Every reply went to the command that asked for it: the callback had
    // the two labels only.
    EXPECT_EQ(records(2), (std::vector<std::string>{"INSIDE", "AFTER"}));
}

INSTANTIATE_TEST_SUITE_P(LinesAndLengths, BrokenLengthSync,
                         ::testing::Combine(::testing::Values(kRs232At115200, kHidPos),
                                            ::testing::Values(3000u, 1000000u)),
                         [](const ::testing::TestParamInfo<std::tuple<Line, std::uint32_t>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + std::to_string(std::get<1>(info.param));
                         });

// What keeps the line from ever resting while an application asks its
// scanner the same thing again and again.
struct BusyLine {
    const char* name;
    // A label every 20 ms, the first right behind the broken header (it
    // starts inside the broken packet and drops it); none: the broken
    // packet still waits for the bytes its header announced.
    bool labels;
    int asks;
    DWORD timeout;                  // each ask's own wait
    std::chrono::milliseconds pace;  // from one ask's start to the next's
};

const BusyLine kBusyLines[] = {
    {"labelsEvery20ms", true, 5, 1000, std::chrono::milliseconds(1000)},
    {"a300msSyncRetriedEvery350msWithoutLabels", false, 8, 300, std::chrono::milliseconds(350)},
    {"a200msSyncRetriedEvery250msWithoutLabels", false, 8, 200, std::chrono::milliseconds(250)},
};

constexpr auto kLabelPace = std::chrono::milliseconds(20);
const char kAfterLabel[] = "AFTER";

std::string pacedLabel(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "L%03d", number);
    return text;
}

// Scans a label every kLabelPace from its own thread, from "L001" on, until
// stopped (the scanner's own pace).
class LabelStream {
public:
    explicit LabelStream(Scanner scanner)
        : m_thread([this, scanner]() mutable {
              auto next = std::chrono::steady_clock::now();
              for (int number = 1;; ++number) {
                  next += kLabelPace;
                  std::this_thread::sleep_until(next);
                  if (m_stop.load())
                      return;
                  scanner.scan(pacedLabel(number));
                  m_scanned.store(number);
              }
          })
    {
    }
    ~LabelStream() { stop(); }
    LabelStream(const LabelStream&) = delete;
    LabelStream& operator=(const LabelStream&) = delete;

    // Stops the stream; the number of labels it scanned.
    int stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_scanned.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_scanned{0};
    std::thread m_thread;
};

class BrokenLengthBusyLine : public BrokenLengthTest,
                             public ::testing::WithParamInterface<std::tuple<Line, int>> {
protected:
    // Sends `bytes` as they are, outside any packet the scanner makes.
    void sendRaw(const std::string& bytes)
    {
        if (!m_serial.empty()) {
            m_serial.back()->send({bytes.begin(), bytes.end()});
            return;
        }
        ASSERT_FALSE(m_hid.empty());
        vxsim::HidScanner& hid = *m_hid.back();
        EXPECT_TRUE(hid.sendPacedReports(hid.messageReports(bytes, "]E0", 'd')));
    }
    // How many bytes the host has read from the scanner since the log was
    // last cleared, told by the hexadecimal dump of each read (a serial
    // read, or the data of an input report).
    static std::size_t bytesRead()
    {
        std::size_t count = 0;
        for (const char* dump : {"CSerialPort::read, Data:", "CUsbHidBarcodeScanner::read, data:"}) {
            for (const std::string& line : SdkLogCapture::linesWith(dump)) {
                std::istringstream bytes(line.substr(line.find(dump) + std::strlen(dump)));
                for (std::string byte; bytes >> byte;)
                    ++count;
            }
        }
        return count;
    }
    // What reached the callback, split into the labels and the records of
    // other kinds ("<kind>:" and their bytes).
    std::pair<std::vector<std::string>, std::vector<std::string>> labelsAndOthers()
    {
        std::pair<std::vector<std::string>, std::vector<std::string>> split;
        for (const std::string& record : m_sink.snapshot()) {
            const bool label = !(record.size() >= 2 && std::isdigit(static_cast<unsigned char>(record[0]))
                                 && record[1] == ':');
            (label ? split.first : split.second).push_back(record);
        }
        return split;
    }
};

// A broken header whose announced bytes the line never lets end by falling
// quiet: every synchronous command written once the host has read it gets
// the scanner's answer to it, and the callback has the labels, in order, and
// none of those answers.
TEST_P(BrokenLengthBusyLine, EveryCommandWrittenAfterTheHeaderGetsItsOwnReply)
{
    const auto [line, row] = GetParam();
    const BusyLine& busy = kBusyLines[row];
    Scanner scanner = plugAndConnect(line, "busy");
    SdkLogCapture log(logbit::error | logbit::trace | logbit::hexDump);

    std::vector<std::string> labels;
    std::optional<LabelStream> stream;
    if (busy.labels) {
        vxsim::DataFaults broken;
        broken.garbage = brokenHeaderAndRecord(1000000);
        scanner.setDataFaults(broken);
        scanner.scan(pacedLabel(0));
        scanner.setDataFaults({});
        stream.emplace(scanner);
        // The first label, inside the broken packet, drops that packet and
        // arrives as itself.
        const std::vector<std::string> first = records(1);
        EXPECT_EQ(first.empty() ? std::string() : first.front(), pacedLabel(0));
        EXPECT_EQ(SdkLogCapture::count("packet dropped"), 1u)
            << ::testing::PrintToString(SdkLogCapture::linesWith("packet dropped"));
    } else {
        const std::string bytes = brokenHeaderAndRecord(1000000);
        SdkLogCapture::clear();
        sendRaw(bytes);
        // Before the first command is written the host has read the header,
        // which holds its packet open for the bytes it announced, and the
        // record behind it: none of the packet's bytes comes after a command.
        EXPECT_TRUE(waitUntil([&] { return bytesRead() >= bytes.size(); }))
            << bytesRead() << " of " << bytes.size() << " bytes read";
        EXPECT_TRUE(waitUntil([] { return SdkLogCapture::count("syn fe data length is 1000000 ") > 0; }))
            << "the broken header never came";
    }

    for (int ask = 0; ask < busy.asks; ++ask) {
        SCOPED_TRACE(ask);
        const auto start = std::chrono::steady_clock::now();
        const auto answer = revision(busy.timeout);
        expectRevision(answer, lastErrorOf(m_collection));
        if (ask + 1 < busy.asks)
            std::this_thread::sleep_until(start + busy.pace);
    }
    if (stream) {
        for (int number = 0, last = stream->stop(); number <= last; ++number)
            labels.push_back(pacedLabel(number));
    }
    // Scanned after every answer has come: once it is at the callback, so is
    // whatever the host made of the bytes before it.
    scanner.scan(kAfterLabel);
    labels.push_back(kAfterLabel);

    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> got = labelsAndOthers().first;
        return std::find(got.begin(), got.end(), kAfterLabel) != got.end();
    })) << ::testing::PrintToString(m_sink.snapshot());
    // An answer the host took for a label's bytes changes a label or adds
    // one; one it took for anything else reaches the callback as that.
    const auto [got, others] = labelsAndOthers();
    EXPECT_EQ(got, labels);
    for (const std::string& record : others)
        EXPECT_EQ(record.find("REV_SW"), std::string::npos) << "an answer reached the callback: "
                                                           << ::testing::PrintToString(record);
    // The broken packet's own bytes are passed over, whether the label that
    // starts inside them or the first answer ended them.
    EXPECT_EQ(others, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(LinesAndBusyLines, BrokenLengthBusyLine, everyRowOnBothLines(kBusyLines), lineAndRowName(kBusyLines));

}  // namespace
}  // namespace broken_length_sync_test
