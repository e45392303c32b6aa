// A small WebSocket client over TCP, enough to drive a browser's debugging endpoint from a
// benchmark: the HTTP upgrade handshake (with its accept check), masked text frames from
// the client, unmasked frames from the server (fragmented messages are joined, pings are
// answered), and the closing handshake. Every wait has a deadline, so a peer that stops
// answering makes a call fail instead of hanging the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The Sec-WebSocket-Accept value a server must answer to `key`: the base64 form of the
// SHA-1 digest of the key followed by the protocol's fixed GUID.
std::string webSocketAccept(const std::string& key);

class WebSocketClient {
  public:
    WebSocketClient() = default;
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects to `url` of the form ws://HOST:PORT/PATH (HOST a numeric IPv4 address or
    // "localhost") and completes the handshake. False, with error() telling why, on failure.
    bool connect(const std::string& url, int timeoutMs);

    // Sends `text` as one masked text frame.
    bool sendText(const std::string& text);

    // Receives the next text message into `text`. False on a close frame, an error, or
    // when nothing complete arrives within `timeoutMs`.
    bool receiveText(std::string& text, int timeoutMs);

    // Sends a close frame, waits briefly for the server's, and closes the socket.
    void close();

    const std::string& error() const { return error_; }

  private:
    bool sendFrame(int opcode, const char* data, size_t length);
    bool writeAll(const char* data, size_t length);
    // Reads exactly `length` bytes (from what is buffered first) before `deadline`.
    bool readExact(char* out, size_t length, int64_t deadline);
    bool fail(const std::string& why);

    int fd_ = -1;
    std::vector<char> in_;  // received bytes not consumed yet, from inAt_
    size_t inAt_ = 0;
    std::vector<char> frame_;
    uint64_t maskState_ = 0x9e3779b97f4a7c15ull;
    std::string error_;
};

}  // namespace bench
