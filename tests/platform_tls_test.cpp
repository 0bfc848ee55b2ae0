// The platform's TLS streams against real OpenSSL peers on 127.0.0.1
// (tests/tls/tls_peers.py): each case of trust, name, validity and client
// certificate with the text it fails with, the bound of a handshake with a
// peer that answers nothing, a peer's closing, and what crossed the wire:
// never a message's text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "support/tls_peers.h"

namespace {

// One limit for connecting, for the handshake and for a send, each counted separately.
constexpr int BOUND_MS = 1000;
constexpr int ERROR_SIZE = 256;

// Every test takes the same path: connect_to gives a plain TCP socket to a named peer, tls_open
// runs the handshake on it, and peers_ later tells what that peer decrypted and what raw bytes
// crossed. The TLS stream does not own the socket, so the tests end with tls_close and then
// close_socket.
class PlatformTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char why[ERROR_SIZE];
        // A machine without a usable TLS library or without the peers skips the tests, with the
        // reason as text. A failing socket_startup further down is a real failure.
        if (!minisyslog_platform.tls_available(why, ERROR_SIZE))
            GTEST_SKIP() << why;
        std::string reason;
        if (!peers_.load(&reason))
            GTEST_SKIP() << reason;
        ASSERT_EQ(minisyslog_platform.socket_startup(), 1);
    }

    // The caller owns the socket it gets and must close it. On failure the socket is closed here
    // and PLATFORM_INVALID_SOCKET returned, so a caller has nothing to clean up.
    platform_socket connect_to(const std::string &peer) const {
        platform_address to;
        to.ipv4 = platform_htonl(0x7F000001u);
        to.port = platform_htons(peers_.port(peer));
        const platform_socket sock = minisyslog_platform.open_socket(PLATFORM_IPV4, 1);
        if (sock != PLATFORM_INVALID_SOCKET && !minisyslog_platform.connect_socket(sock, &to, BOUND_MS)) {
            minisyslog_platform.close_socket(sock);
            return PLATFORM_INVALID_SOCKET;
        }
        return sock;
    }

    TlsPeers peers_;
};

struct tls_case {
    const char *peer;
    const char *server_name;
    const char *ca_file;  // in certs/; null: the system's trust store
    bool client_certificate;
    int verify;
    const char *error;  // null: the stream opens; else how its text starts
};

// Neighbouring rows differ in one setting, so a changed result points to its cause: the three bad
// certificates fail with verify 1 and open with verify 0. In TLS 1.3 a client finishes its side
// before the server has judged its certificate, in TLS 1.2 the server answers first; a missing
// client certificate must come out of tls_open as a failed handshake with both client_auth peers.
const tls_case cases[] = {
    {"good", "127.0.0.1", "ca.pem", false, 1, nullptr},
    {"good", "localhost", "ca.pem", false, 1, nullptr},
    {"good", "127.0.0.2", "ca.pem", false, 1,
     "host name mismatch: wanted 127.0.0.2, certificate names IP:127.0.0.1, IP:::1, DNS:localhost"},
    {"good", "elsewhere.test", "ca.pem", false, 1,
     "host name mismatch: wanted elsewhere.test, certificate names IP:127.0.0.1, IP:::1, DNS:localhost"},
    {"wrong_name", "127.0.0.1", "ca.pem", false, 1,
     "host name mismatch: wanted 127.0.0.1, certificate names DNS:other.example, IP:10.0.0.1"},
    {"expired", "127.0.0.1", "ca.pem", false, 1, "certificate expired"},
    {"untrusted", "127.0.0.1", "ca.pem", false, 1, "certificate not trusted"},
    {"good", "127.0.0.1", nullptr, false, 1, "certificate not trusted"},
    {"good", "127.0.0.1", "missing.pem", false, 1, "cannot read the CA file"},
    {"untrusted", "127.0.0.1", "ca.pem", false, 0, nullptr},
    {"wrong_name", "127.0.0.1", "ca.pem", false, 0, nullptr},
    {"expired", "127.0.0.1", "ca.pem", false, 0, nullptr},
    {"client_auth", "127.0.0.1", "ca.pem", false, 1, "handshake failed: "},
    {"client_auth", "127.0.0.1", "ca.pem", true, 1, nullptr},
    {"client_auth_tls12", "127.0.0.1", "ca.pem", false, 1, "handshake failed: "},
    {"client_auth_tls12", "127.0.0.1", "ca.pem", true, 1, nullptr},
    {"plain", "127.0.0.1", "ca.pem", false, 1, "handshake failed: "},
};

// Every case within the bound; an open stream carries a frame that its peer
// reads and that the wire never shows.
TEST_F(PlatformTlsTest, EachCaseOpensOrFailsWithItsCause) {
    int row = 0;
    for (const tls_case &c : cases) {
        ++row;
        SCOPED_TRACE(std::string("row ") + std::to_string(row) + ": " + c.peer + " as " + c.server_name);
        const platform_socket sock = connect_to(c.peer);
        ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
        // settings takes pointers into these strings, so they have to live until tls_open has
        // returned; naming them here instead of using temporaries ensures it.
        const std::string ca = c.ca_file ? peers_.certificate(c.ca_file) : "";
        const std::string cert = peers_.certificate("client.pem"), key = peers_.certificate("client.key");
        platform_tls_settings settings{c.server_name, c.ca_file ? ca.c_str() : nullptr,
                                       c.client_certificate ? cert.c_str() : nullptr,
                                       c.client_certificate ? key.c_str() : nullptr, c.verify};
        char error[ERROR_SIZE] = {};
        const std::int64_t start = minisyslog_platform.clock_ms();
        const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
        const std::int64_t took = minisyslog_platform.clock_ms() - start;
        // Holds for failing rows too: a silent peer may use up the whole bound but not hold the
        // caller longer. The 500 ms are slack for a busy machine.
        EXPECT_LE(took, BOUND_MS + 500) << error;
        if (c.error) {
            EXPECT_EQ(tls, PLATFORM_INVALID_TLS);
            // rfind from position 0 can match only at the very start, so this tests a prefix; what
            // follows "handshake failed: " is the library's own wording and stays open.
            EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << "text: " << error;
        } else if (tls == PLATFORM_INVALID_TLS) {
            ADD_FAILURE() << "failed: " << error;
        } else {
            // The row number makes the frame unique, since several rows share a peer. Row 1 gives
            // a message of 27 bytes and the frame "27 <14>row 1 crossed in secret".
            const std::string message = "<14>row " + std::to_string(row) + " crossed in secret";
            const std::string frame = std::to_string(message.size()) + " " + message;
            EXPECT_EQ(minisyslog_platform.tls_send(tls, frame.data(), static_cast<int>(frame.size()), BOUND_MS),
                      static_cast<int>(frame.size()));
            EXPECT_EQ(minisyslog_platform.tls_closed(tls), 0);
            // The order matters: once the peer has read the frame its bytes have surely crossed,
            // and only then does not finding the text in the raw bytes prove anything.
            EXPECT_TRUE(peers_.await(c.peer, frame));
            EXPECT_EQ(peers_.raw(c.peer).find("crossed in secret"), std::string::npos);
            minisyslog_platform.tls_close(tls);
        }
        // Reached by failed rows as well: a tls_open that fails leaves the socket with the caller.
        minisyslog_platform.close_socket(sock);
    }
}

// Many frames, one after the other, arrive whole and in order.
TEST_F(PlatformTlsTest, FramesArriveWholeAndInOrder) {
    const platform_socket sock = connect_to("good");
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    const std::string ca = peers_.certificate("ca.pem");
    platform_tls_settings settings{"127.0.0.1", ca.c_str(), nullptr, nullptr, 1};
    char error[ERROR_SIZE] = {};
    const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
    ASSERT_NE(tls, PLATFORM_INVALID_TLS) << error;
    std::string all;
    for (int i = 0; i < 2000; ++i) {
        // The padding runs from 0 to 299 bytes and starts again, so the frames differ in size and
        // one cut short or merged with the next would show.
        const std::string message = "<13>frame " + std::to_string(i) + " " + std::string(i % 300, 'x');
        const std::string frame = std::to_string(message.size()) + " " + message;
        ASSERT_EQ(minisyslog_platform.tls_send(tls, frame.data(), static_cast<int>(frame.size()), BOUND_MS),
                  static_cast<int>(frame.size()));
        all += frame;
    }
    // Waits for all frames as one unbroken text, so a lost, doubled or swapped frame fails the
    // test even if the others arrived.
    EXPECT_TRUE(peers_.await("good", all));
    EXPECT_EQ(peers_.raw("good").find("<13>frame 1999"), std::string::npos);
    minisyslog_platform.tls_close(tls);
    minisyslog_platform.close_socket(sock);
}

// A long-lived process connects again and again: the two hundredth stream
// works as the first did (OpenSSL hands out only so many BIO types).
TEST_F(PlatformTlsTest, StreamAfterStreamKeepsWorking) {
    const std::string ca = peers_.certificate("ca.pem");
    platform_tls_settings settings{"127.0.0.1", ca.c_str(), nullptr, nullptr, 1};
    // Both the stream and its socket are closed in each round, so what could run out is something
    // the platform sets up anew per stream and does not give back.
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const platform_socket sock = connect_to("good");
        ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
        char error[ERROR_SIZE] = {};
        const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
        ASSERT_NE(tls, PLATFORM_INVALID_TLS) << error;
        // The words after the number keep the search below exact: "stream 1 of" is not found
        // inside "stream 19 of".
        const std::string message = "<14>stream " + std::to_string(i) + " of 200;";
        const std::string frame = std::to_string(message.size()) + " " + message;
        ASSERT_EQ(minisyslog_platform.tls_send(tls, frame.data(), static_cast<int>(frame.size()), BOUND_MS),
                  static_cast<int>(frame.size()));
        minisyslog_platform.tls_close(tls);
        minisyslog_platform.close_socket(sock);
    }
    // Waits for the last message before taking the received text, in which the messages of all 200
    // streams are then looked for.
    EXPECT_TRUE(peers_.await("good", "<14>stream 199 of 200;"));
    const std::string received = peers_.received("good");
    for (int i = 0; i < 200; ++i)
        EXPECT_NE(received.find("<14>stream " + std::to_string(i) + " of 200;"), std::string::npos) << i;
}

// A peer's close_notify is seen as a closing.
TEST_F(PlatformTlsTest, PeerClosingIsSeen) {
    const platform_socket sock = connect_to("closing");
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    const std::string ca = peers_.certificate("ca.pem");
    platform_tls_settings settings{"localhost", ca.c_str(), nullptr, nullptr, 1};
    char error[ERROR_SIZE] = {};
    const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
    ASSERT_NE(tls, PLATFORM_INVALID_TLS) << error;
    int closed = 0;
    // The close_notify arrives some time after the handshake, so this asks up to 500 times, 10 ms
    // apart, about 5 s. Any nonzero answer ends the loop, and the check below accepts only 1.
    for (int i = 0; i < 500 && !closed; ++i) {
        closed = minisyslog_platform.tls_closed(tls);
        if (!closed)
            minisyslog_platform.sleep_ms(10);
    }
    EXPECT_EQ(closed, 1);
    minisyslog_platform.tls_close(tls);
    minisyslog_platform.close_socket(sock);
}

}  // namespace
