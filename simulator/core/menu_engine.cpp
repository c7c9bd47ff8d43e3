// The scanner's menu-command engine and data packets (see menu_engine.h).
#include "simulator/menu_engine.h"

#include <algorithm>
#include <cctype>

namespace vxsim {

namespace {

// SYN starts every framed command and every data packet.
constexpr unsigned char kSyn = 0x16;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kGs = 0x1D;
// Setting tags are six characters long. This length splits "TAG+value" commands and capture
// parameters from their tag.
constexpr std::size_t kTagLength = 6;
// A frame that runs longer than this without a mark is line noise.
constexpr std::size_t kMaxFrame = 1024;

// The three bytes that end a command body. The mark that ended a command is used as the end mark
// of its reply.
bool isMark(unsigned char b)
{
    return b == '!' || b == '.' || b == '@';
}

// Printable ASCII, 0x20 to 0x7E.
bool isPrintable(unsigned char b)
{
    return b >= 0x20 && b < 0x7F;
}

// Whether `text` starts with the six-character `tag`, in any case.
bool hasTag(const std::string& text, const char* tag)
{
    // `tag` is given in upper case, and only the text is folded. "imgshp2F" matches "IMGSHP".
    if (text.size() < kTagLength)
        return false;
    for (std::size_t i = 0; i < kTagLength; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != tag[i])
            return false;
    }
    return true;
}

// The format a capture's parameters ask for ("2P8F": number-letter pairs,
// see menu_engine.h), none when they name none; false when the imager
// does not take them.
bool captureFormat(const std::string& parameters, std::optional<ImageFormat>& format)
{
    // Each number may be at most 999; a larger one refuses the parameters.
    constexpr int kLargest = 999;
    std::size_t at = 0;
    while (at < parameters.size()) {
        int value = 0;
        std::size_t end = at;
        for (; end < parameters.size() && std::isdigit(static_cast<unsigned char>(parameters[end])); ++end) {
            value = value * 10 + (parameters[end] - '0');
            if (value > kLargest)
                return false;
        }
        // Every pair needs at least one digit and a letter after it, so trailing digits are
        // refused. Empty parameters succeed and leave `format` unchanged. In "2P8F", 2P is skipped
        // and 8F asks for format code 8.
        if (end == at || end == parameters.size())
            return false;
        const int letter = std::toupper(static_cast<unsigned char>(parameters[end]));
        if (letter == 'F') {
            // When several F pairs are given, the last one wins.
            format = imageFormatOfCode(value);
            if (!format)
                return false;
        } else if (letter != 'P') {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// Low byte first: 0x01020304 is written as 04 03 02 01.
void appendLittleEndian(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Clears only the frame being collected. The command list, faults, enabled state and held labels
// stay.
void MenuEngine::reset()
{
    m_state = State::idle;
    m_header = kNoHeader;
    m_body.clear();
}

// A byte-at-a-time state machine whose state outlives the call, so a command split across reports
// is joined. It accepts four frame forms: SYN 'M' or 'Y', CR, body, mark; SYN '0' or '1', CR, '.';
// SYN 'n', text, CR; or bare printable text ending in a mark.
void MenuEngine::take(const unsigned char* bytes, std::size_t count, std::vector<std::vector<unsigned char>>& replies)
{
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        if (b == kSyn) {
            // A header always starts a new frame, whatever was collected.
            m_state = State::header;
            m_body.clear();
            continue;
        }
        switch (m_state) {
        case State::idle:
            // Non-printable bytes are ignored when idle.
            if (isPrintable(b)) {
                m_header = kNoHeader;
                m_body.assign(1, static_cast<char>(b));
                m_state = State::bare;
                if (isMark(b))
                    reset();  // a lone mark is no command
            }
            break;
        case State::header:
            // The header letter is kept so findRule can prefer a rule for that header.
            if (b == 'M' || b == 'Y') {
                m_header = static_cast<char>(b);
                m_state = State::headerCr;
            } else if (b == '1' || b == '0') {
                m_switch = static_cast<char>(b);
                m_state = State::rawSwitch;
            } else {
                // Any other byte after SYN drops the frame.
                m_state = b == 'n' ? State::deviceType : State::idle;
            }
            break;
        case State::deviceType:
            if (b == kCr) {
                // The device-type query is recorded as "n" plus its text. It is answered with the
                // model's device type unless a fault replaces it, silence holds, or the type is
                // empty.
                const std::string text = "n" + m_body;
                reset();
                m_commands.push_back(text);
                if (answeredInstead(text, replies))
                    break;
                if (!m_faults.silent && !m_silenced && !m_model.deviceType.empty())
                    replies.emplace_back(m_model.deviceType.begin(), m_model.deviceType.end());
            } else if (isPrintable(b)) {
                m_body.push_back(static_cast<char>(b));
                // An overlong frame is dropped along with everything collected so far.
                if (m_body.size() > kMaxFrame)
                    reset();
            }
            break;
        case State::headerCr:
            m_state = b == kCr ? State::body : State::idle;
            break;
        case State::rawSwitch:
            m_state = b == kCr ? State::rawSwitchCr : State::idle;
            break;
        case State::rawSwitchCr:
            // Only '.' completes an on/off switch; any other byte abandons it.
            m_state = State::idle;
            if (b == '.')
                finishSwitch(replies);
            break;
        case State::body:
        case State::bare:
            if (isMark(b)) {
                finishBody(b, replies);
                break;
            }
            if (!isPrintable(b))
                break;  // the host's handshake bytes are not part of a command
            m_body.push_back(static_cast<char>(b));
            if (m_body.size() > kMaxFrame) {
                reset();
                break;
            }
            // Without a SYN header, an unterminated rule with no address fires as soon as the text
            // so far equals its command, without waiting for a mark. A rule for "X" answers as
            // soon as 'X' arrives.
            if (m_state == State::bare) {
                const auto rule = std::find_if(m_model.rules.begin(), m_model.rules.end(), [&](const MenuRule& r) {
                    return r.unterminated && r.address.empty() && r.command == m_body;
                });
                if (rule != m_model.rules.end())
                    finishBody(0, replies);
            }
            break;
        }
    }
}

void MenuEngine::finishBody(unsigned char mark, std::vector<std::vector<unsigned char>>& replies)
{
    std::string address;
    std::string text = m_body;
    // ":3:ABC" splits into address "3" and text "ABC". Without a closing colon, the whole body
    // stays the text.
    if (text.size() >= 2 && text[0] == ':') {
        const std::size_t close = text.find(':', 1);
        if (close != std::string::npos) {
            address = text.substr(1, close - 1);
            text = text.substr(close + 1);
        }
    }
    // The header is taken before reset() clears it, because the answer's rule choice depends on
    // it.
    m_answering = m_header;
    reset();
    m_commands.push_back(address.empty() ? text : ":" + address + ":" + text);
    // The command that triggers a pending silence is recorded but gets no answer itself.
    if (!m_faults.silentFrom.empty() && m_commands.back() == m_faults.silentFrom)
        m_silenced = true;
    if (answeredInstead(m_commands.back(), replies))
        return;
    answer(address, text, mark, replies);
}

bool MenuEngine::answeredInstead(const std::string& command, std::vector<std::vector<unsigned char>>& replies)
{
    // Under silence nothing is sent, and answer() also returns without a reply.
    if (m_faults.silent || m_silenced)
        return false;
    const auto before = m_faults.sentBefore.find(command);
    if (before != m_faults.sentBefore.end())
        replies.emplace_back(before->second.begin(), before->second.end());
    // A replacement is used `times` times per command text and then normal answers resume; a
    // negative count never runs out. With times 2, the third such command is answered normally.
    // Empty replacement bytes swallow the answer and send nothing.
    const auto instead = m_faults.answersInstead.find(command);
    if (instead == m_faults.answersInstead.end())
        return false;
    int& used = m_replaced[command];
    if (instead->second.times >= 0 && used >= instead->second.times)
        return false;
    ++used;
    if (!instead->second.bytes.empty())
        replies.emplace_back(instead->second.bytes.begin(), instead->second.bytes.end());
    return true;
}

void MenuEngine::finishSwitch(std::vector<std::vector<unsigned char>>& replies)
{
    const std::string text(1, m_switch);
    m_commands.push_back(text);
    if (!m_faults.silentFrom.empty() && text == m_faults.silentFrom)
        m_silenced = true;
    // A silenced or replaced switch leaves the enabled state unchanged.
    if (m_faults.silent || m_silenced || answeredInstead(text, replies))
        return;
    m_enabled = m_switch == '1';
    replies.push_back({static_cast<unsigned char>(m_switch), kMenuAck});
    // Labels held while scanning was off go out after the switch's acknowledgement, in scan order.
    if (m_enabled) {
        for (auto& label : m_heldLabels)
            replies.push_back(std::move(label));
        m_heldLabels.clear();
    }
}

// A rule for the exact header being answered wins. Failing that, the first rule with header 0 is
// used, and otherwise null. Under header 'Y', with rules for 'M' and 0, the 0 rule is chosen.
const MenuRule* MenuEngine::findRule(const std::string& address, const std::string& text) const
{
    const MenuRule* any = nullptr;
    for (const MenuRule& r : m_model.rules) {
        if (r.command != text || r.address != address)
            continue;
        if (r.header == m_answering)
            return &r;
        if (r.header == 0 && any == nullptr)
            any = &r;
    }
    return any;
}

// Appends one command's answer to `reply` and returns whether the caller should add the end mark.
// A rule decides by its own mark flag; captures and setting answers always take one.
bool MenuEngine::answerOne(const std::string& address, const std::string& text, std::string& reply)
{
    if (const MenuRule* rule = findRule(address, text)) {
        if (rule->echo)
            reply += text;
        reply += rule->value;
        if (rule->withStatus)
            reply.push_back(static_cast<char>(rule->status));
        return rule->mark;
    }
    if (answerCapture(address, text, reply))
        return true;
    // An unknown command is echoed with NAK when the model refuses unknowns, and with ENQ
    // otherwise.
    unsigned char status = m_model.refuseUnknown ? kMenuNak : kMenuEnq;
    std::string echo = text;
    std::string value;
    if (address.empty() && text.size() > 1 && text.back() == '?') {
        // A short tag ("TRM?") is queried by its whole name.
        const auto setting = m_model.settings.find(text.substr(0, text.size() - 1));
        if (setting != m_model.settings.end()) {
            echo = setting->first;
            value = setting->second;
            status = kMenuAck;
        }
    }
    // For a text longer than a tag, the first six characters name a setting. "ABCDEF?" is answered
    // through the query above, while "ABCDEF5" stores "5" and echoes the whole text with ACK. A
    // remainder that contains '?' anywhere is not stored.
    if (status != kMenuAck && address.empty() && text.size() > kTagLength) {
        const auto setting = m_model.settings.find(text.substr(0, kTagLength));
        const std::string rest = text.substr(kTagLength);
        if (setting != m_model.settings.end() && rest == "?") {
            echo = setting->first;
            value = setting->second;
            status = kMenuAck;
        } else if (setting != m_model.settings.end() && rest.find('?') == std::string::npos) {
            setting->second = rest;
            status = kMenuAck;
        }
    }
    reply += echo + value;
    reply.push_back(static_cast<char>(status));
    return true;
}

bool MenuEngine::answerCapture(const std::string& address, const std::string& text, std::string& reply)
{
    const bool shot = hasTag(text, "IMGSHP");
    // Captures are taken only when the model has an image, and only without an address.
    if (!m_model.image || !address.empty() || (!shot && !hasTag(text, "IMGSNP")))
        return false;
    unsigned char status = kMenuAck;
    // IMGSNP is acknowledged without making an image. IMGSHP remembers the format it asks for and
    // uses it for later shots that name none.
    if (shot) {
        std::optional<ImageFormat> asked;
        if (captureFormat(text.substr(kTagLength), asked)) {
            m_captureFormat = asked.value_or(m_captureFormat);
            const std::string& fixed = *m_model.image;
            const int code = static_cast<int>(m_captureFormat);
            // The model's fixed image bytes are sent when present; otherwise an image is generated
            // in the remembered format.
            m_pendingImage = image(fixed.empty() ? imagerImage(m_captureFormat) : fixed, code);
        } else {
            status = kMenuNak;
        }
    }
    reply += text;
    reply.push_back(static_cast<char>(status));
    return true;
}

void MenuEngine::answer(const std::string& address, const std::string& text, unsigned char mark,
                        std::vector<std::vector<unsigned char>>& replies)
{
    if (m_faults.silent || m_silenced)
        return;
    const unsigned char endMark = mark != 0 ? mark : '!';
    std::string reply;
    bool withMark = true;
    // A text with ';' is a batch only when no rule matches the whole text. "A;B" gives "<answer
    // A>;<answer B>" and one end mark; the mark choices of the parts are ignored.
    if (text.find(';') != std::string::npos && findRule(address, text) == nullptr) {
        // A batch: every command answered in turn, one mark for all.
        std::size_t begin = 0;
        for (;;) {
            const std::size_t end = text.find(';', begin);
            const std::string one = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            if (begin != 0)
                reply.push_back(';');
            answerOne(address, one, reply);
            if (end == std::string::npos)
                break;
            begin = end + 1;
        }
    } else {
        withMark = answerOne(address, text, reply);
    }
    if (withMark)
        reply.push_back(static_cast<char>(endMark));
    // A captured image goes out before the reply that confirms the capture.
    if (!m_pendingImage.empty())
        replies.push_back(std::move(m_pendingImage));
    // The moved-from vector is cleared so the next answer starts with no image.
    m_pendingImage.clear();
    replies.emplace_back(reply.begin(), reply.end());
}

bool MenuEngine::decodeHeader() const
{
    const auto setting = m_model.settings.find("DECHDR");
    // The decode header is on unless the DECHDR setting is exactly "0".
    return setting == m_model.settings.end() || setting->second != "0";
}

// The layout is SYN, 0xFE, the payload length as four little-endian bytes, CR, then the payload. A
// 10-byte payload gives 16 FE 0A 00 00 00 0D followed by the payload, which is 7 bytes of framing.
std::vector<unsigned char> MenuEngine::synPacket(const std::string& payload)
{
    std::string packet;
    packet.push_back(static_cast<char>(kSyn));
    packet.push_back(static_cast<char>(0xFE));
    appendLittleEndian(packet, static_cast<std::uint32_t>(payload.size()));
    packet.push_back(static_cast<char>(kCr));
    packet += payload;
    return {packet.begin(), packet.end()};
}

std::vector<unsigned char> MenuEngine::barcode(const std::string& label, char codeId, const std::string& aim) const
{
    // While scanning is off, the packet is held and an empty result is returned; the '1' switch
    // releases it later.
    if (!m_enabled) {
        m_heldLabels.push_back(packetOf(label, codeId, aim));
        return {};
    }
    return packetOf(label, codeId, aim);
}

std::vector<unsigned char> MenuEngine::packetOf(const std::string& label, char codeId, const std::string& aim) const
{
    // Without the decode header the label goes out bare and the packet counter does not advance.
    if (!decodeHeader())
        return {label.begin(), label.end()};
    // The record is the code id, two AIM characters (NUL when missing), a spare NUL, then the
    // label.
    std::string record;
    record.push_back(codeId);
    record.push_back(aim.size() > 0 ? aim[0] : '\0');
    record.push_back(aim.size() > 1 ? aim[1] : '\0');
    record.push_back('\0');  // the spare byte the host skips
    record += label;
    std::string payload = "MSGGET";
    const std::uint32_t number = m_barcodePackets++;
    BarcodeSpare spare = m_model.barcodeSpare;
    // The varied spare rotates through digits, zeros and ones by packet number: 0 gives "0000", 1
    // gives zeros, 2 gives ones, and 3 gives "0003".
    if (spare == BarcodeSpare::varied) {
        constexpr BarcodeSpare kTurns[] = {BarcodeSpare::digits, BarcodeSpare::zeros, BarcodeSpare::ones};
        spare = kTurns[number % 3];
    }
    switch (spare) {
    case BarcodeSpare::recordLength: appendLittleEndian(payload, static_cast<std::uint32_t>(record.size())); break;
    case BarcodeSpare::zeros: payload.append(4, '\0'); break;
    case BarcodeSpare::ones: payload.append(4, '\xFF'); break;
    case BarcodeSpare::digits:
    case BarcodeSpare::varied: {
        // The packet number mod 10000 as four decimal digits, so packet 12345 gives "2345".
        const std::uint32_t n = number % 10000;
        for (std::uint32_t unit : {1000U, 100U, 10U, 1U})
            payload.push_back(static_cast<char>('0' + n / unit % 10));
        break;
    }
    }
    return synPacket(payload + record);
}

std::vector<unsigned char> MenuEngine::image(const std::string& bytes, int format) const
{
    std::string payload = "IMGSHP";
    // A format outside 0 to 9 is written as 'x'.
    payload.push_back(static_cast<char>(format >= 0 && format <= 9 ? '0' + format : 'x'));
    payload.push_back('\0');
    payload.push_back(static_cast<char>(kGs));
    return synPacket(payload + bytes);
}

std::vector<std::vector<unsigned char>> MenuEngine::withFaults(std::vector<unsigned char> bytes, bool packet) const
{
    if (bytes.empty())
        return {};  // a label held back sends nothing, not even the garbage
    // When asked, the announced-length fault overwrites bytes 2 to 5 of a SYN packet. This happens
    // before the garbage is put in front, so the packet's own field is hit.
    if (packet && m_faults.announcedLength && bytes.size() >= 7 && bytes[0] == kSyn) {
        for (int i = 0; i < 4; ++i)
            bytes[2 + i] = static_cast<unsigned char>((*m_faults.announcedLength >> (8 * i)) & 0xFF);
    }
    bytes.insert(bytes.begin(), m_faults.garbage.begin(), m_faults.garbage.end());
    std::vector<std::vector<unsigned char>> pieces;
    // A split size of 0 sends everything as one piece. Ten bytes split every 4 give pieces of 4, 4
    // and 2.
    const std::size_t step = m_faults.splitEvery == 0 ? std::max<std::size_t>(bytes.size(), 1) : m_faults.splitEvery;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + step)));
    return pieces;
}

// Returns the longest delay among the commands that came after index `commandsBefore`, not their
// sum. Delays of 100 and 250 ms give 250 ms.
std::chrono::milliseconds MenuEngine::lateBy(std::size_t commandsBefore) const
{
    std::chrono::milliseconds late{0};
    for (std::size_t i = commandsBefore; i < m_commands.size(); ++i) {
        const auto found = m_faults.lateAnswers.find(m_commands[i]);
        if (found != m_faults.lateAnswers.end())
            late = std::max(late, found->second);
    }
    return late;
}

std::vector<std::vector<unsigned char>> MenuEngine::replyPieces(const std::vector<unsigned char>& reply) const
{
    std::vector<std::vector<unsigned char>> pieces;
    if (m_faults.silent || reply.empty())
        return pieces;
    // Replies are split like data but get no garbage, and nothing is returned while silent.
    const std::size_t step = m_faults.splitEvery == 0 ? reply.size() : m_faults.splitEvery;
    for (std::size_t at = 0; at < reply.size(); at += step)
        pieces.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(at),
                            reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), at + step)));
    return pieces;
}

}  // namespace vxsim
