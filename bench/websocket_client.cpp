#include "websocket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// The monotonic clock is used because deadlines must not move when the system time is changed.
int64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The count must lie between 1 and 31, as a shift by 32 would be undefined; the callers use 1, 5
// and 30.
uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// SHA-1 of `data`: only the handshake check needs it.
std::string sha1(const std::string& data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = data;
    // The bit length is taken from the original data, because the padding below must not count.
    uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    m += static_cast<char>(0x80);
    // Pads to 56 modulo 64, leaving 8 bytes for the length. The handshake hashes a 24-character
    // key plus the 36-character GUID: 60 bytes become 61 with the marker, then 120, then 128,
    // which makes two blocks.
    while (m.size() % 64 != 56) {
        m += '\0';
    }
    for (int i = 7; i >= 0; --i) {
        m += static_cast<char>((bits >> (i * 8)) & 0xff);
    }
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // Reading through unsigned char avoids sign extension, which would smear ones over the
            // other bytes of the word for values of 0x80 and above.
            const unsigned char* p =
                reinterpret_cast<const unsigned char*>(m.data()) + block + i * 4;
            w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 80; ++i) {
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::string digest;
    for (uint32_t v : h) {
        for (int i = 3; i >= 0; --i) {
            digest += static_cast<char>((v >> (i * 8)) & 0xff);
        }
    }
    return digest;
}

std::string base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Takes whole groups of three bytes and leaves i at the first byte of the remainder, which the
    // branches below pad to four characters. A 16-byte nonce gives five groups and one spare byte,
    // so 20 characters plus 4 ending in "==".
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

constexpr int kText = 0x1, kContinuation = 0x0, kClose = 0x8, kPing = 0x9, kPong = 0xA;
// Messages above this size are refused rather than buffered.
constexpr uint64_t kMaxMessage = 256ull << 20;

}  // namespace

// The digest has 20 bytes, so the result is 28 characters long and ends in a single "=".
std::string webSocketAccept(const std::string& key) {
    return base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

// Releases the descriptor without sending a close frame; close() does the orderly ending.
WebSocketClient::~WebSocketClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Returns false so that callers can report and leave in one statement. A later failure replaces
// the stored text, so the outermost message is the one that remains.
bool WebSocketClient::fail(const std::string& why) {
    error_ = why;
    return false;
}

bool WebSocketClient::connect(const std::string& url, int timeoutMs) {
    const std::string scheme = "ws://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        return fail("not a ws:// URL: " + url);
    }
    size_t hostEnd = url.find(':', scheme.size());
    size_t pathAt = url.find('/', scheme.size());
    if (hostEnd == std::string::npos || pathAt == std::string::npos || hostEnd > pathAt) {
        return fail("no host:port in " + url);
    }
    std::string host = url.substr(scheme.size(), hostEnd - scheme.size());
    int port = std::atoi(url.substr(hostEnd + 1, pathAt - hostEnd - 1).c_str());
    std::string path = url.substr(pathAt);
    // inet_pton accepts numeric addresses only and no name lookup is done, so this one name is
    // translated by hand.
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Tests the port as an int, since the 16-bit cast above would have turned 70000 into 4464.
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return fail("bad address in " + url);
    }
    // From here on a failure leaves the descriptor in fd_, to be released by close() or the
    // destructor.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail(std::string("connect: ") + std::strerror(errno));
    }
    // Small command frames go out at once instead of waiting for more data.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds a blocked send, which writeAll then reports as a failure. A timeout of 1500 ms
    // becomes 1 s and 500000 µs.
    timeval sendTimeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    std::string nonce;
    for (int i = 0; i < 16; ++i) {
        // One xorshift step per nonce byte. The state starts non-zero and these steps never bring
        // it to zero, where it would get stuck; sendFrame carries on from the same state.
        maskState_ ^= maskState_ << 13;
        maskState_ ^= maskState_ >> 7;
        maskState_ ^= maskState_ << 17;
        nonce += static_cast<char>(maskState_ & 0xff);
    }
    const std::string key = base64(nonce);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" +
                          std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " +
                          key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!writeAll(request.data(), request.size())) {
        return fail("sending the handshake failed");
    }
    // The answer's head, up to the empty line; bytes after it are the first frames.
    int64_t deadline = nowMs() + timeoutMs;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        char c;
        // Reading single bytes stops exactly behind the empty line, and readExact's buffer spares
        // a system call for each. The size limit ends the wait for a peer that never sends the
        // empty line.
        if (!readExact(&c, 1, deadline) || head.size() > 16384) {
            return fail("no handshake answer: " + head);
        }
        head += c;
    }
    if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
        return fail("handshake refused: " + head.substr(0, head.find("\r\n")));
    }
    // Header names ignore case but the accept value does not, so the lowered copy is used just to
    // find the position. Both strings have the same length, so that position holds in the
    // original.
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The leading line break ties the match to the start of a header line.
    size_t at = lower.find("\r\nsec-websocket-accept:");
    if (at == std::string::npos) {
        return fail("handshake answer without Sec-WebSocket-Accept");
    }
    at = head.find(':', at) + 1;
    size_t end = head.find("\r\n", at);
    std::string accept = head.substr(at, end - at);
    // For a blank value the search returns npos and everything is erased; the next line then gets
    // npos + 1, which is 0, and the comparison below fails as intended.
    accept.erase(0, accept.find_first_not_of(" \t"));
    accept.erase(accept.find_last_not_of(" \t") + 1);
    if (accept != webSocketAccept(key)) {
        return fail("wrong Sec-WebSocket-Accept: " + accept);
    }
    return true;
}

bool WebSocketClient::writeAll(const char* data, size_t length) {
    while (length > 0) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a broken connection
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WebSocketClient::readExact(char* out, size_t length, int64_t deadline) {
    while (length > 0) {
        // Buffered bytes are handed out without looking at the clock, so the deadline matters only
        // when more must come from the socket.
        if (inAt_ < in_.size()) {
            size_t n = std::min(length, in_.size() - inAt_);
            std::memcpy(out, in_.data() + inAt_, n);
            inAt_ += n;
            out += n;
            length -= n;
            continue;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            return fail("timed out waiting for the server");
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;  // the deadline check above ends the wait
        }
        // Large messages arrive in one read where possible.
        in_.resize(std::max<size_t>(length, 1 << 16));
        inAt_ = 0;
        ssize_t n = ::recv(fd_, in_.data(), in_.size(), 0);
        if (n <= 0) {
            // Emptied because resize filled it with bytes that were never received and would
            // otherwise be handed out as data.
            in_.clear();
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return fail("the server closed the connection");
        }
        in_.resize(static_cast<size_t>(n));
    }
    return true;
}

bool WebSocketClient::sendFrame(int opcode, const char* data, size_t length) {
    frame_.clear();
    // The top bit marks the final frame, so a message always goes out unfragmented.
    frame_.push_back(static_cast<char>(0x80 | opcode));
    // The length takes the shortest of three forms, and the 0x80 bit beside it announces the mask.
    // A length of 300 is sent as 126, 0x01, 0x2c; 70000 as 127 followed by eight bytes ending in
    // 01 11 70.
    if (length < 126) {
        frame_.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xffff) {
        frame_.push_back(static_cast<char>(0x80 | 126));
        frame_.push_back(static_cast<char>(length >> 8));
        frame_.push_back(static_cast<char>(length & 0xff));
    } else {
        frame_.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) {
            frame_.push_back(static_cast<char>((static_cast<uint64_t>(length) >> (i * 8)) & 0xff));
        }
    }
    // One generator step gives each frame a new key, taken from the low 32 bits.
    maskState_ ^= maskState_ << 13;
    maskState_ ^= maskState_ >> 7;
    maskState_ ^= maskState_ << 17;
    unsigned char mask[8];
    for (int i = 0; i < 4; ++i) {
        mask[i] = mask[i + 4] = static_cast<unsigned char>((maskState_ >> (i * 8)) & 0xff);
        frame_.push_back(static_cast<char>(mask[i]));
    }
    // The buffer is resized before the pointer is taken, since growing it may move its storage.
    size_t at = frame_.size();
    frame_.resize(at + length);
    char* out = frame_.data() + at;
    // Eight bytes at a time: the 4-byte key repeated covers two key periods.
    uint64_t wide;
    // Copying with memcpy avoids alignment trouble and keeps the key bytes in memory order, so the
    // result doesn't depend on the machine's byte order.
    std::memcpy(&wide, mask, 8);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t v;
        std::memcpy(&v, data + i, 8);
        v ^= wide;
        std::memcpy(out + i, &v, 8);
    }
    // The wide loop stops at a multiple of 8, so i % 4 continues the key in step. With 13 bytes, 0
    // to 7 are done at once and 8 to 12 use mask bytes 0, 1, 2, 3, 0.
    for (; i < length; ++i) {
        out[i] = static_cast<char>(data[i] ^ mask[i % 4]);
    }
    return writeAll(frame_.data(), frame_.size()) || fail("sending a frame failed");
}

bool WebSocketClient::sendText(const std::string& text) {
    return sendFrame(kText, text.data(), text.size());
}

bool WebSocketClient::receiveText(std::string& text, int timeoutMs) {
    // One deadline covers the whole message, so pings and fragments don't extend the wait. After a
    // failure the text may hold the fragments joined so far.
    int64_t deadline = nowMs() + timeoutMs;
    text.clear();
    bool inMessage = false;
    for (;;) {
        unsigned char head[2];
        if (!readExact(reinterpret_cast<char*>(head), 2, deadline)) {
            return false;
        }
        bool fin = (head[0] & 0x80) != 0;
        int opcode = head[0] & 0x0f;
        if ((head[1] & 0x80) != 0) {
            return fail("the server sent a masked frame");
        }
        uint64_t length = head[1] & 0x7f;
        // 126 announces a 2-byte length and 127 an 8-byte one, both with the high byte first.
        if (length >= 126) {
            unsigned char ext[8];
            int n = length == 126 ? 2 : 8;
            if (!readExact(reinterpret_cast<char*>(ext), static_cast<size_t>(n), deadline)) {
                return false;
            }
            length = 0;
            for (int i = 0; i < n; ++i) {
                length = (length << 8) | ext[i];
            }
        }
        // Testing the length alone first keeps the sum from wrapping round when a frame announces
        // a huge 64-bit length. The sum limits a message made of many fragments.
        if (length > kMaxMessage || text.size() + length > kMaxMessage) {
            return fail("message too large");
        }
        std::string payload(static_cast<size_t>(length), '\0');
        if (!readExact(payload.data(), payload.size(), deadline)) {
            return false;
        }
        switch (opcode) {
            case kPing:
                if (!sendFrame(kPong, payload.data(), payload.size())) {
                    return false;
                }
                // Goes on with the outer loop, past the append and the final-frame test below. A
                // control frame may arrive between two fragments and must neither add to the
                // message nor end it.
                continue;
            case kPong:
                continue;
            case kClose:
                // Echoes at most the 2-byte status code. The result is ignored because the call
                // fails either way.
                sendFrame(kClose, payload.data(), std::min<size_t>(payload.size(), 2));
                return fail("the server closed the WebSocket");
            case kText:
                if (inMessage) {
                    return fail("a new message inside a fragmented one");
                }
                inMessage = true;
                break;
            case kContinuation:
                if (!inMessage) {
                    return fail("a continuation frame outside a message");
                }
                break;
            // Binary frames end up here too, as only text is supported.
            default:
                return fail("unexpected frame opcode " + std::to_string(opcode));
        }
        text += payload;
        if (fin) {
            return true;
        }
    }
}

void WebSocketClient::close() {
    if (fd_ < 0) {
        return;
    }
    const char code[2] = {0x03, static_cast<char>(0xe8)};  // 1000: normal closure
    if (sendFrame(kClose, code, 2)) {
        // Wait briefly for the server's close frame; anything else is dropped.
        std::string ignored;
        int64_t deadline = nowMs() + 1000;
        // Ends when the server's close frame arrives, on an error or after 200 ms without a
        // complete message. A server that keeps sending text is cut off after about a second.
        while (nowMs() < deadline && receiveText(ignored, 200)) {
        }
    }
    ::close(fd_);
    // Keeps the destructor, or a second call, from closing a descriptor number that may by then
    // belong to something else.
    fd_ = -1;
}

}  // namespace bench
