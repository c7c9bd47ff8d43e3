// The simulator program's control mode, driven as a test peer in another
// process drives it: "late" makes the scanner answer one command late, with
// whatever it sends after waiting behind that answer, 0 answers it on time
// again, and setting it leaves a silence in force.
#include "TestSupport.h"
#include "serial_host.h"

#include "simulator/serial_model.h"

#include "platform/file.h"
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace control_mode_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// vxsimulator --control with an "rs232" scanner. Its input is our pipe (it
// ends, unplugging its port, when the pipe closes, or should this test
// die); its answers go to a file.
class ControlledScanner {
public:
    explicit ControlledScanner(const std::string& id) : m_out(m_dir.file(id + ".out"))
    {
        const std::string command = "exec '" + vxtest::programDirectory() + "/vxsimulator' --control" +
                                    " --serial-model rs232 --no-wire-time --id " + id + " > '" + m_out + "'";
        m_input = ::popen(command.c_str(), "w");
        std::string published;
        if (m_input != nullptr && outputLine(0, published)) {
            std::istringstream fields(published);
            std::string name;
            fields >> name >> m_path;
        }
    }
    ~ControlledScanner()
    {
        if (m_input != nullptr)
            ::pclose(m_input);
    }
    ControlledScanner(const ControlledScanner&) = delete;
    ControlledScanner& operator=(const ControlledScanner&) = delete;

    // The pty it published; empty when it did not start.
    const std::string& path() const { return m_path; }

    // Runs one command; its answer, "" when none came within the bound.
    std::string command(const std::string& line)
    {
        std::fprintf(m_input, "%s\n", line.c_str());
        std::fflush(m_input);
        std::string answer;
        outputLine(++m_commands, answer);
        return answer;
    }

private:
    // Waits for the complete line `index` (0: the first) of its output.
    bool outputLine(std::size_t index, std::string& line)
    {
        return vxtest::waitUntil([&] {
            const std::string output = vxtest::readFile(m_out);
            std::size_t start = 0;
            for (std::size_t i = 0; i < index; ++i) {
                start = output.find('\n', start);
                if (start == std::string::npos)
                    return false;
                ++start;
            }
            const std::size_t end = output.find('\n', start);
            if (end == std::string::npos)
                return false;
            line = output.substr(start, end - start);
            return true;
        });
    }

    vxtest::TempDir m_dir;
    std::string m_out;
    std::FILE* m_input = nullptr;
    std::size_t m_commands = 0;
    std::string m_path;
};

bool accepted(const std::string& answer) { return answer.rfind("ok ", 0) == 0; }

class ControlMode : public ::testing::Test {
protected:
    // Starts the scanner under `id` and opens its port.
    void start(const std::string& id)
    {
        m_scanner = std::make_unique<ControlledScanner>(id);
        ASSERT_FALSE(m_scanner->path().empty());
        m_port = simtest::openPublishedPort(m_scanner->path(), vxsim::findSerialModel("rs232")->baudRate);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << m_scanner->path();
    }
    void TearDown() override
    {
        if (m_port != INVALID_HANDLE_VALUE)
            CloseHandle(m_port);
    }
    void send(const std::string& bytes)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }
    // Reads until `expected.size()` bytes came; what came.
    std::string receive(const std::string& expected)
    {
        std::string got;
        EXPECT_TRUE(simtest::readAtLeast(m_port, expected.size(), got)) << ::testing::PrintToString(got);
        return got;
    }

    std::unique_ptr<ControlledScanner> m_scanner;
    HANDLE m_port = INVALID_HANDLE_VALUE;
};

const std::string kBeeperQuery = "\x16M\rBEPLVL?!";
const std::string kBeeperReply = "BEPLVL2\x06!";
const std::string kHeaderQuery = "\x16M\rDECHDR?!";
const std::string kHeaderReply = "DECHDR1\x06!";

TEST_F(ControlMode, ALateAnswerComesLateAndWhatFollowsWaitsBehindIt)
{
    ASSERT_NO_FATAL_FAILURE(start("control-late"));
    ASSERT_TRUE(accepted(m_scanner->command("late BEPLVL? 300")));
    const Clock::time_point sent = Clock::now();
    send(kBeeperQuery);
    send(kHeaderQuery);
    EXPECT_EQ(receive(kBeeperReply + kHeaderReply), kBeeperReply + kHeaderReply);
    EXPECT_GE(Clock::now() - sent, 300ms);
}

// Late by a minute and then by 0: the answer comes within the test's bound.
TEST_F(ControlMode, LateByZeroAnswersOnTimeAgain)
{
    ASSERT_NO_FATAL_FAILURE(start("control-on-time"));
    ASSERT_TRUE(accepted(m_scanner->command("late BEPLVL? 60000")));
    ASSERT_TRUE(accepted(m_scanner->command("late BEPLVL? 0")));
    send(kBeeperQuery);
    EXPECT_EQ(receive(kBeeperReply), kBeeperReply);
    for (const char* refused : {"late", "late BEPLVL?", "late BEPLVL? -1", "late BEPLVL? 300ms", "late BEPLVL? 3 0"})
        EXPECT_EQ(m_scanner->command(refused), "error late COMMAND MS") << refused;
}

// A silence from a command that has come stays when a late answer is set:
// the scanner does not start answering again.
TEST_F(ControlMode, SettingALateAnswerKeepsASilenceThatHasBegun)
{
    ASSERT_NO_FATAL_FAILURE(start("control-silent"));
    ASSERT_TRUE(accepted(m_scanner->command("silence BEPLVL?")));
    // One write, taken in one piece: once the first answer is back, the
    // second command has come.
    send(kHeaderQuery + kBeeperQuery);
    EXPECT_EQ(receive(kHeaderReply), kHeaderReply);
    ASSERT_TRUE(accepted(m_scanner->command("late DECHDR? 50")));
    send(kHeaderQuery);
    std::string got;
    EXPECT_FALSE(simtest::readAtLeast(m_port, 1, got, 1000ms)) << ::testing::PrintToString(got);
    ASSERT_TRUE(accepted(m_scanner->command("talk")));
    send(kHeaderQuery);
    EXPECT_EQ(receive(kHeaderReply), kHeaderReply);
}

}  // namespace
}  // namespace control_mode_test
