// The largest message of each transport: a body twice too long arrives cut
// at the size set, never inside a UTF-8 character and never inside the
// header or the structured data; 64 KiB over TCP arrive whole; a header and
// structured data that do not fit are refused; the log line keeps its own
// bound. Real sockets on loopback and a real local socket.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

// Sends real messages to three receivers and checks where an oversized one is cut. The fixture
// describes each transport as a far_end; open_to points the log at one and reads away the
// announcements, so that the next receive yields the test's own message. Size, format and delivery
// are set through free functions and outlast a test, so the fixture's destructor puts them back.
// This three-byte character makes a cut inside a character show up as a wrong remainder.
const std::string euro = "\xe2\x82\xac";  // three bytes in UTF-8

// The far end of one transport, with the log host that reaches it.
struct far_end {
    const char *name;
    int transport;
    // The size in force when none was set, and the largest that syslog_set_max_message accepts.
    // UDP's 65507 is what IPv4 can carry: 65535 less 20 bytes of IP header and 8 of UDP header.
    int default_size, most;
    std::string loghost;
    // The next message, without a stream's framing.
    std::function<bool(std::string *)> receive;
};

// The tests pick transports by position in ends_: 0 is UDP, 1 is TCP, so the order of the
// push_back calls matters. The receive functions capture this and use the receivers held here.
class MessageSize : public ClientTest {
protected:
    // socket_path() can be called in the initializer list because it needs only temp_, which is
    // not among the members declared below and so must already exist as part of the base.
    MessageSize() : local_(socket_path()) {
        udp_.reset(new UdpReceiver(platform_htonl(0x7F000001u)));
        ends_.push_back({"UDP", SYSLOG_TRANSPORT_UDP, 2048, 65507,
                         "127.0.0.1:" + std::to_string(platform_ntohs(udp_->port())),
                         [this](std::string *m) { return udp_->receive(m, 2000); }});
        ends_.push_back({"TCP", SYSLOG_TRANSPORT_TCP, 8192, 65536,
                         "tcp://127.0.0.1:" + std::to_string(platform_ntohs(tcp_.port())),
                         [this](std::string *m) {
                             // Asks for one frame within two seconds; any other count, such as
                             // none after a timeout, is reported as no message.
                             const std::vector<std::string> got = tcp_.frames(1, 2000);
                             if (got.size() != 1)
                                 return false;
                             *m = got[0];
                             return true;
                         }});
        ends_.push_back({"local datagram socket", SYSLOG_TRANSPORT_LOCAL, 2048, 65536, socket_path(),
                         [this](std::string *m) { return local_.receive(m, 2000); }});
    }
    // A size of -1 restores the transport's default. Without this, a later test that expects 2048
    // or 8192 as the previous size would see what the last test left.
    ~MessageSize() override {
        for (int transport : {SYSLOG_TRANSPORT_UDP, SYSLOG_TRANSPORT_TCP, SYSLOG_TRANSPORT_LOCAL})
            syslog_set_max_message(transport, -1);
        syslog_set_format(SYSLOG_FORMAT_BSD);
        closelog();
        syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
    }

    std::string socket_path() const { return (temp_.path() / "log").string(); }

    // Opens the log to the far end and takes its two announcements.
    void open_to(const far_end &end) {
        closelog();
        ASSERT_NE(syslog_set_loghost(end.loghost.c_str()), nullptr) << syslog_last_error();
        ASSERT_EQ(openlog("size", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
        std::string announcement;
        // LOG_NDELAY makes openlog connect at once and send its two opening messages. Left unread,
        // they would be taken for the message under test.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(end.receive(&announcement)) << "announcement " << i;
    }

    std::unique_ptr<UdpReceiver> udp_;
    StreamReceiver tcp_;
    LocalDatagramReceiver local_;
    std::vector<far_end> ends_;
};

TEST_F(MessageSize, SetMaxMessageKeepsEachTransportsBounds) {
    // The rows run in order and depend on one another: a result is the size before the call, or -1
    // for a refusal. Zero only asks and -1 restores the default. For UDP, 65507 returns 2048,
    // 65508 is refused, and 0 then returns 65507, so a refusal changes nothing.
    const struct {
        int transport, bytes, result;  // result -2: the size before
    } rows[] = {
        {SYSLOG_TRANSPORT_UDP, 0, 2048},         {SYSLOG_TRANSPORT_TCP, 0, 8192},
        {SYSLOG_TRANSPORT_LOCAL, 0, 2048},       {SYSLOG_TRANSPORT_UDP, 65507, 2048},
        {SYSLOG_TRANSPORT_UDP, 65508, -1},       {SYSLOG_TRANSPORT_UDP, 0, 65507},
        {SYSLOG_TRANSPORT_TCP, 65536, 8192},     {SYSLOG_TRANSPORT_TCP, 65537, -1},
        {SYSLOG_TRANSPORT_LOCAL, 63, -1},        {SYSLOG_TRANSPORT_LOCAL, 64, 2048},
        {SYSLOG_TRANSPORT_LOCAL, -1, 64},        {SYSLOG_TRANSPORT_LOCAL, 0, 2048},
        {SYSLOG_TRANSPORT_TLS, 0, 8192},         {SYSLOG_TRANSPORT_TLS, 65537, -1},
        {SYSLOG_TRANSPORT_UDP, -5, -1},          {4, 2048, -1},
        {-1, 2048, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.transport) + ", " + std::to_string(row.bytes));
        EXPECT_EQ(syslog_set_max_message(row.transport, row.bytes), row.result);
        if (row.result == -1) {
            EXPECT_NE(syslog_last_error()[0], '\0');
        }
    }
}

TEST_F(MessageSize, ATwiceTooLongBodyIsCutAtTheSizeOnACharactersBoundaryWithHeaderAndDataWhole) {
    const syslog_param params[] = {{"size@1", "k", "v\"]"}, {"other@1", "n", euro.c_str()}};
    // The quote and the closing bracket in the first value arrive with a backslash before them,
    // while the three-byte character passes unchanged.
    const std::string carried = "ID1 [size@1 k=\"v\\\"\\]\"][other@1 n=\"" + euro + "\"]";
    for (const far_end &end : ends_) {
        ASSERT_TRUE(udp_->ok() && tcp_.ok() && local_.ok()) << local_.error();
        open_to(end);
        // Both deliveries: the queued body is as long as the size asks.
        for (const int delivery : {SYSLOG_DELIVERY_SYNC, SYSLOG_DELIVERY_ASYNC})
        for (const int size : {end.default_size, 1000, 1001, 1002, end.most}) {
            syslog_set_delivery(delivery);
            // The sizes 1000, 1001 and 1002 leave different remainders when divided by three, so
            // with the same header the limit falls at each position within a character.
            ASSERT_GE(syslog_set_max_message(end.transport, size), 0) << syslog_last_error();
            for (const int format : {SYSLOG_FORMAT_RFC3164, SYSLOG_FORMAT_RFC5424}) {
                const bool rfc5424 = format == SYSLOG_FORMAT_RFC5424;
                SCOPED_TRACE(std::string(end.name) + ", " + std::to_string(size) +
                             (rfc5424 ? " bytes, RFC 5424" : " bytes, RFC 3164") +
                             (delivery == SYSLOG_DELIVERY_ASYNC ? ", queued" : ""));
                syslog_set_format(format);
                // The single "a" shifts the characters by one byte. For size 1000 the loop stops
                // at 1 + 3 * 667 = 2002 bytes, the first length not below twice the size.
                std::string body = "a";
                while (body.size() < 2u * static_cast<unsigned>(size))
                    body += euro;
                ASSERT_EQ(syslog_structured(LOG_INFO, "ID1", params, 2, "%s", body.c_str()), 0)
                    << syslog_last_error();
                std::string message;
                ASSERT_TRUE(end.receive(&message));
                // A stream's frame carries no line end.
                const bool line_end = !rfc5424 && end.transport != SYSLOG_TRANSPORT_TCP;
                // The line end counts towards the size even where the frame leaves it out: RFC
                // 3164 over TCP at 8192 gives at most 8191 bytes. RFC 5424 has no line end and may
                // use the full size.
                const std::size_t limit = size - (!rfc5424 && !line_end ? 1 : 0);
                EXPECT_LE(message.size(), limit);
                // Backing up to a character's start costs at most two bytes, so one more whole
                // character must not have fitted.
                EXPECT_GT(message.size() + euro.size(), limit) << "cut more than a character";
                if (line_end) {
                    ASSERT_EQ(message.back(), '\n');
                    message.pop_back();
                }
                // Finding this text complete proves that neither the tag nor the structured data
                // gave up bytes to the limit; only the body after it may be shorter.
                const std::string before_body =
                    rfc5424 ? " size " + std::to_string(minisyslog_platform.process_id()) + " " +
                                  carried + " "
                            : " size[" + std::to_string(minisyslog_platform.process_id()) + "]: " +
                                  carried + " ";
                const std::size_t at = message.find(before_body);
                ASSERT_NE(at, std::string::npos) << message.substr(0, 200);
                const std::string kept = message.substr(at + before_body.size());
                // A whole cut keeps the "a" and a multiple of three bytes, for example 1 + 3 * 300
                // = 901.
                EXPECT_EQ((kept.size() - 1) % euro.size(), 0u) << "a character cut";
                EXPECT_EQ(kept, body.substr(0, kept.size()));
            }
        }
        closelog();
    }
}

TEST_F(MessageSize, SixtyFourKibOverTcpArriveWholeAndTheLineKeepsItsBound) {
    const far_end &tcp = ends_[1];
    ASSERT_TRUE(tcp_.ok());
    open_to(tcp);
    ASSERT_EQ(syslog_set_max_message(SYSLOG_TRANSPORT_TCP, 65536), 8192);
    syslog_set_format(SYSLOG_FORMAT_RFC5424);
    // Every byte of a body that leaves room for the header, then one that
    // fills the message to its last byte.
    const std::string whole(65536 - 200, 'w');
    EXPECT_EQ(syslog(LOG_INFO, "%s", whole.c_str()), 0) << syslog_last_error();
    std::string message;
    ASSERT_TRUE(tcp.receive(&message));
    ASSERT_GT(message.size(), whole.size());
    EXPECT_EQ(message.substr(message.size() - whole.size()), whole);
    // The 11 is " size " with six characters plus " - - " with five. Adding the digits of the
    // process id puts the end of the header right before the body; the two dashes stand for no
    // message id and no structured data.
    EXPECT_EQ(message.find(" size " + std::to_string(minisyslog_platform.process_id()) + " - - "),
              message.size() - whole.size() - 11 - std::to_string(minisyslog_platform.process_id()).size());
    // This body alone is as long as the limit, so the header forces a cut. One-byte characters let
    // it land exactly on 65536.
    const std::string full(65536, 'f');
    EXPECT_EQ(syslog(LOG_INFO, "%s", full.c_str()), 0) << syslog_last_error();
    ASSERT_TRUE(tcp.receive(&message));
    EXPECT_EQ(message.size(), 65536u);
    const std::string line = last_line(flushed_logfile_text());
    // The log file's bound does not follow the transport's size: the same message takes 2047 bytes
    // there, line end included.
    EXPECT_EQ(line.size(), 2047u);
    EXPECT_EQ(line.back(), '\n');
}

TEST_F(MessageSize, AHeaderAndDataThatDoNotFitAreNotSentAndSaySo) {
    const far_end &udp = ends_[0];
    ASSERT_TRUE(udp_->ok());
    open_to(udp);
    // The 100-byte value alone exceeds 64 bytes, so no shortening of the body could make this
    // message fit.
    ASSERT_EQ(syslog_set_max_message(SYSLOG_TRANSPORT_UDP, 64), 2048);
    const std::string value(100, 'v');
    const syslog_param param{"big@1", "k", value.c_str()};
    syslog_stats before{};
    // The counters are compared as a difference, since earlier sends may already have raised them.
    ASSERT_EQ(syslog_get_stats(&before), 0);
    EXPECT_EQ(syslog_structured(LOG_INFO, nullptr, &param, 1, "body"), -1);
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the text free.
    EXPECT_EQ(std::string(syslog_last_error()).rfind("Message not sent", 0), 0u)
        << syslog_last_error();
    std::string message;
    EXPECT_FALSE(udp.receive(&message)) << message;
    syslog_stats after{};
    ASSERT_EQ(syslog_get_stats(&after), 0);
    EXPECT_EQ(after.send_failed - before.send_failed, 1u) << "counted as lost";
    // The line still went to the file, whole.
    EXPECT_NE(last_line(flushed_logfile_text()).find("[big@1 k=\"" + value + "\"] body"),
              std::string::npos);
    // A message that fits is sent, cut within the size.
    EXPECT_EQ(syslog(LOG_INFO, "%s", std::string(200, 's').c_str()), 0) << syslog_last_error();
    // This also shows that the refusal left the connection usable. The 64 bytes include the line
    // end, as the default format adds one over UDP.
    ASSERT_TRUE(udp.receive(&message));
    EXPECT_EQ(message.size(), 64u);
    EXPECT_EQ(message.back(), '\n');
}

}  // namespace
