// The platform's TLS streams against real OpenSSL peers on 127.0.0.1
// (tests/tls/tls_peers.py): each case of trust, name, validity and client
// certificate with the text it fails with, the bound of a handshake with a
// peer that answers nothing, a peer's closing, and what crossed the wire:
// never a message's text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

constexpr int BOUND_MS = 1000;
constexpr int ERROR_SIZE = 256;

// A TLS file's path as this system names it: under Wine the peers' Unix
// folder is reached through the drive that MINISYSLOG_TLS_PATH_PREFIX names.
std::string system_path(const std::string &unix_path) {
    const char *prefix = std::getenv("MINISYSLOG_TLS_PATH_PREFIX");
    return (prefix ? prefix : "") + unix_path;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PlatformTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char why[ERROR_SIZE];
        if (!minisyslog_platform.tls_available(why, ERROR_SIZE))
            GTEST_SKIP() << why;
        const char *folder = std::getenv("MINISYSLOG_TLS_PEERS");
        if (!folder)
            GTEST_SKIP() << "no TLS peers: the suite runs through tests/tls/tls_peers.py";
        folder_ = system_path(folder);
        std::ifstream list(folder_ + "/peers.txt");
        std::string name;
        unsigned port = 0;
        while (list >> name >> port)
            ports_[name] = static_cast<std::uint16_t>(port);
        ASSERT_FALSE(ports_.empty()) << "no peers listed in " << folder_;
        ASSERT_EQ(minisyslog_platform.socket_startup(), 1);
    }

    std::string certificate(const char *file) const { return folder_ + "/certs/" + file; }

    // What a peer has read once decrypted ("received") or what crossed the
    // wire to it ("raw").
    std::string peer_file(const std::string &peer, const char *kind) const {
        return file_text(folder_ + "/" + peer + "." + kind);
    }

    // Waits up to 5 s for a peer to have read text.
    bool peer_read(const std::string &peer, const std::string &text) const {
        for (int i = 0; i < 500; ++i) {
            if (peer_file(peer, "received").find(text) != std::string::npos)
                return true;
            minisyslog_platform.sleep_ms(10);
        }
        return false;
    }

    platform_socket connect_to(const std::string &peer) const {
        const auto found = ports_.find(peer);
        if (found == ports_.end())
            return PLATFORM_INVALID_SOCKET;
        platform_address to;
        to.ipv4 = platform_htonl(0x7F000001u);
        to.port = platform_htons(found->second);
        const platform_socket sock = minisyslog_platform.open_socket(PLATFORM_IPV4, 1);
        if (sock != PLATFORM_INVALID_SOCKET && !minisyslog_platform.connect_socket(sock, &to, BOUND_MS)) {
            minisyslog_platform.close_socket(sock);
            return PLATFORM_INVALID_SOCKET;
        }
        return sock;
    }

    std::string folder_;
    std::map<std::string, std::uint16_t> ports_;
};

struct tls_case {
    const char *peer;
    const char *server_name;
    const char *ca_file;  // in certs/; null: the system's trust store
    bool client_certificate;
    int verify;
    const char *error;  // null: the stream opens; else how its text starts
};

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
        const std::string ca = c.ca_file ? certificate(c.ca_file) : "";
        const std::string cert = certificate("client.pem"), key = certificate("client.key");
        platform_tls_settings settings{c.server_name, c.ca_file ? ca.c_str() : nullptr,
                                       c.client_certificate ? cert.c_str() : nullptr,
                                       c.client_certificate ? key.c_str() : nullptr, c.verify};
        char error[ERROR_SIZE] = {};
        const std::int64_t start = minisyslog_platform.clock_ms();
        const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
        const std::int64_t took = minisyslog_platform.clock_ms() - start;
        EXPECT_LE(took, BOUND_MS + 500) << error;
        if (c.error) {
            EXPECT_EQ(tls, PLATFORM_INVALID_TLS);
            EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << "text: " << error;
        } else if (tls == PLATFORM_INVALID_TLS) {
            ADD_FAILURE() << "failed: " << error;
        } else {
            const std::string message = "<14>row " + std::to_string(row) + " crossed in secret";
            const std::string frame = std::to_string(message.size()) + " " + message;
            EXPECT_EQ(minisyslog_platform.tls_send(tls, frame.data(), static_cast<int>(frame.size()), BOUND_MS),
                      static_cast<int>(frame.size()));
            EXPECT_EQ(minisyslog_platform.tls_closed(tls), 0);
            EXPECT_TRUE(peer_read(c.peer, frame));
            EXPECT_EQ(peer_file(c.peer, "raw").find("crossed in secret"), std::string::npos);
            minisyslog_platform.tls_close(tls);
        }
        minisyslog_platform.close_socket(sock);
    }
}

// Many frames, one after the other, arrive whole and in order.
TEST_F(PlatformTlsTest, FramesArriveWholeAndInOrder) {
    const platform_socket sock = connect_to("good");
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    const std::string ca = certificate("ca.pem");
    platform_tls_settings settings{"127.0.0.1", ca.c_str(), nullptr, nullptr, 1};
    char error[ERROR_SIZE] = {};
    const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
    ASSERT_NE(tls, PLATFORM_INVALID_TLS) << error;
    std::string all;
    for (int i = 0; i < 2000; ++i) {
        const std::string message = "<13>frame " + std::to_string(i) + " " + std::string(i % 300, 'x');
        const std::string frame = std::to_string(message.size()) + " " + message;
        ASSERT_EQ(minisyslog_platform.tls_send(tls, frame.data(), static_cast<int>(frame.size()), BOUND_MS),
                  static_cast<int>(frame.size()));
        all += frame;
    }
    EXPECT_TRUE(peer_read("good", all));
    EXPECT_EQ(peer_file("good", "raw").find("<13>frame 1999"), std::string::npos);
    minisyslog_platform.tls_close(tls);
    minisyslog_platform.close_socket(sock);
}

// A peer's close_notify is seen as a closing.
TEST_F(PlatformTlsTest, PeerClosingIsSeen) {
    const platform_socket sock = connect_to("closing");
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    const std::string ca = certificate("ca.pem");
    platform_tls_settings settings{"localhost", ca.c_str(), nullptr, nullptr, 1};
    char error[ERROR_SIZE] = {};
    const platform_tls tls = minisyslog_platform.tls_open(sock, &settings, BOUND_MS, error, ERROR_SIZE);
    ASSERT_NE(tls, PLATFORM_INVALID_TLS) << error;
    int closed = 0;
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
