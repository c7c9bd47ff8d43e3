// The image-scanner rows of the Advanced View, reached only with the
// device type "ImageScanner" (forced here): getters, list getters and
// setters with their value mappings, the sessions, the frame data of a
// read written to "Image.jpg", and the control's status and error events.
#include "AdvancedTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace advanced_image_scanner_test {

using namespace vxtest;
using namespace adv;

namespace {

// Results table that names the numbers the view shows, with one section for each kind of value.
// Codes use decimal keys, while ImageMode and ImageQuality use two-digit hex keys, so a value with
// no key shows as its hex key: ImageMode 6 shows as "0x06". Lines end in CRLF.
constexpr char kImageResults[] =
    "[ResultCode]\r\n0=OPOS_SUCCESS\r\n106=OPOS_E_ILLEGAL\r\n"
    "[ErrorEvent]\r\n2=OPOS_EL_INPUT\r\n12=OPOS_ER_CLEAR\r\n"
    "[StatusUpdateEvent]\r\n2001=OPOS_SUE_POWER_ONLINE\r\n"
    "[FrameType]\r\n1=FRAME_STILL\r\n"
    "[ImageType]\r\n3=IMAGE_JPEG\r\n"
    "[ImageMode]\r\n0x01=Decode only\r\n0x02=Still only\r\n0x03=Still decode\r\n0x05=Video decode\r\n0xFF=All\r\n"
    "[ImageQuality]\r\n0x01=Low\r\n0x03=High\r\n";

// Every test starts with the view running, the device type forced to "ImageScanner", the image
// control's State at 2 and an empty output, so top() sees only the lines the test itself causes.
class ImageScannerTest : public AdvancedTest {
protected:
    void SetUp() override
    {
        AdvancedTest::SetUp();
        // Written in binary and truncated, so the CRLF endings stay as written and no earlier
        // table survives. It is in place before start() runs.
        std::ofstream("resultsProperty.ini", std::ios::binary | std::ios::trunc) << kImageResults;
        start();
        // Set on the member rather than through the type list, because the image rows are reached
        // only with this device type.
        dlg().m_strDeviceType = "ImageScanner";
        imageControl.SetNumber("State", 2);
        // Drops whatever start() put in the output, so each test begins from nothing.
        setOutput("");
    }
    void setOutput(const std::string& text) { dlg().m_strOutput = model().output = text; }
    // Returns the newest line, because the view puts each new entry at the front. Call it only
    // once something has been shown, since front() needs at least one entry.
    std::string top() { return entries(model().output).front(); }
};

using Handler = void (CAdvancedValidation::*)();

// Each getter reads one property and puts a line on top. The spacing differs from row to row
// (CAPIlluminate has no colon), so lines are compared whole. FrameType 4 and ImageType 9 have no
// results entry and show the number itself.
TEST_F(ImageScannerTest, EachGetterPutsItsLineOnTop)
{
    struct {
        Handler handler;
        const char* member;
        LONG value;
        const char* line;
    } cases[] = {
        {&CAdvancedValidation::OnButtonCapaim, "CapAim", 1, "CAPAim     :   True"},
        {&CAdvancedValidation::OnButtonCapdecodedata, "CapDecodeData", 0, "CAPDecodeData     :   False"},
        {&CAdvancedValidation::OnButtonCaphosttrigger, "CapHostTriggered", 1, "CAPHostTriggered    :   True"},
        {&CAdvancedValidation::OnButtonCapimagequality, "CapImageQuality", 1, "CAPImageQuality     :   True"},
        {&CAdvancedValidation::OnButtonCapvideodata, "CapVideoData", 0, "CAPVideoData     :   False"},
        {&CAdvancedValidation::OnButtonCapimagedata, "CapImageData", 1, "CAPImageData     :   True"},
        {&CAdvancedValidation::OnButtonCapilluminate, "CapIlluminate", 1, "CAPIlluminate   True"},
        {&CAdvancedValidation::OnButtonFrametype, "FrameType", 1, "FrameType     :   FRAME_STILL"},
        {&CAdvancedValidation::OnButtonFrametype, "FrameType", 4, "FrameType     :   4"},
        {&CAdvancedValidation::OnButtonBitsperpixel, "BitsPerPixel", 8, "BitsPerPixel      :   8"},
        {&CAdvancedValidation::OnButtonImagetype, "ImageType", 3, "ImageType     :   IMAGE_JPEG"},
        {&CAdvancedValidation::OnButtonImagetype, "ImageType", 9, "ImageType     :   9"},
        {&CAdvancedValidation::OnButtonImagewidth, "ImageWidth", 640, "ImageWidth    :   640"},
        {&CAdvancedValidation::OnButtonImageheight, "ImageHeight", 480, "ImageHeight     :   480"},
        {&CAdvancedValidation::OnButtonImagelength, "ImageLength", 307200, "ImageLength      :   307200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        imageControl.SetNumber(c.member, c.value);
        (dlg().*c.handler)();
        EXPECT_EQ(top(), c.line);
    }
    // Read from the image-scanner control only.
    for (const std::string& call : calls())
        EXPECT_EQ(call.find("Cap"), std::string::npos) << call;
}

// A read that throws adds no line and leaves the older output in place, and GetImageMode then
// returns an empty string. Both failures are traced under the handler's own name.
TEST_F(ImageScannerTest, AGetterWhoseReadFailsAddsNothing)
{
    switchLogOn();
    imageControl.Fail("get ImageWidth", "gone");
    imageControl.Fail("get ImageMode", "gone");
    // A known line, so the test sees both that nothing was added and that nothing was cleared.
    setOutput("older");
    dlg().OnButtonImagewidth();
    EXPECT_EQ(dlg().GetImageMode(), "");
    EXPECT_EQ(model().output, "older");
    const std::string log = logText();
    EXPECT_NE(log.find("OnButtonImagewidth"), std::string::npos);
    EXPECT_NE(log.find("GetImageMode"), std::string::npos);
}

// A list getter reads one property, selects the list entry for its value, shows the entry number
// and returns the text after the last three spaces. ImageMode 1, 2, 3, 5, 6 and 255 select entries
// 0 to 5. VideoCount and VideoRate select entry 0 whatever was read (99 here) and show its 15 or
// 30. AimMode and IlluminateMode select entry 0 "True" for 1 and entry 1 "False" for 0.
TEST_F(ImageScannerTest, ListGettersSelectTheEntryOfTheValue)
{
    struct {
        std::string (CAdvancedValidation::*getter)();
        const char* member;
        LONG value;
        int list;
        int entry;
        const char* line;
    } cases[] = {
        {&CAdvancedValidation::GetImageMode, "ImageMode", 1, IDC_COMBO_IMAGEMODE, 0, "Get ImageMode    :   0"},
        {&CAdvancedValidation::GetImageMode, "ImageMode", 2, IDC_COMBO_IMAGEMODE, 1, "Get ImageMode    :   1"},
        {&CAdvancedValidation::GetImageMode, "ImageMode", 3, IDC_COMBO_IMAGEMODE, 2, "Get ImageMode    :   2"},
        {&CAdvancedValidation::GetImageMode, "ImageMode", 5, IDC_COMBO_IMAGEMODE, 3, "Get ImageMode    :   3"},
        {&CAdvancedValidation::GetImageMode, "ImageMode", 6, IDC_COMBO_IMAGEMODE, 4, "Get ImageMode    :   4"},
        {&CAdvancedValidation::GetImageMode, "ImageMode", 255, IDC_COMBO_IMAGEMODE, 5, "Get ImageMode    :   5"},
        // Any other value is taken as the entry itself.
        {&CAdvancedValidation::GetImageMode, "ImageMode", 4, IDC_COMBO_IMAGEMODE, 4, "Get ImageMode    :   4"},
        {&CAdvancedValidation::GetImageMode, "ImageMode", 0, IDC_COMBO_IMAGEMODE, 0, "Get ImageMode    :   0"},
        {&CAdvancedValidation::GetImageQuality, "ImageQuality", 1, IDC_COMBO_IMAGEQUALITY, 0,
         "Get ImageQuality    :   0"},
        {&CAdvancedValidation::GetImageQuality, "ImageQuality", 3, IDC_COMBO_IMAGEQUALITY, 2,
         "Get ImageQuality    :   2"},
        {&CAdvancedValidation::GetImageQuality, "ImageQuality", 7, IDC_COMBO_IMAGEQUALITY, 7,
         "Get ImageQuality    :   7"},
        {&CAdvancedValidation::GetVideoCount, "VideoCount", 99, IDC_COMBO_VIDEOCOUNT, 0, "Get VideoCount    :   15"},
        {&CAdvancedValidation::GetVideoRate, "VideoRate", 99, IDC_COMBO_VIDEORATE, 0, "Get VideoRate   :   30"},
        {&CAdvancedValidation::GetAimMode, "AimMode", 1, IDC_COMBO_AIMMODE, 0, "Get AimMode    :   True"},
        {&CAdvancedValidation::GetAimMode, "AimMode", 0, IDC_COMBO_AIMMODE, 1, "Get AimMode    :   False"},
        {&CAdvancedValidation::GetIlluminateMode, "IlluminateMode", 1, IDC_COMBO_ILLUMINATEMODE, 0,
         "Get IlluminateMode     :   True"},
        {&CAdvancedValidation::GetIlluminateMode, "IlluminateMode", 0, IDC_COMBO_ILLUMINATEMODE, 1,
         "Get IlluminateMode     :   False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        imageControl.SetNumber(c.member, c.value);
        imageControl.ClearCalls();
        // A starting selection of 3 that most cases must move, so a getter that did not select
        // would fail.
        at(c.list).selection = 3;
        const std::string shown = (dlg().*c.getter)();
        EXPECT_EQ(top(), c.line);
        EXPECT_EQ(at(c.list).selection, c.entry);
        // The return value is the tail of the shown line: "Get ImageMode    :   3" yields "3".
        EXPECT_EQ(std::string(c.line).substr(std::string(c.line).rfind("   ") + 3), shown);
        // Exactly one read, of the member itself; a list getter reads no ResultCode.
        EXPECT_EQ(imageControl.Calls(), std::vector<std::string>{std::string("get ") + c.member});
    }
}

// A setter maps the selected entry to a value, puts it, reads ResultCode and shows the value's
// word beside the result name. ImageMode entry 3 puts 5 and shows "Video decode". Entry 4 puts 6,
// which has no key, so "0x06" is shown. VideoCount entry 0 puts 15 and VideoRate entry 0 puts 30;
// their other entries put the entry itself with no word.
TEST_F(ImageScannerTest, EachSetterWritesTheMappedValueAndShowsItsWord)
{
    struct {
        Handler handler;
        int list;
        int entry;
        const char* put;
        const char* line;
    } cases[] = {
        {&CAdvancedValidation::OnBtnImagemode, IDC_COMBO_IMAGEMODE, 0, "put ImageMode=1",
         "Set ImageMode     :   Decode only"},
        {&CAdvancedValidation::OnBtnImagemode, IDC_COMBO_IMAGEMODE, 3, "put ImageMode=5",
         "Set ImageMode     :   Video decode"},
        // No results entry: the key itself.
        {&CAdvancedValidation::OnBtnImagemode, IDC_COMBO_IMAGEMODE, 4, "put ImageMode=6", "Set ImageMode     :   0x06"},
        {&CAdvancedValidation::OnBtnImagemode, IDC_COMBO_IMAGEMODE, 5, "put ImageMode=255", "Set ImageMode     :   All"},
        // Beyond the table, or nothing chosen: the entry itself, no word.
        {&CAdvancedValidation::OnBtnImagemode, IDC_COMBO_IMAGEMODE, 6, "put ImageMode=6", "Set ImageMode     :   "},
        {&CAdvancedValidation::OnBtnImagemode, IDC_COMBO_IMAGEMODE, -1, "put ImageMode=-1", "Set ImageMode     :   "},
        {&CAdvancedValidation::OnBtnSetImagequality, IDC_COMBO_IMAGEQUALITY, 0, "put ImageQuality=1",
         "Set ImageQuality     :   Low"},
        {&CAdvancedValidation::OnBtnSetImagequality, IDC_COMBO_IMAGEQUALITY, 1, "put ImageQuality=2",
         "Set ImageQuality     :   0x02"},
        {&CAdvancedValidation::OnBtnSetImagequality, IDC_COMBO_IMAGEQUALITY, 2, "put ImageQuality=3",
         "Set ImageQuality     :   High"},
        {&CAdvancedValidation::OnBtnVideocount, IDC_COMBO_VIDEOCOUNT, 0, "put VideoCount=15",
         "Set VideoCount     :   15"},
        {&CAdvancedValidation::OnBtnVideocount, IDC_COMBO_VIDEOCOUNT, 2, "put VideoCount=2", "Set VideoCount     :   "},
        {&CAdvancedValidation::OnBtnVideorate, IDC_COMBO_VIDEORATE, 0, "put VideoRate=30", "Set VideoRate     :   30"},
        {&CAdvancedValidation::OnBtnVideorate, IDC_COMBO_VIDEORATE, 1, "put VideoRate=1", "Set VideoRate     :   "},
        {&CAdvancedValidation::OnBtnSetAimmode, IDC_COMBO_AIMMODE, 0, "put AimMode=1", "Set AimMode    :   True"},
        {&CAdvancedValidation::OnBtnSetIlluminatemode, IDC_COMBO_ILLUMINATEMODE, 1, "put IlluminateMode=0",
         "Set IlluminateMode    :   False"},
    };
    control.ClearCalls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        imageControl.ClearCalls();
        at(c.list).selection = c.entry;
        (dlg().*c.handler)();
        // The write comes first, then the ResultCode read that names the outcome.
        EXPECT_EQ(imageControl.Calls(), (std::vector<std::string>{c.put, "get ResultCode"}));
        EXPECT_EQ(top(), std::string(c.line) + "  ,  ResultCode   :   OPOS_SUCCESS");
    }
    EXPECT_TRUE(calls().empty());
}

// A put that throws is traced under the handler's name, yet its line is still shown with the
// ResultCode read afterwards. Here 106 is named OPOS_E_ILLEGAL from the table, and entry 2 shows
// "High".
TEST_F(ImageScannerTest, ASetterWhoseWriteThrowsIsLoggedAndStillShowsItsLine)
{
    switchLogOn();
    imageControl.Fail("put ImageQuality", "gone");
    imageControl.SetNumber("ResultCode", 106);
    at(IDC_COMBO_IMAGEQUALITY).selection = 2;
    dlg().OnBtnSetImagequality();
    EXPECT_EQ(top(), "Set ImageQuality     :   High  ,  ResultCode   :   OPOS_E_ILLEGAL");
    EXPECT_NE(logText().find("OnBtnSetImagequality"), std::string::npos);
}

// Each session call shows its own result, newest first; StopSession is scripted to 106. The two
// lines differ in spacing after the colon, so they are compared exactly, and the calls come in
// button order.
TEST_F(ImageScannerTest, SessionsShowTheirResult)
{
    imageControl.SetNumber("StopSession", 106);
    dlg().OnButtonStartsession();
    dlg().OnButtonStopsession();
    EXPECT_EQ(entries(model().output),
              (std::vector<std::string>{"StopSession    :   OPOS_E_ILLEGAL", "StartSession     :  OPOS_SUCCESS"}));
    EXPECT_EQ(imageControl.Calls(), (std::vector<std::string>{"StartSession()", "StopSession()"}));
}

// A status event puts its line and a blank-line separator on top even when the output is empty, so
// the output ends in two CRLFs. 2001 is named from the table; 50 has no entry and stays a number.
TEST_F(ImageScannerTest, AStatusEventGoesOnTopWithItsSeparatorEvenOnAnEmptyOutput)
{
    imageControl.FireStatusUpdateEvent(2001);
    EXPECT_EQ(model().output, "StatusUpdateEvent     :   OPOS_SUE_POWER_ONLINE\r\n\r\n");
    imageControl.FireStatusUpdateEvent(50);
    EXPECT_EQ(model().output,
              "StatusUpdateEvent     :   50\r\n\r\nStatusUpdateEvent     :   OPOS_SUE_POWER_ONLINE\r\n\r\n");
}

// The error event returns the proposed response unchanged (12 in, 12 out), shows nothing and
// leaves host.loci empty. Its trace names 106, 2 and 12 from the table, keeps 301 as a number and
// carries the handler's name.
TEST_F(ImageScannerTest, AnErrorEventIsLoggedAndKeepsTheProposedResponse)
{
    switchLogOn();
    EXPECT_EQ(imageControl.FireErrorEvent(106, 301, 2, 12), 12);
    EXPECT_EQ(model().output, "");
    EXPECT_TRUE(host.loci.empty());
    const std::string log = logText();
    for (const char* item : {"OPOS_E_ILLEGAL", "301", "OPOS_EL_INPUT", "OPOS_ER_CLEAR", "OnErrorEventImagescanner"})
        EXPECT_NE(log.find(item), std::string::npos) << item;
}

// A data event writes the frame to Image.jpg byte for byte, shows the preview and refreshes the
// lists from the control. DataEventEnable shows False, AutoDisable shows True from the property's
// 1, and DeviceEnable shows False from its 0. m_bDeviceEnabled follows to 0, and focus moves to
// the DataEventEnable list.
TEST_F(ImageScannerTest, AReadWritesTheFrameToImageJpgAndRefreshesTheLists)
{
    // Sixteen bytes, given by length: 4, then 5 for "frame", the embedded NUL, 4 for "data" and 2
    // more, so the NUL and what follows it stay in. The literal is split after the fourth byte so
    // that "frame" is not read as more hex digits.
    const std::string frame("\xFF\xD8\xFF\xE0" "frame\0data\xFF\xD9", 16);
    imageControl.SetText("FrameData", frame);
    imageControl.SetNumber("AutoDisable", 1);
    imageControl.SetNumber("DeviceEnabled", 0);
    // The lists and the member start opposite to the control's values, so the refresh can be seen.
    at(IDC_COMBO_AUTODISABLE).selection = 1;
    at(IDC_COMBO_DEVICEENABLE).selection = 0;
    dlg().m_bDeviceEnabled = 1;

    imageControl.FireDataEvent(0);

    std::ifstream written("Image.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), frame);
    EXPECT_TRUE(at(IDC_PREVIEW).shown);
    EXPECT_EQ(model().selectedText(IDC_COMBO_DATAEVENTENABLE), "False");
    EXPECT_EQ(model().selectedText(IDC_COMBO_AUTODISABLE), "True");
    EXPECT_EQ(model().selectedText(IDC_COMBO_DEVICEENABLE), "False");
    EXPECT_EQ(dlg().m_bDeviceEnabled, 0);
    EXPECT_EQ(model().focus, IDC_COMBO_DATAEVENTENABLE);

    // With "Re-Enable DataEvent" the image scanner is armed again.
    at(IDC_COMBO_DATAEVENTENABLE).selection = 0;
    // With this flag on, the view sets DataEventEnabled back to 1 after the read and shows that as
    // a Set line with its result.
    model().reEnableDataEvent = true;
    imageControl.FireDataEvent(0);
    EXPECT_EQ(imageControl.Number("DataEventEnabled"), 1);
    EXPECT_EQ(top(), "Set DataEventEnabled  :  True  ,  ResultCode   :   OPOS_SUCCESS");
}

// Get All Properties shows one block: a header, 45 property lines and a closing line of 117
// asterisks. The newest 21 lines are the image-scanner ones, from IlluminateMode down to
// ResultCodeExtended, and the DeviceEnable line is the oldest. FrameData is shown as the control
// returns it.
TEST_F(ImageScannerTest, GetAllPropertiesAddsTheImageScannerLines)
{
    imageControl.SetText("FrameData", "Given file doesnot exists");
    dlg().OnBtnGetallprops();
    std::vector<std::string> lines = entries(model().output);
    ASSERT_GE(lines.size(), 2u);
    // The header rides on the newest line; the asterisks close the block.
    const std::string header = std::string(13, '*') + "  Get All Properties " + std::string(78, '*') + "\r\n";
    // rfind at 0 is a prefix test. The header and the newest line share one entry, split by a
    // single CRLF, so the header is cut off before comparing.
    ASSERT_EQ(lines.front().rfind(header, 0), 0u);
    lines.front().erase(0, header.size());
    EXPECT_EQ(lines.back(), std::string(117, '*'));
    lines.pop_back();
    ASSERT_EQ(lines.size(), 45u);
    const std::vector<std::string> newest = {
        "Get IlluminateMode     :   False", "Get AimMode    :   False", "Get VideoRate   :   30",
        "Get VideoCount    :   15", "Get ImageQuality    :   0", "Get ImageMode    :   0",
        "ImageLength      :   0", "ImageHeight     :   0", "ImageWidth    :   0", "ImageType     :   0",
        "BitsPerPixel      :   0", "FrameType     :   0", "FrameData     :   Given file doesnot exists",
        "CAPDecodeData     :   False", "CAPImageData     :   False", "CAPVideoData     :   False",
        "CAPImageQuality     :   False", "CAPHostTriggered    :   False", "CAPIlluminate   False",
        "CAPAim     :   False", "ResultCodeExtended    :   OPOS_SUCCESS"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 21), newest);
    EXPECT_EQ(lines.back(), "Get DeviceEnable  :    False");
}

}  // namespace
}  // namespace advanced_image_scanner_test
