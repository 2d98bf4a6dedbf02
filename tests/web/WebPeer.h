/*
 * Plays the browser's end of a WebSocket over a loopback connection. The constructor sends the
 * upgrade request; after that, progress depends on the test calling Poll(), which reads what came,
 * splits off the HTTP head once and then takes frames in order. Data messages pile up for the test
 * to inspect, while pings and the close code are recorded separately. Outgoing messages are masked
 * by Frame() and queued on the same client.
 */
#pragma once

#include "tests/support/LoopbackClient.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A browser stand-in on 127.0.0.1: asks for the WebSocket upgrade, sends
// masked frames and takes the server's frames apart. Never blocks in Poll().
class WebPeer {
  public:
    // The low four bits of a frame's first byte. Continuation, 0, has no name here and is treated
    // as data when received.
    enum Opcode : uint8_t { kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

    struct Options {
        std::string path = "/chat";
        // Empty: the page's own origin. "-": no Origin header at all.
        std::string origin;
        // When false, pings are still counted but get no pong.
        bool answerPings = true;
        int receiveBuffer = 0;
    };

    WebPeer(uint16_t port, Options options) : client_(port, options.receiveBuffer) {
        answerPings_ = options.answerPings;
        std::string host = "127.0.0.1:" + std::to_string(port);
        std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n";
        // The default origin repeats the Host value, port included, so the request counts as
        // coming from the page itself.
        if (options.origin.empty())
            request += "Origin: http://" + host + "\r\n";
        else if (options.origin != "-")
            request += "Origin: " + options.origin + "\r\n";
        client_.Send(request + "\r\n");
    }
    explicit WebPeer(uint16_t port) : WebPeer(port, Options{}) {}

    int Handle() const { return client_.Handle(); }

    void Poll() {
        // Pausing also holds back output still queued, since that leaves from the same Poll().
        if (paused_)
            return;
        client_.Poll();
        std::string_view bytes = client_.Received();
        if (!headDone_) {
            std::size_t end = bytes.find("\r\n\r\n");
            if (end == std::string_view::npos)
                return;
            status_ = std::string(bytes.substr(0, bytes.find("\r\n")));
            headDone_ = true;
            // Frames may arrive in the same read as the head, so parsing starts right behind the
            // blank line. The offset counts from the first byte ever received, so the client's
            // buffer must not be emptied in between.
            parsed_ = end + 4;
        }
        while (ParseFrame(bytes)) {
        }
    }

    // The status line of the server's answer; empty until it came.
    const std::string& Status() const { return status_; }
    bool Upgraded() const { return status_.find(" 101 ") != std::string::npos; }
    bool Ended() const { return client_.Ended(); }
    // Empty until a close frame came; 0 if that frame carried no code.
    std::optional<int> CloseCode() const { return closeCode_; }
    int Pings() const { return pings_; }

    // Whole data messages received so far, oldest first.
    std::vector<std::string>& Messages() { return messages_; }
    bool Has(std::string_view message) const {
        for (const std::string& m : messages_) {
            if (m == message)
                return true;
        }
        return false;
    }

    // What the socket does not take at once goes out from Poll(), so a large
    // message never waits on a server that runs on the test's thread.
    void Send(std::string_view payload, uint8_t opcode = kBinary, bool final = true) {
        client_.SendLater(Frame(payload, opcode, final));
    }
    void SendRaw(std::string_view bytes) { client_.SendLater(bytes); }
    void Close() { client_.Close(); }
    // Stops reading, like a browser tab that hangs; the socket stays open.
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }
    void Reset() { client_.Reset(); }

    static std::string Frame(std::string_view payload, uint8_t opcode, bool final = true) {
        std::string frame;
        frame += static_cast<char>((final ? 0x80 : 0) | opcode);
        std::size_t size = payload.size();
        // Three length forms, high byte first: 5 bytes give 0x85, 300 give 0xFE 0x01 0x2C, and
        // 65536 or more give 0xFF and eight bytes. The 0x80 marks the frame as masked, which the
        // protocol demands of clients.
        if (size < 126) {
            frame += static_cast<char>(0x80 | size);
        } else if (size < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(size >> 8);
            frame += static_cast<char>(size & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>((size >> shift) & 0xFF);
        }
        // The fixed seed makes the keys repeatable from run to run; being static, the generator
        // moves on with each frame of any peer.
        static std::mt19937 random(7);
        char key[4];
        for (char& k : key)
            k = static_cast<char>(random());
        frame.append(key, 4);
        for (std::size_t i = 0; i < size; ++i)
            frame += static_cast<char>(payload[i] ^ key[i % 4]);
        return frame;
    }

  private:
    // Returns false, changing nothing, while the frame is incomplete, so the next Poll() starts
    // again at its first byte.
    bool ParseFrame(std::string_view bytes) {
        std::string_view rest = bytes.substr(parsed_);
        if (rest.size() < 2)
            return false;
        auto byte = [&](std::size_t i) { return static_cast<uint8_t>(rest[i]); };
        uint8_t opcode = byte(0) & 0x0F;
        bool final = byte(0) & 0x80;
        // Drops the mask bit and looks for no key, as servers send unmasked frames.
        uint64_t size = byte(1) & 0x7F;
        std::size_t head = 2;
        if (size == 126) {
            if (rest.size() < 4)
                return false;
            size = (uint64_t{byte(2)} << 8) | byte(3);
            head = 4;
        } else if (size == 127) {
            if (rest.size() < 10)
                return false;
            // Clears the marker 127, which would otherwise be shifted into the length.
            size = 0;
            for (std::size_t i = 2; i < 10; ++i)
                size = (size << 8) | byte(i);
            head = 10;
        }
        if (rest.size() < head + size)
            return false;
        std::string_view payload = rest.substr(head, size);
        parsed_ += head + size;
        switch (opcode) {
        case kPing:
            ++pings_;
            if (answerPings_ && !client_.Ended())
                Send(payload, kPong);
            break;
        case kPong:
            break;
        case kClose:
            // The code is the first two payload bytes, high byte first: 0x03 0xE8 gives 1000.
            closeCode_ = size >= 2 ? (byte(head) << 8) | byte(head + 1) : 0;
            break;
        default:
            // Text, binary and continuation frames all collect here until a final one. A ping
            // between two fragments leaves the collected part alone.
            partial_ += payload;
            if (final)
                messages_.push_back(std::exchange(partial_, {}));
        }
        return true;
    }

    LoopbackClient client_;
    bool answerPings_ = true;
    bool paused_ = false;
    bool headDone_ = false;
    std::size_t parsed_ = 0;
    std::string status_;
    std::string partial_;
    std::vector<std::string> messages_;
    std::optional<int> closeCode_;
    int pings_ = 0;
};

} // namespace test
