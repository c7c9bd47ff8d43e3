// The data processor on a scripted port: delivery, synchronous messages,
// state switches, the decode header, flushing and shut-down.
#include "../SdkLogCapture.h"
#include "FakePort.h"
#include "RecordSink.h"

#include "TestSupport.h"

#include "base/CBarcodeData.h"
#include "protocol/CDataProcessor.h"
#include "protocol/CMenuData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace CDataProcessor_test {
namespace {

const std::string kSynM = "\x16M\r";

CData* chunk(const std::string& bytes)
{
    auto* record = new CData(static_cast<DWORD>(bytes.size()));
    record->fillData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0);
    return record;
}

class ProcessorTest : public ::testing::Test {
protected:
    ~ProcessorTest() override
    {
        // A test that failed while the receive thread was held must not
        // leave the processor's shutdown waiting on that thread.
        port.releaseReads();
        processor.reset();
    }
    void start(int state, int xon = 0, int ack = 0)
    {
        processor = std::make_unique<CDataProcessor>(&port, state, 0, xon, ack);
        std::string error;
        ASSERT_EQ(processor->setCallback(&sink, &Sink::callback, error), 0);
    }
    // Answers each write that ends with `command` by `reply`.
    void answer(const std::string& command, const std::string& reply)
    {
        port.onWrite = [this, command, reply](const std::string& bytes) {
            if (bytes.size() >= command.size() && bytes.compare(bytes.size() - command.size(), command.size(), command) == 0) {
                port.push(reply);
            }
        };
    }

    FakePort port;
    Sink sink;
    std::unique_ptr<CDataProcessor> processor;
};

TEST_F(ProcessorTest, TenThousandLabelsArriveCompleteAndInOrderOnTheProcessingThread)
{
    start(1);
    const int kLabels = 10000;
    std::string stream;
    for (int i = 0; i < kLabels; ++i) {
        stream += synPacket(barcodePayload("LABEL" + std::to_string(i)));
    }
    // Cut into chunks that do not follow packet borders.
    for (std::size_t at = 0; at < stream.size(); at += 777) {
        port.push(stream.substr(at, 777));
    }
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() >= static_cast<std::size_t>(kLabels); },
                                  std::chrono::seconds(60)));
    const auto labels = sink.snapshot();
    ASSERT_EQ(labels.size(), static_cast<std::size_t>(kLabels));
    for (int i = 0; i < kLabels; ++i) {
        ASSERT_EQ(labels[i], "LABEL" + std::to_string(i));
    }
    std::lock_guard<std::mutex> lock(sink.mutex);
    for (const auto& id : sink.threads) {
        ASSERT_EQ(id, sink.threads.front());
    }
    EXPECT_NE(sink.threads.front(), std::this_thread::get_id());
}

TEST_F(ProcessorTest, RawStateDeliversEachChunkUnchanged)
{
    start(0);
    port.push(synPacket("X"));
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.snapshot()[0], "0:" + synPacket("X"));
}

TEST_F(ProcessorTest, SendMsgSyncReturnsTheReplyAndItsStatusCodes)
{
    start(1);
    std::string error;
    int status = -1;

    answer("DECHDR?!", "DECHDR1\x06!");
    std::unique_ptr<CData> reply(processor->sendMsgSync(&status, kSynM + "DECHDR?!", 5000, error));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(status, 0);
    auto* menu = dynamic_cast<CMenuData*>(reply.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->response, 0);
    EXPECT_EQ(port.writes().back(), kSynM + "DECHDR?!");
    EXPECT_EQ(sink.count(), 0u);  // the reply went to the waiter, not to the callback

    port.onWrite = nullptr;
    EXPECT_EQ(processor->sendMsgSync(&status, "QUIET!", 50, error), nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "sendMsgSync wait until timeout!");

    port.writeResult = 31;
    EXPECT_EQ(processor->sendMsgSync(&status, "FAIL!", 1000, error), nullptr);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(error.rfind("write to the interface port failed! Error Code is: 31", 0), 0u) << error;
    EXPECT_EQ(processor->sendMsgAsync("FAIL!", error), 5);
    EXPECT_EQ(error, "not fully write to the interface port!, expected length:5, actual length:0");
    port.writeResult = 0;

    ASSERT_EQ(processor->switchProcessorState(0, false, false, error, 1000), 0);
    const auto writesBefore = port.writes().size();
    EXPECT_EQ(processor->sendMsgSync(&status, "RAW!", 1000, error), nullptr);
    EXPECT_EQ(status, 6);
    EXPECT_EQ(error, "this call only works at identify mode!");
    EXPECT_EQ(port.writes().size(), writesBefore);
    EXPECT_EQ(processor->sendMsgAsync("ASYNC!", error), 0);  // works in raw state too
    EXPECT_EQ(port.writes().back(), "ASYNC!");
}

// A reply left over from an earlier call must never answer a later one.
TEST_F(ProcessorTest, ALateOrExtraReplyGoesToTheCallbackAndNeverAnswersTheNextCall)
{
    start(1);
    std::string error;
    int status = -1;
    answer("FIRST!", "FIRST1\x06.FIRST2\x06.");  // two replies to one command
    std::unique_ptr<CData> first(processor->sendMsgSync(&status, "FIRST!", 5000, error));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->getData()), first->getLength()), "FIRST1\x06.");
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.snapshot()[0], "3:FIRST2\x06.");

    port.onWrite = nullptr;
    EXPECT_EQ(processor->sendMsgSync(&status, "SECOND!", 50, error), nullptr);
    EXPECT_EQ(status, 2);

    // A reply that comes after the time-out goes to the callback.
    port.push("LATE\x06!");
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.snapshot()[1], "3:LATE\x06!");
}

TEST_F(ProcessorTest, AsyncSendWithoutAPortFails)
{
    CDataProcessor orphan(nullptr, 1, 0, 0, 0);
    std::string error;
    int status = -1;
    EXPECT_EQ(orphan.sendMsgAsync("X!", error), 4);
    EXPECT_EQ(orphan.sendMsgSync(&status, "X!", 10, error), nullptr);
    EXPECT_EQ(status, 4);
}

// A list with an empty ending is bad input, not a busy parser; the list in
// use stays and still ends replies.
TEST_F(ProcessorTest, PatternListWithAnEmptyEntryIsRefused)
{
    start(1);
    std::string error;
    ASSERT_EQ(processor->setPattern({"\x06."}, error), 0) << error;
    ASSERT_EQ(processor->setPattern({"\x06@", ""}, error), 1);
    EXPECT_EQ(error, "invalid pattern parameter, it has empty value.");
    port.push("A\x06@B\x06.");
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.snapshot()[0], "3:A\x06@B\x06.");
}

TEST_F(ProcessorTest, SwitchIsRefusedWhileAPacketIsHalfReceived)
{
    start(1);
    std::string error;
    const std::string packet = synPacket(barcodePayload("HALF"));
    processor->injectData(chunk(packet.substr(0, 12)));
    ASSERT_TRUE(vxtest::waitUntil([&] {
        std::string held;
        processor->getLocalBuff(held);
        return held.size() == 12;
    }));
    EXPECT_EQ(processor->switchProcessorState(0, false, false, error, 100), 4);
    EXPECT_EQ(error, "busy with identifying data now!");
    EXPECT_EQ(processor->getCurrentState(), 1);
    processor->injectData(chunk(packet.substr(12)));
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(processor->switchProcessorState(0, false, false, error, 100), 0);
    EXPECT_EQ(processor->getCurrentState(), 0);
    EXPECT_EQ(processor->switchProcessorState(0, false, false, error, 100), 0);
    // Any non-zero state means identify.
    EXPECT_EQ(processor->switchProcessorState(7, false, false, error, 100), 0);
    EXPECT_EQ(processor->getCurrentState(), 1);
    port.push(synPacket(barcodePayload("AFTER")));
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.snapshot()[1], "AFTER");
}

TEST_F(ProcessorTest, DecodeHeaderIsReadAndChanged)
{
    start(0);
    std::string error;
    port.onWrite = [this](const std::string& bytes) {
        if (bytes == kSynM + "DECHDR?!") port.push("DECHDR1\x06!");
        if (bytes == kSynM + "DECHDR1!") port.push("DECHDR1\x15!");  // refused
        if (bytes == kSynM + "DECHDR0!") port.push("DECHDR0\x06!");
    };
    EXPECT_EQ(processor->switchProcessorState(1, true, true, error, 2000), 4);
    EXPECT_EQ(error, "can't turn on dechdr! restore state!");
    EXPECT_EQ(processor->getCurrentState(), 0);

    ASSERT_EQ(processor->switchProcessorState(1, false, false, error, 2000), 0);
    EXPECT_EQ(processor->getDecHdr(error, 2000), 0x31);
    EXPECT_FALSE(processor->changeDecHdr(true, error, 2000));
    EXPECT_EQ(error, "can't set the dechdr setting! menu response is not ACK!");
    EXPECT_TRUE(processor->changeDecHdr(false, error, 2000));
    EXPECT_EQ(processor->switchProcessorState(0, true, false, error, 2000), 0);
    EXPECT_EQ(port.writes().back(), kSynM + "DECHDR0!");
    EXPECT_EQ(sink.count(), 0u);
}

TEST_F(ProcessorTest, HandshakeBytesGoOutAtStartAndAroundEachSend)
{
    start(1, 1, 1);
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.written().size() >= 2; }));
    EXPECT_EQ(port.written().substr(0, 2), "\x11\x06");
    std::string error;
    ASSERT_EQ(processor->sendMsgAsync("CMD!", error), 0);
    const auto writes = port.writes();
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[writes.size() - 3], "\x11");
    EXPECT_EQ(writes[writes.size() - 2], "\x06");
    EXPECT_EQ(writes.back(), "CMD!");
}

// A chunk whose count is taken while a flush holds parsing off is dropped
// with its count, so later chunks are parsed as they come.
TEST_F(ProcessorTest, FlushDropsHeldChunksWithTheirCounts)
{
    start(1);
    sink.block = true;
    processor->injectData(chunk(synPacket(barcodePayload("BEFORE"))));
    ASSERT_TRUE(vxtest::waitUntil([&] { std::lock_guard<std::mutex> l(sink.mutex); return sink.blocked; }));
    processor->injectData(chunk(synPacket(barcodePayload("HELD"))));
    std::string error;
    int flushResult = -1;
    std::thread flusher([&] { flushResult = processor->flushLocalBuff(error); });
    ASSERT_TRUE(vxtest::waitUntil([&] { return processor->isHolding(); }));
    sink.release();
    flusher.join();
    EXPECT_EQ(flushResult, 0);
    EXPECT_EQ(port.flushes(), 1);
    processor->injectData(chunk(synPacket(barcodePayload("AFTER"))));
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() >= 2; }));
    EXPECT_EQ(sink.snapshot(), (std::vector<std::string>{"BEFORE", "AFTER"}));

    port.flushResult = 5;
    EXPECT_EQ(processor->flushLocalBuff(error), 5);
    EXPECT_EQ(error, "flush to interface port failed!");
}

TEST_F(ProcessorTest, ShutDownDeliversEveryChunkAnnouncedBeforeIt)
{
    start(1);
    for (int i = 0; i < 200; ++i) {
        processor->injectData(chunk(synPacket(barcodePayload("Q" + std::to_string(i)))));
    }
    processor.reset();
    const auto labels = sink.snapshot();
    ASSERT_EQ(labels.size(), 200u);
    EXPECT_EQ(labels.back(), "Q199");
}

// A callback that asks its own processor for what waits on the processing
// thread (the thread it runs on): what each call answered and how long it
// took, then every record after it.
struct OwnThreadCaller {
    struct Answer {
        std::string call;
        int code;
        std::string error;
        std::chrono::steady_clock::duration took;
    };
    CDataProcessor* processor = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool called = false;
    std::vector<Answer> answers;
    std::vector<std::string> later;  // the records after the calling one

    static void callback(void* user, CData* record)
    {
        std::unique_ptr<CData> owned(record);
        auto* self = static_cast<OwnThreadCaller*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            if (self->called) {
                auto* barcode = dynamic_cast<CBarcodeData*>(record);
                self->later.push_back(barcode != nullptr ? barcode->getLabel()
                                                         : std::string(reinterpret_cast<const char*>(record->getData()),
                                                                       record->getLength()));
                self->cv.notify_all();
                return;
            }
        }
        std::vector<Answer> answers;
        auto timed = [&answers](const std::string& call, const std::function<int(std::string&)>& work) {
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            const int code = work(error);
            answers.push_back({call, code, error, std::chrono::steady_clock::now() - start});
        };
        CDataProcessor& processor = *self->processor;
        timed("switch to raw",
              [&](std::string& error) { return processor.switchProcessorState(0, true, false, error, 20000); });
        timed("switch to identify",
              [&](std::string& error) { return processor.switchProcessorState(1, true, true, error, 20000); });
        timed("sync send", [&](std::string& error) {
            int status = -1;
            std::unique_ptr<CData> reply(processor.sendMsgSync(&status, kSynM + "BEPLVL?!", 20000, error));
            return reply != nullptr ? 100 : status;
        });
        timed("flush", [&](std::string& error) { return processor.flushLocalBuff(error); });
        std::lock_guard<std::mutex> lock(self->mutex);
        self->answers = std::move(answers);
        self->called = true;
        self->cv.notify_all();
    }
    // Waits for the calling record's callback to return.
    bool waitCalled()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return called; });
    }
};

// The data callback runs on the processing thread: a switch, a synchronous
// send or a flush of a half-parsed chunk asked for there would wait for that
// very thread (for ever, for the send's time-out, for the flush's 10 s). Each
// is refused at once with its failure code and a line at the error bit,
// nothing is written, the state stays, and the next record still arrives. A
// flush in raw state does not wait for the thread and still works.
TEST_F(ProcessorTest, CallsFromTheCallbackThatWaitForItsOwnThreadAreRefusedAtOnce)
{
    const std::string refusal = "refused inside the data callback: it would wait for its own processing thread!";
    const struct {
        int state;
        std::string record;  // what the device sends first
        int flushCode;
    } cases[] = {
        {1, synPacket(barcodePayload("CALL")), 2},
        {0, "RAW-CALL", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        vxtest::SdkLogCapture log(logbit::error);
        auto heldPort = std::make_unique<FakePort>();
        auto heldCaller = std::make_unique<OwnThreadCaller>();
        auto heldProcessor = std::make_unique<CDataProcessor>(heldPort.get(), c.state, 0, 0, 0);
        FakePort& devicePort = *heldPort;
        OwnThreadCaller& caller = *heldCaller;
        CDataProcessor& own = *heldProcessor;
        caller.processor = &own;
        std::string error;
        ASSERT_EQ(own.setCallback(&caller, &OwnThreadCaller::callback, error), 0);
        devicePort.onWrite = [&devicePort](const std::string&) { devicePort.push("BEPLVL2\x06!"); };

        devicePort.push(c.record);
        if (!caller.waitCalled()) {
            // The processing thread is stuck in its own wait, and so would be
            // the processor's destruction: leave the three to it and fail
            // here, so that the other tests still run.
            heldProcessor.release();
            heldCaller.release();
            heldPort.release();
            FAIL() << "the callback's calls did not return within 30 s";
        }
        const std::vector<std::pair<std::string, int>> expected = {
            {"switch to raw", 4}, {"switch to identify", 4}, {"sync send", 5}, {"flush", c.flushCode}};
        ASSERT_EQ(caller.answers.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& answer = caller.answers[i];
            SCOPED_TRACE(answer.call);
            EXPECT_EQ(answer.code, expected[i].second) << answer.error;
            EXPECT_EQ(answer.error, answer.code == 0 ? "" : refusal);
            EXPECT_LT(answer.took, std::chrono::seconds(5));
        }
        EXPECT_EQ(vxtest::SdkLogCapture::count("CDataProcessor::switchProcessorState, " + refusal), 2u);
        EXPECT_EQ(vxtest::SdkLogCapture::count("CDataProcessor::sendMsgSync, " + refusal), 1u);
        EXPECT_EQ(vxtest::SdkLogCapture::count("CDataProcessor::flushLocalBuff, " + refusal),
                  c.flushCode == 0 ? 0u : 1u);
        EXPECT_TRUE(devicePort.writes().empty()) << ::testing::PrintToString(devicePort.writes());
        EXPECT_EQ(own.getCurrentState(), c.state);

        const std::string next = c.state == 1 ? synPacket(barcodePayload("NEXT")) : "RAW-NEXT";
        devicePort.push(next);
        std::unique_lock<std::mutex> lock(caller.mutex);
        EXPECT_TRUE(caller.cv.wait_for(lock, std::chrono::seconds(20), [&] { return !caller.later.empty(); }));
        if (!caller.later.empty()) {
            EXPECT_EQ(caller.later.front(), c.state == 1 ? "NEXT" : next);
        }
    }
}

TEST_F(ProcessorTest, LocalBuffHoldsTheBytesNotYetRecognised)
{
    start(1);
    processor->injectData(chunk(synPacket("P") + "PARTIAL"));
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    std::string out = "|tail";
    processor->getLocalBuff(out);
    EXPECT_EQ(out, "PARTIAL|tail");
}

// The processing thread tells the parser when the line has been quiet for
// kQuietLineMs with a packet unfinished: the packet is then dropped, and
// what came behind it arrives. A menu reply among the bytes its header
// announced is the dropped packet's own (a label that reads like one, say)
// and goes to the callback, never to the command that waits; the replies
// after the quiet line go to the commands they answer. A packet whose
// bytes keep coming, however slowly, is never cut.
TEST_F(ProcessorTest, AQuietLineEndsOnlyAPacketThatStoppedComing)
{
    start(1);
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    // Nothing behind the broken packet starts another packet: only the
    // quiet line ends it.
    answer("BEPLVL?!", packetClaiming(2000, record20) + "BEPLVL2\x06!");
    std::string error;
    int status = -1;
    std::unique_ptr<CData> reply(processor->sendMsgSync(&status, kSynM + "BEPLVL?!", 4000, error));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(status, 2);
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    // The broken packet's bytes, which match nothing, are the reply's head.
    EXPECT_EQ(sink.snapshot(), std::vector<std::string>{"3:" + record20 + "BEPLVL2\x06!"});
    answer("BEPLVL?!", "BEPLVL3\x06!");
    reply.reset(processor->sendMsgSync(&status, kSynM + "BEPLVL?!", 10000, error));
    ASSERT_NE(reply, nullptr) << error;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->getData()), reply->getLength()), "BEPLVL3\x06!");
    port.push(synPacket(barcodePayload("BEHIND")));
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.snapshot().back(), "BEHIND");

    // A scanner that pauses 300 ms inside a packet (a pause a scanner can
    // make, well inside the bound, whatever the bound's value): the packet
    // arrives whole, once.
    const std::string paused = synPacket(std::string(200, 'S'));
    vxtest::SdkLogCapture log(logbit::error);
    for (int round = 1;; ++round) {
        const std::size_t before = sink.count();
        const std::size_t drops = vxtest::SdkLogCapture::count("packet dropped");
        port.push(paused.substr(0, 100));
        const auto first = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        port.push(paused.substr(100));
        const auto gap = std::chrono::steady_clock::now() - first;
        ASSERT_TRUE(vxtest::waitUntil([&] {
            return sink.count() > before || vxtest::SdkLogCapture::count("packet dropped") > drops;
        }));
        if (sink.count() > before) {
            EXPECT_EQ(sink.snapshot().back(), "0:" + std::string(200, 'S'));
            break;
        }
        // Dropped: only a pause longer than the bound, made by this test's
        // own thread oversleeping on a busy machine, excuses it.
        const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
        ASSERT_GE(gapMs, static_cast<long long>(CDataProcessor::kQuietLineMs))
            << "a packet that paused " << gapMs << " ms was dropped";
        ASSERT_LT(round, 3) << "three rounds overslept";
        vxtest::noteExcused("round " + std::to_string(round) + " run again: this test's thread slept " +
                            std::to_string(gapMs) + " ms in place of 300 between the two halves of the packet");
    }
}

// The line is quiet only when the receive thread has seen it so: a receive
// thread that a busy machine keeps off the processor while the rest of a
// packet waits in the port, for twice the bound, costs the packet nothing.
TEST_F(ProcessorTest, AReceiveThreadHeldBackIsNoQuietLine)
{
    vxtest::SdkLogCapture log(logbit::error);
    start(1);
    const std::string packet = synPacket(barcodePayload("HELD"));
    port.push(packet.substr(0, 12));
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.drained() && processor->queuedBytes() == 0; }));
    port.holdReads();
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.heldReads() > 0; }));
    port.push(packet.substr(12));
    const std::size_t checks = processor->quietChecks();
    const auto held = std::chrono::steady_clock::now();
    // The processing thread's wait has run out several times, for twice the
    // bound, while the receive thread was held.
    ASSERT_TRUE(vxtest::waitUntil([&] {
        return processor->quietChecks() >= checks + 3
            && std::chrono::steady_clock::now() - held >= 2 * std::chrono::milliseconds(CDataProcessor::kQuietLineMs);
    }));
    EXPECT_EQ(sink.count(), 0u);
    port.releaseReads();
    ASSERT_TRUE(vxtest::waitUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.snapshot(), std::vector<std::string>{"HELD"});
    EXPECT_EQ(vxtest::SdkLogCapture::count("packet dropped"), 0u);
}

// Where the line fell quiet is where the receive thread saw it, before the
// chunk that broke the quiet, however late the processing thread comes to
// that chunk: a command written after the quiet gets its reply, even when
// the processing thread was held in the callback all through the quiet (and
// so never timed out) and finds the reply queued behind it. Whether the
// quiet ends the bytes a dropped packet's header announced, or a packet
// still waiting for its bytes.
TEST_F(ProcessorTest, AReplyAfterAQuietLineIsTheCommandsWhenTheProcessingThreadComesLate)
{
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    const struct {
        const char* name;
        std::string sent;   // the callback is held on its first label
        std::string label;  // that label
    } cases[] = {
        {"a packet dropped with a label inside", packetClaiming(3000, record20) + synPacket(barcodePayload("INSIDE")),
         "INSIDE"},
        {"a packet waiting for its bytes", synPacket(barcodePayload("FIRST")) + packetClaiming(3000, record20),
         "FIRST"},
    };
    const std::string reply = "REV_SW?1.0\x06!";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.release();
        processor.reset();
        sink.labels.clear();
        sink.blocked = false;
        start(1);
        answer("REV_SW?!", reply);
        sink.block = true;
        port.push(c.sent);
        ASSERT_TRUE(vxtest::waitUntil([&] {
            std::lock_guard<std::mutex> lock(sink.mutex);
            return sink.blocked;
        }));
        // The receive thread sees the line quiet while the processing thread
        // is held; the command is written and its reply queued.
        ASSERT_TRUE(vxtest::waitUntil([&] { return processor->observedQuietMs() >= CDataProcessor::kQuietLineMs; }));
        auto sync = std::async(std::launch::async, [&] {
            std::string error;
            int status = -1;
            std::unique_ptr<CData> got(processor->sendMsgSync(&status, kSynM + "REV_SW?!", 5000, error));
            return std::make_pair(status, got == nullptr ? error
                                                          : std::string(reinterpret_cast<const char*>(got->getData()),
                                                                        got->getLength()));
        });
        ASSERT_TRUE(vxtest::waitUntil([&] { return processor->queuedBytes() > 0; }));
        sink.release();
        const auto [status, text] = sync.get();
        EXPECT_EQ(status, 0) << text;
        // A packet dropped by the quiet line leaves its bytes, which match
        // nothing, at the head of the reply.
        EXPECT_GE(text.size(), reply.size());
        EXPECT_EQ(text.substr(text.size() < reply.size() ? 0 : text.size() - reply.size()), reply);
        EXPECT_EQ(sink.snapshot(), std::vector<std::string>{c.label});
    }
}

}  // namespace
}  // namespace CDataProcessor_test
