// The information queries, the status checker and the information filler
// against a scripted scanner on an in-memory port.
#include "ScriptedDevice.h"

#include "base/CancelFlag.h"
#include "discovery/CDevice.h"
#include "discovery/CUsbHidDevice.h"
#include "ports/CSerialPort.h"
#include "products/CProduct.h"
#include "protocol/CDeviceInfoFetcher.h"
#include "protocol/CDeviceInfoFiller.h"
#include "protocol/CDeviceStatusChecker.h"
#include "protocol/CMenuMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace device_info_test {
namespace {

using namespace scripted;

// memset zeroes every field, errorCode and prepareData included, so a test sets only what it
// checks; readCount defaults to 2.
PORTINFO portInfoFor(InterfacePort* port, int readCount = 2)
{
    PORTINFO info;
    std::memset(&info, 0, sizeof info);
    info.port = port;
    info.readCount = readCount;
    return info;
}

// ---- fetcher ----------------------------------------------------------------

TEST(DeviceInfoFetcher, SingleQueriesReadTheValueOfAnAckReply)
{
    ScriptedDevice device;
    // Replies are keyed by the menu command; ack and nak build the device's answer to it.
    device.replies = {
        {"Y:P_NAME?", ack("P_NAME", "VX-1200")},
        {"M:P_NAME?", nak("P_NAME")},
        {"M:P_NAME", ack("P_NAME", "Area imager")},
        {"SERNUM?", ack("SERNUM", "S123")},
        {"TERMID?", ack("TERMID", "0124")},
        {"REV_WA?", ack("REV_WA", "WA-7")},
        {"REV_SW?", ack("REV_SW", "SW-8")},
        {"REV_TD?", ack("REV_TD", "12:30:00 Feb  3 2001")},
        {"232BAD?", ack("232BAD", "5")},
        {"232WRD?", ack("232WRD", "2")},
        {"DLYCHR?", ack("DLYCHR", "x")},
        {"USBCTS?", nak("USBCTS")},
    };
    PORTINFO info = portInfoFor(&device);
    CDeviceInfoFetcher fetcher(&info, nullptr);
    EXPECT_EQ(fetcher.getProductName(""), "VX-1200");
    EXPECT_EQ(fetcher.getProductDescription(""), "Area imager");  // NAK, then the query without '?'
    EXPECT_EQ(fetcher.getSerialNum(""), "S123");
    // "0124" reads as the number 124, with the leading zero dropped.
    EXPECT_EQ(fetcher.getTerminalID(""), 124);
    EXPECT_EQ(fetcher.getAppSoftwarePartNumberREVWA(""), "WA-7");
    EXPECT_EQ(fetcher.getAppVersionREVSW(""), "SW-8");
    // The time is the first token. The date is the next three tokens joined by single spaces, so
    // "Feb  3 2001" comes back as "Feb 3 2001".
    EXPECT_EQ(fetcher.getFirmwareBuildDate(""), "Feb 3 2001");
    EXPECT_EQ(fetcher.getFirmwareBuildTime(""), "12:30:00");
    // The reply is a rate code: 5 gives 9600 here. The odd-reply cases show 9 giving 115200, an
    // empty reply 300, and 12, outside the table, -1.
    EXPECT_EQ(fetcher.get232BaudRate(), 9600);
    EXPECT_EQ(fetcher.get232DpsSetting(), 2);
    EXPECT_EQ(fetcher.get232DlyChr(), 0);  // no digits
    EXPECT_EQ(fetcher.getUSBCTS(), -1);
    // A NAK leaves 21 as the last response code, and the unscripted XON query leaves 5; both
    // queries return -1.
    EXPECT_EQ(fetcher.getLastMenuResponseCode(), 21);
    EXPECT_EQ(fetcher.get232XON(), -1);  // ENQ
    EXPECT_EQ(fetcher.getLastMenuResponseCode(), 5);

    // The frames: SYN 'Y' CR for the name and the serial number, SYN 'M' CR
    // for the rest, each ended by '!'.
    const std::vector<Frame> frames = device.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].raw, "\x16Y\rP_NAME?!");
    EXPECT_EQ(frames[1].raw, "\x16M\rP_NAME?!");
}

TEST(DeviceInfoFetcher, NumbersAndBuildStampsOfOddReplies)
{
    // Each reply string answers three queries at once: the rate code, the terminal ID and the
    // build stamp.
    struct Case {
        std::string reply;
        int baud;
        int terminal;
        std::string date;
        std::string time;
    } cases[] = {
        {"12", -1, 12, "", ""},
        {"9", 115200, 9, "", ""},
        {" -3", -1, -3, "", ""},
        {"99999999999999999999", -1, 2147483647, "", ""},
        {"-99999999999999999999", -1, -2147483647 - 1, "", ""},
        {"10:00 Jan 2", -1, 10, "", "10:00"},
        {"10:00 Jan 2 2003 extra", -1, 10, "Jan 2 2003", "10:00"},
        {"", 300, 0, "", ""},
    };
    // " -3" parses despite the leading space, and twenty digits saturate to INT_MAX and INT_MIN.
    // "10:00 Jan 2" has too few date tokens, so only the time comes back, and words after the year
    // are dropped. An empty reply parses as 0, and rate code 0 gives 300.
    for (const Case& c : cases) {
        ScriptedDevice device;
        device.replies = {{"232BAD?", ack("232BAD", c.reply)},
                          {"TERMID?", ack("TERMID", c.reply)},
                          {"REV_TD?", ack("REV_TD", c.reply)}};
        PORTINFO info = portInfoFor(&device);
        CDeviceInfoFetcher fetcher(&info, nullptr);
        EXPECT_EQ(fetcher.get232BaudRate(), c.baud) << c.reply;
        EXPECT_EQ(fetcher.getTerminalID(""), c.terminal) << c.reply;
        EXPECT_EQ(fetcher.getFirmwareBuildDate(""), c.date) << c.reply;
        EXPECT_EQ(fetcher.getFirmwareBuildTime(""), c.time) << c.reply;
    }
}

TEST(DeviceInfoFetcher, EchoCheckRefusesRepliesThatDoNotEchoTheCommand)
{
    // The reply must be longer than the command. Its first six characters are compared in upper
    // case with the command's, and a command shorter than six is checked by length only. A failed
    // echo gives status -1.
    struct Case {
        std::string command;
        std::string reply;
        int code;
    } cases[] = {
        {"SERNUM?", std::string("SERNUM") + ACK, -1},  // not longer than the command
        {"SERNUM?", ack("SERNUM", "1"), 6},
        {"P_NAME?", ack("p_name", "lower"), 6},  // compared in upper case
        {"P_NAME?", ack("XXXXXX", "other"), -1},
        {"TRM?", ack("TR", "MM"), 6},  // shorter than six: length only
    };
    for (const Case& c : cases) {
        ScriptedDevice device;
        device.replies = {{c.command, c.reply}};
        PORTINFO info = portInfoFor(&device);
        CDeviceInfoFetcher fetcher(&info, nullptr);
        MenuResponse reply;
        // The call returns true even when status is -1: true means a round trip took place, and
        // status carries the verdict.
        EXPECT_TRUE(fetcher.getInfoViaStandardMenu(&reply, c.command, 0, 0, "", true, 1)) << c.reply;
        EXPECT_EQ(reply.status, c.code) << c.reply;
        EXPECT_EQ(fetcher.getLastMenuResponseCode(), c.code) << c.reply;
    }
}

TEST(DeviceInfoFetcher, RepeatedQueryIsAnsweredFromTheCacheWithoutTraffic)
{
    ScriptedDevice device;
    // An addressed query goes out as "@", the address and ":" before the command, and it is cached
    // apart from the plain one.
    device.replies = {{"SERNUM?", ack("SERNUM", "S123")}, {"@#2:SERNUM?", ack("SERNUM", "SUB-2")}};
    PORTINFO info = portInfoFor(&device, 4);
    CMenuMemory cache;
    {
        CDeviceInfoFetcher first(&info, &cache);
        EXPECT_EQ(first.getSerialNum(""), "S123");
        EXPECT_EQ(first.getSerialNum("#2"), "SUB-2");
    }
    const std::size_t written = device.bytesWritten();
    // The second fetcher shares the cache, so both answers come from it and no byte is written;
    // the device saw SERNUM? once per address.
    CDeviceInfoFetcher second(&info, &cache);
    EXPECT_EQ(second.getSerialNum(""), "S123");
    EXPECT_EQ(second.getSerialNum("#2"), "SUB-2");
    EXPECT_EQ(device.bytesWritten(), written);
    EXPECT_EQ(device.count("SERNUM?"), 2u);
    EXPECT_EQ(info.readCount, 4);  // the addressed query put it back

    // An unanswered (ENQ) reply is cached too, a silent one is not.
    device.enqUnknown = false;
    // Two queries of two tries each make four sends.
    EXPECT_EQ(second.getTerminalID(""), -1);
    EXPECT_EQ(second.getTerminalID(""), -1);
    EXPECT_EQ(device.count("TERMID?"), 4u);  // two tries per query
}

TEST(DeviceInfoFetcher, SilenceIsRetriedOnceAndALostDeviceLeaves1167)
{
    ScriptedDevice device;
    device.enqUnknown = false;
    PORTINFO info = portInfoFor(&device);
    CDeviceInfoFetcher fetcher(&info, nullptr);
    MenuResponse reply;
    // Silence is retried once, so there are two sends; the call still returns true with status -1,
    // and errorCode stays 0.
    EXPECT_TRUE(fetcher.getInfoViaStandardMenu(&reply, "SERNUM?", 1, 0, "", true, 1));
    EXPECT_EQ(reply.status, -1);
    EXPECT_EQ(device.count("SERNUM?"), 2u);
    EXPECT_EQ(info.errorCode, 0);

    // Unplugged after the command went out: no reply and a port that reports
    // the loss.
    ScriptedDevice lost;
    // The device vanishes once the first frame is sent. The call returns false, records 1167 with
    // its text, restores readCount despite the address, and does not retry.
    lost.vanishAfterFrames = 0;
    PORTINFO lostInfo = portInfoFor(&lost);
    CDeviceInfoFetcher lostFetcher(&lostInfo, nullptr);
    EXPECT_FALSE(lostFetcher.getInfoViaStandardMenu(&reply, "SERNUM?", 1, 0, "#2", true, 1));
    EXPECT_EQ(lostInfo.errorCode, 1167);
    EXPECT_STREQ(lostInfo.errorText, "Device is disconnected!");
    EXPECT_EQ(lostInfo.readCount, 2);
    EXPECT_EQ(lost.count("SERNUM?"), 1u);
}

TEST(DeviceInfoFetcher, StoppedOrWithoutRecordSendsNothing)
{
    ScriptedDevice device;
    PORTINFO info = portInfoFor(&device);
    unsigned char cancel = 0;
    CDeviceInfoFetcher fetcher(&info, nullptr);
    // The flag is raised before any call, so both queries return false, nothing is written and
    // readCount is untouched.
    fetcher.setCancelFlag(&cancel);
    requestCancel(&cancel);
    MenuResponse reply;
    EXPECT_FALSE(fetcher.getInfoViaStandardMenu(&reply, "SERNUM?", 1, 0, "#1", true, 1));
    EXPECT_FALSE(fetcher.getInfoViaMutipleMenu(&reply, "TRM?;CBLTBL?", 0, 0, "#1"));
    EXPECT_EQ(device.bytesWritten(), 0u);
    EXPECT_EQ(info.readCount, 2);

    // A fetcher without a record sends nothing: the query returns false, and getSerialNum returns
    // an empty string.
    CDeviceInfoFetcher detached;
    EXPECT_FALSE(detached.getInfoViaStandardMenu(&reply, "SERNUM?", 1, 0, "", true, 1));
    EXPECT_EQ(detached.getSerialNum(""), "");
}

TEST(DeviceInfoFetcher, BatchReturnsTheRawReplyAndRestoresTheReadCount)
{
    ScriptedDevice device;
    // The device supports only TRM?, so the raw batch reply carries TRM1 with ACK and CBLTBL with
    // ENQ, ended by "!".
    device.features = {"TRM?"};
    PORTINFO info = portInfoFor(&device, 3);
    CDeviceInfoFetcher fetcher(&info, nullptr);
    MenuResponse reply;
    EXPECT_TRUE(fetcher.getInfoViaMutipleMenu(&reply, "TRM?;CBLTBL?", 0, 0, "#4"));
    EXPECT_EQ(reply.text, std::string("TRM1") + ACK + ";CBLTBL" + ENQ + "!");
    // For a batch the address is wrapped as ":#4:" before the commands, unlike the "@" form used
    // by single queries.
    EXPECT_EQ(device.frames().at(0).raw, "\x16M\r:#4:TRM?;CBLTBL?!");
    EXPECT_EQ(info.readCount, 3);
}

// ---- status checker -----------------------------------------------------------

// A serial port whose device answers the sync ping (or stays silent).
class PingingSerialPort : public CSerialPort {
public:
    // The port always reports itself opened at 9600. write queues the four-byte reply only when a
    // frame starts with 0x16 0x43 and answers is true, and read hands the reply out in pieces no
    // larger than size. When the port is silent, read returns count 0.
    bool isOpened() override { return true; }
    int getBaudrate() override { return 9600; }
    int write(const unsigned char* buffer, int length, unsigned int* count) override
    {
        if (length >= 2 && buffer[0] == 0x16 && buffer[1] == 0x43 && answers) {
            pending = std::string("\x06\x15\x5E\x5F", 4);
        }
        if (count != nullptr) {
            *count = static_cast<unsigned>(length);
        }
        return 0;
    }
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        *count = static_cast<unsigned>(std::min<std::size_t>(pending.size(), static_cast<std::size_t>(size)));
        std::memcpy(buffer, pending.data(), *count);
        pending.erase(0, *count);
        return 0;
    }
    bool answers = true;
    std::string pending;
};

TEST(DeviceStatusChecker, SerialCheckPingsOnACopyOfTheRecord)
{
    for (const int type : {0, 1}) {
        for (const bool answers : {true, false}) {
            PingingSerialPort port;
            port.answers = answers;
            // readCount 77, errorCode 42 and prepareData are given non-default values and
            // snapshotted. The memcmp then shows that the check left the caller's record unchanged
            // byte for byte, whether or not the ping was answered.
            PORTINFO info = portInfoFor(&port, 77);
            info.readDelay = 0;
            info.errorCode = 42;
            std::strcpy(reinterpret_cast<char*>(info.prepareData), "prep");
            PORTINFO before;
            std::memcpy(&before, &info, sizeof info);
            CDeviceStatusChecker checker;
            EXPECT_EQ(checker.isDeviceFunctional(&info, type), answers) << type;
            EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0) << type;
        }
    }
}

TEST(DeviceStatusChecker, HidCheckAsksThePortOnlyAndOtherTypesAnswerFalse)
{
    LogCapture log;
    ScriptedDevice device;
    PORTINFO info = portInfoFor(&device);
    CDeviceStatusChecker checker;
    // Types 2 to 4 are answered from the port's state alone, as zero bytes written shows; a gone
    // port makes type 2 false.
    for (const int type : {2, 3, 4}) {
        EXPECT_TRUE(checker.isDeviceFunctional(&info, type)) << type;
    }
    EXPECT_EQ(device.bytesWritten(), 0u);
    device.gone = true;
    EXPECT_FALSE(checker.isDeviceFunctional(&info, 2));

    // A scripted port is no serial port: the ping refuses it.
    device.gone = false;
    EXPECT_FALSE(checker.isDeviceFunctional(&info, 0));

    log.clear();
    // Type 5 is false without logging, while -1 is false and logs the message as spelled.
    EXPECT_FALSE(checker.isDeviceFunctional(&info, 5));
    EXPECT_FALSE(log.contains("port info is null OR interface type is unknonw"));
    EXPECT_FALSE(checker.isDeviceFunctional(&info, -1));
    EXPECT_TRUE(log.contains("port info is null OR interface type is unknonw"));

    // A null port makes every type false, and a null record is refused too.
    PORTINFO empty = portInfoFor(nullptr);
    for (const int type : {0, 1, 2, 3, 4, 5}) {
        EXPECT_FALSE(checker.isDeviceFunctional(&empty, type)) << type;
    }
    EXPECT_FALSE(checker.isDeviceFunctional(nullptr, 2));
}

// ---- filler -------------------------------------------------------------------

TEST(DeviceInfoFiller, ModeFromTheModeLineOfPinfo)
{
    // The "mode:" match ignores case and needs no space after the colon, but a trailing space
    // makes the value unknown, giving -1. No mode line leaves the preset 7, and so does a NAK.
    struct Case {
        std::vector<std::string> lines;
        char status;
        int mode;
    } cases[] = {
        {{"mode: app"}, ACK, 1},
        {{"mode:BOOT"}, ACK, 0},
        {{"mode: app "}, ACK, -1},
        {{"mode: service"}, ACK, -1},
        {{"hw-sn: 1"}, ACK, 7},  // no mode line: unchanged
        {{"mode: boot"}, NAK, 7},  // NAK counts as support, without pairs
    };
    for (const Case& c : cases) {
        ScriptedDevice device;
        device.replies = {{"P_INFO", pinfo(c.lines, c.status)}};
        device.deviceType = "APP";
        PORTINFO info = portInfoFor(&device);
        CUsbHidDevice record;
        record.mode = 7;
        CDeviceInfoFiller filler(&record, &info, nullptr, 1);
        EXPECT_TRUE(filler.fillDeviceStatus()) << c.lines[0];
        EXPECT_EQ(record.mode, c.mode) << c.lines[0];
        // An answered P_INFO means the device-type query is never sent.
        EXPECT_EQ(device.count(std::string("\x16n,DEVICETYPE\r")), 0u);
    }
}

TEST(DeviceInfoFiller, ModeFromTheDeviceTypeQueryWithoutPinfo)
{
    struct Case {
        std::string answer;
        int mode;
    } cases[] = {
        {"APP", 1},
        {"boot", 0},
        {"BOOTAPP", 0},  // boot is tested first
        {"xyz", -1},
        {"", -1},  // no answer
    };
    for (const Case& c : cases) {
        ScriptedDevice device;
        // With P_INFO unanswered, the filler asks for the device type. "boot" in either case gives
        // 0 and "APP" gives 1; anything else, no answer included, gives -1.
        device.deviceType = c.answer;
        PORTINFO info = portInfoFor(&device);
        CUsbHidDevice record;
        CDeviceInfoFiller filler(&record, &info, nullptr, 1);
        EXPECT_TRUE(filler.fillDeviceStatus()) << c.answer;
        EXPECT_EQ(record.mode, c.mode) << c.answer;
        const std::vector<Frame> frames = device.frames();
        ASSERT_EQ(frames.size(), 2u);  // P_INFO (answered ENQ), then the device type
        EXPECT_EQ(frames.back().raw, "\x16n,DEVICETYPE\r");
    }
}

TEST(DeviceInfoFiller, PreparationDataFollowsTheDeviceTypeQuerySixTimes)
{
    ScriptedDevice device;
    device.deviceType = "APP";
    PORTINFO info = portInfoFor(&device);
    // prepareData is set in the record and expected by the device, so each preparation write is
    // counted.
    std::strcpy(reinterpret_cast<char*>(info.prepareData), "Z.");
    device.preparation = "Z.";
    CUsbHidDevice record;
    CDeviceInfoFiller filler(&record, &info, nullptr, 1);
    EXPECT_TRUE(filler.fillDeviceStatus());
    EXPECT_EQ(record.mode, 1);
    // The menu transport writes it before and after each of the two
    // commands; the device-type query adds six more.
    EXPECT_EQ(device.preparationWrites(), 4 + 6);
}

TEST(DeviceInfoFiller, LevelTwoSkipsTheProbesButChecksTheDeviceFirst)
{
    ScriptedDevice device;
    device.replies = {{"Y:P_NAME?", ack("P_NAME", "QOX-1")}, {"SERNUM?", ack("SERNUM", "Q9")}};
    PORTINFO info = portInfoFor(&device);
    CUsbHidDevice record;
    record.interfaceType = EIT_USB_HID_BARCODE_SCANNER;
    CDeviceInfoFiller filler(&record, &info, nullptr, 2);
    ASSERT_TRUE(filler.fillDeviceInfo());
    // Level 2 sends only the name and serial queries. The product gets type 0, architecture -1 and
    // no features, and mode stays -1.
    EXPECT_EQ(device.menus(), (std::vector<std::string>{"P_NAME?", "SERNUM?"}));
    ASSERT_NE(record.CDevice::product, nullptr);
    EXPECT_EQ(record.CDevice::product->productType, 0);
    EXPECT_EQ(record.CDevice::product->architecture, -1);
    EXPECT_EQ(record.CDevice::product->name, "QOX-1");
    EXPECT_EQ(record.CDevice::product->serialNumber, "Q9");
    EXPECT_TRUE(record.CDevice::product->features.empty());
    EXPECT_EQ(record.mode, -1);

    // The functional check runs without any earlier query: a HID port that
    // reports its loss, and a serial interface whose ping fails.
    for (const int type : {EIT_USB_HID_BARCODE_SCANNER, EIT_RS232}) {
        ScriptedDevice other;
        // Only the HID record's port is gone, and the RS232 one fails the ping instead. Neither
        // run writes a byte or builds a product.
        other.gone = type == EIT_USB_HID_BARCODE_SCANNER;
        PORTINFO otherInfo = portInfoFor(&other);
        CUsbHidDevice otherRecord;
        otherRecord.interfaceType = type;
        CDeviceInfoFiller otherFiller(&otherRecord, &otherInfo, nullptr, 2);
        EXPECT_FALSE(otherFiller.fillDeviceInfo()) << type;
        EXPECT_EQ(otherRecord.CDevice::product, nullptr) << type;
        EXPECT_EQ(other.bytesWritten(), 0u) << type;
    }
}

TEST(DeviceInfoFiller, DeviceLostAtAnyStepLeaves1167)
{
    // The device vanishes after 0, 1, 3 or 6 frames, so the loss is met at different points of the
    // fill, and every run must end false with 1167.
    for (const int vanishAfter : {0, 1, 3, 6}) {
        ScriptedDevice device;
        device.replies = {{"P_INFO", pinfo({"mode: app", "hw-sn: S1"})}, {"COMPID?", ack("COMPID", "1")}};
        device.vanishAfterFrames = vanishAfter;
        PORTINFO info = portInfoFor(&device);
        CUsbHidDevice record;
        record.interfaceType = EIT_USB_HID_BARCODE_SCANNER;
        CDeviceInfoFiller filler(&record, &info, nullptr, 1);
        EXPECT_FALSE(filler.fillDeviceInfo()) << vanishAfter;
        EXPECT_EQ(info.errorCode, 1167) << vanishAfter;
    }
}

TEST(DeviceInfoFiller, GateRefusesALostOrCancelledDeviceBeforeAnyQuery)
{
    ScriptedDevice device;
    PORTINFO info = portInfoFor(&device);
    // A record already carrying 1167, or a cancel flag already set, is refused before any query,
    // so the device gets no byte.
    info.errorCode = 1167;
    CUsbHidDevice record;
    CDeviceInfoFiller lost(&record, &info, nullptr, 1);
    EXPECT_FALSE(lost.fillDeviceInfo());

    info.errorCode = 0;
    unsigned char cancel = 1;
    CDeviceInfoFiller cancelled(&record, &info, nullptr, 1);
    cancelled.setCancelFlag(&cancel);
    EXPECT_FALSE(cancelled.fillDeviceInfo());
    EXPECT_EQ(device.bytesWritten(), 0u);

    // A default-built filler has no record and fails both calls.
    CDeviceInfoFiller empty;
    EXPECT_FALSE(empty.fillDeviceInfo());
    EXPECT_FALSE(empty.fillDeviceStatus());
}

}  // namespace
}  // namespace device_info_test
