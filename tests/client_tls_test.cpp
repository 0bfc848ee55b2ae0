// tls:// through the whole client against the OpenSSL peers of
// tests/tls/tls_peers.py: the frames reach a peer that proves itself and
// never cross the wire in clear; an opening to a peer that does not prove
// itself fails with the cause and sends nothing; verification turned off,
// a client certificate, and the bound of a handshake that gets no answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/client_fixture.h"
#include "support/tls_peers.h"

namespace {

class ClientTlsTest : public ClientTest {
protected:
    void SetUp() override {
        char why[256];
        if (!minisyslog_platform.tls_available(why, sizeof why))
            GTEST_SKIP() << why;
        std::string reason;
        if (!peers_.load(&reason))
            GTEST_SKIP() << reason;
        ASSERT_EQ(syslog_set_tls_ca(peers_.certificate("ca.pem").c_str()), 0);
    }

    // The TLS settings are the process's: each test leaves the defaults.
    ~ClientTlsTest() override {
        closelog();
        syslog_set_tls_ca(nullptr);
        syslog_set_tls_verify(1);
        syslog_set_tls_client(nullptr, nullptr);
    }

    // Opens the log to a peer under a host name; the result of the opening.
    int open_to(const std::string &peer, const char *host = "127.0.0.1") {
        const std::string loghost = std::string("tls://") + host + ":" + std::to_string(peers_.port(peer));
        EXPECT_NE(syslog_set_loghost(loghost.c_str()), nullptr) << syslog_last_error();
        return openlog("tls", LOG_NDELAY, LOG_USER);
    }

    TlsPeers peers_;
};

TEST_F(ClientTlsTest, FramesReachAVerifiedPeerAndNeverCrossInClear) {
    ASSERT_EQ(open_to("good", "localhost"), 0) << syslog_last_error();
    EXPECT_EQ(syslog(LOG_NOTICE, "the password is %s", "swordfish"), 0) << syslog_last_error();
    EXPECT_TRUE(peers_.await("good", "<13>tls: the password is swordfish"));
    const std::string received = peers_.received("good");
    EXPECT_NE(received.find(" <14>tls: syslog client at "), std::string::npos) << received;
    EXPECT_EQ(peers_.raw("good").find("swordfish"), std::string::npos);
    EXPECT_EQ(peers_.raw("good").find("syslog client at"), std::string::npos);
}

struct refusal_case {
    const char *peer;
    const char *host;
    const char *error;  // how syslog_last_error starts
};

const refusal_case refusals[] = {
    {"untrusted", "127.0.0.1", "TLS connect failed; certificate not trusted"},
    {"expired", "127.0.0.1", "TLS connect failed; certificate expired"},
    {"wrong_name", "127.0.0.1",
     "TLS connect failed; host name mismatch: wanted 127.0.0.1, certificate names DNS:other.example, "
     "IP:10.0.0.1"},
    {"client_auth", "127.0.0.1", "TLS connect failed; handshake failed: "},
    {"plain", "127.0.0.1", "TLS connect failed; handshake failed: "},
};

// The opening fails with the cause within the bound; nothing of the
// announcements reaches the peer, in clear or not; the file keeps the log.
TEST_F(ClientTlsTest, PeersThatDoNotProveThemselvesAreRefusedWithTheCause) {
    for (const refusal_case &c : refusals) {
        SCOPED_TRACE(c.peer);
        const std::int64_t before = minisyslog_platform_native.clock_ms();
        EXPECT_EQ(open_to(c.peer, c.host), -1);
        EXPECT_LT(minisyslog_platform_native.clock_ms() - before, 2500);
        const std::string error = syslog_last_error();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
        EXPECT_EQ(syslog(LOG_INFO, "kept in the file"), 0);
        EXPECT_EQ(peers_.received(c.peer).find("tls:"), std::string::npos);
        EXPECT_EQ(peers_.raw(c.peer).find("syslog client at"), std::string::npos);
        EXPECT_EQ(peers_.raw(c.peer).find("kept in the file"), std::string::npos);
        closelog();
    }
    EXPECT_NE(flushed_logfile_text().find("tls: kept in the file\n"), std::string::npos);
}

TEST_F(ClientTlsTest, VerificationOffTakesAnyCertificate) {
    EXPECT_EQ(syslog_set_tls_verify(0), 1);
    for (const char *peer : {"untrusted", "expired", "wrong_name"}) {
        SCOPED_TRACE(peer);
        ASSERT_EQ(open_to(peer), 0) << syslog_last_error();
        EXPECT_EQ(syslog(LOG_INFO, "unverified to %s", peer), 0);
        EXPECT_TRUE(peers_.await(peer, std::string("<14>tls: unverified to ") + peer));
        closelog();
    }
    // The first announcement says so, to the file as to the daemon.
    EXPECT_NE(flushed_logfile_text().find(" started; TLS verification is off: the server is not checked.\n"),
              std::string::npos);
    EXPECT_EQ(syslog_set_tls_verify(1), 0);
}

TEST_F(ClientTlsTest, ClientCertificateIsOfferedWhenSet) {
    ASSERT_EQ(syslog_set_tls_client(peers_.certificate("client.pem").c_str(),
                                    peers_.certificate("client.key").c_str()),
              0);
    for (const char *peer : {"client_auth", "client_auth_tls12"}) {
        SCOPED_TRACE(peer);
        ASSERT_EQ(open_to(peer), 0) << syslog_last_error();
        EXPECT_EQ(syslog(LOG_INFO, "with a certificate to %s", peer), 0);
        EXPECT_TRUE(peers_.await(peer, std::string("<14>tls: with a certificate to ") + peer));
        closelog();
    }
}

TEST_F(ClientTlsTest, OverlongPathsAreRefusedAndChangeNothing) {
    const std::string path(1024, 'p');
    EXPECT_EQ(syslog_set_tls_ca(path.c_str()), -1);
    EXPECT_STREQ(syslog_last_error(), "The TLS file's path is longer than 1023 bytes");
    EXPECT_EQ(syslog_set_tls_client(path.c_str(), nullptr), -1);
    EXPECT_EQ(syslog_set_tls_client("client.pem", path.c_str()), -1);
    // The CA set up before still counts.
    EXPECT_EQ(open_to("good"), 0) << syslog_last_error();
}

// The background sender connects, proves the peer and frames as a caller
// does; closelog delivers what is queued.
TEST_F(ClientTlsTest, AsynchronousDeliveryGoesThroughTheStreamToo) {
    ASSERT_EQ(syslog_set_delivery(SYSLOG_DELIVERY_ASYNC), SYSLOG_DELIVERY_SYNC);
    ASSERT_EQ(open_to("good"), 0) << syslog_last_error();
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(syslog(LOG_INFO, "queued %d of 200", i), 0);
    closelog();
    EXPECT_EQ(syslog_set_delivery(SYSLOG_DELIVERY_SYNC), SYSLOG_DELIVERY_ASYNC);
    EXPECT_TRUE(peers_.await("good", "<14>tls: queued 199 of 200"));
    const std::string received = peers_.received("good");
    for (int i = 0; i < 200; i += 37) {
        const std::string message = "<14>tls: queued " + std::to_string(i) + " of 200";
        EXPECT_NE(received.find(std::to_string(message.size()) + " " + message), std::string::npos) << i;
    }
    EXPECT_EQ(peers_.raw("good").find("queued"), std::string::npos);
}

// Whether another thread could take the process lock while a handshake
// ran: it is asked to, and waited for up to 2 s.
std::atomic<int> lock_was_free{-1};
std::atomic<bool> lock_taken{false};

platform_tls open_and_probe_the_lock(platform_socket sock, const platform_tls_settings *settings,
                                     int timeout_ms, char *error, int error_size) {
    lock_taken = false;
    std::thread other([] {
        minisyslog_platform.lock();
        minisyslog_platform.unlock();
        lock_taken = true;
    });
    for (int i = 0; i < 200 && !lock_taken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock_was_free = lock_taken ? 1 : 0;
    const platform_tls tls = minisyslog_platform_native.tls_open(sock, settings, timeout_ms, error, error_size);
    other.detach();  // it ends once the holder lets go
    return tls;
}

TEST_F(ClientTlsTest, HandshakeRunsWithoutTheProcessLock) {
    minisyslog_platform.tls_open = open_and_probe_the_lock;
    lock_was_free = -1;
    ASSERT_EQ(open_to("good"), 0) << syslog_last_error();
    EXPECT_EQ(lock_was_free.load(), 1);
}

}  // namespace
