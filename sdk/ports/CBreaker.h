// The serial sync ping: tells whether a scanner answers on a serial port.
// Drains the port, sends the SYNC command and accepts the port when the
// four-byte answer carries the scanner's signature. A scanner that is
// scanning may send data packets before or after the answer: the answer is
// looked for outside them.
//
// pingWithLateLook is the ping a search relies on: on a busy machine the
// kernel can hand the host the answer (and the labels around it) just after
// the ping's reply window closed, and the next step (the next line
// setting's drain) would swallow them. When a ping finds no answer, a look
// at the line once more (CLateLook; one read when nothing came) that finds
// the answer or a whole data packet earns another ping, kLatePings at most
// and within the budget.
//
// Works on the CSerialPort held by a PORTINFO record, which the caller owns
// and keeps alive for the breaker's lifetime; the ping rewrites the record's
// read count and read delay (by baud rate) and does not restore them. The
// caller's cancel flag and time budget (the CStopper base) bound the ping and
// are handed on to the drain. Runs on its caller's thread.
#pragma once

#include "base/CStopper.h"
#include "discovery/PORTINFO.h"
#include "protocol/CDataPacketFilter.h"

#include <cstddef>
#include <string>

class CBreaker : public CStopper {
public:
    explicit CBreaker(PORTINFO* portInfo) : m_portInfo(portInfo) {}
    ~CBreaker() override = default;

    // Always false.
    virtual bool detect();
    // `usbSerial`: skip the baud-rate tuning. `filterDriverPort`: at 300 to
    // 4800 baud, reset the filter driver's transaction time-out first.
    virtual bool ping(bool usbSerial, bool filterDriverPort);
    // The ping, and when it found no answer after waiting its reply window
    // out, a look at the line: the answer or a whole data packet come late
    // earn another ping, at most kLatePings more. False when no ping was
    // answered in its window.
    bool pingWithLateLook(bool usbSerial, bool filterDriverPort);
    static constexpr int kLatePings = 3;
    // How long the ping waits for the next byte of its answer at `baudRate`
    // (read count x read delay, by the tuning table); `usbSerial` skips the
    // table.
    static int replyWindowMs(int baudRate, bool usbSerial);
    // Nothing to restore.
    virtual void restore();

    // Reads into `buffer` until `expected` bytes (0: no limit) are in or the
    // port has stayed quiet for the record's read count of attempts, each
    // followed by the record's read delay; any data starts the count again.
    void readRaw(unsigned char* buffer, unsigned capacity, unsigned* count, unsigned expected);
    // ACK, NAK, then 0x5E 0x5F or 0xDE 0xDF in the first four bytes.
    static bool verifyPing(const unsigned char* answer);
    // Whether `outside` (bytes read outside data packets, in order) holds
    // an answer; keeps only its last bytes, which may still begin one.
    static bool findAnswer(std::string& outside);
    // Bytes the ping reads at most while it looks for the answer among a
    // scanning scanner's data packets.
    static constexpr std::size_t kAnswerSearchLimit = 8192;
    // The last ping failed because the port's line never fell quiet: no
    // other line setting will do better, so a caller gives the port up.
    bool lineNeverQuiet() const { return m_lineNeverQuiet; }

private:
    // Reads until the answer is found outside the data packets around it,
    // or the port stays quiet.
    bool readAnswer();
    // Looks at the line once more after a ping that waited its window out:
    // true when the answer or a whole data packet came late.
    bool answerOrPacketCameLate();

    PORTINFO* m_portInfo;
    bool m_lineNeverQuiet = false;
    // The last ping's reply read ended because the line stayed quiet.
    bool m_waitedOut = false;
    // The last ping's reply read: its packet filter and the bytes outside
    // packets that may still begin an answer.
    CDataPacketFilter m_packets;
    std::string m_outside;
};
