// An open whose search meets a scanner that a busy machine holds up just as
// it is pinged at its own line setting: the answer comes after the search
// has moved on to the next setting, which empties the port first. The open
// finds the scanner all the same.
#include "ScannerHost.h"

#include <chrono>
#include <string>

namespace late_scanner_open_test {

using namespace sotest;

namespace {

TEST_F(ScannerHostTest, AnOpenFindsAScannerHeldUpAtItsFirstPing)
{
    plug(Wire::serial);
    vxsim::VirtualSerialPort& scanner = *m_serial.back();
    // Just past the ping's reply window at 115200 baud, and well past it.
    for (const auto holdUp : {std::chrono::milliseconds(30), std::chrono::milliseconds(150)}) {
        SCOPED_TRACE(std::to_string(holdUp.count()) + " ms");
        scanner.startLatenessMeter();
        scanner.holdUpAtNextPing(holdUp);
        EXPECT_EQ(open(), 0);
        EXPECT_GE(scanner.longestLateness(), holdUp);  // the ping was held up
        EXPECT_EQ(CScannerWrapper::ScannerCloseService(), 0);
    }
}

}  // namespace

}  // namespace late_scanner_open_test
