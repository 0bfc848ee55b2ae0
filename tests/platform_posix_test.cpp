// The real POSIX services, against this machine's own system.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/posix_net.h"

namespace {

// Held in network byte order, the order sockaddr_in and the platform's address calls use, so the
// tests pass it on unconverted. Where a test compares an address with a readable number it goes
// through platform_ntohl first.
const std::uint32_t LOOPBACK = platform_htonl(0x7F000001u);

TEST(PosixHost, OwnHostNameResolvesToAnIpv4Address) {
    char name[1024];
    ASSERT_EQ(minisyslog_platform.host_name(name, sizeof name), 0);
    ASSERT_GT(std::strlen(name), 0u);

    std::uint32_t address = 0;
    // The name just read is fed back into the resolver, so this passes on a machine only if its
    // own name resolves there.
    ASSERT_EQ(minisyslog_platform.host_address(name, &address), 1) << name;
    EXPECT_NE(address, 0u);
    EXPECT_NE(address, PLATFORM_INADDR_NONE);
}

TEST(PosixHost, KnownNamesAndDottedQuadsResolve) {
    std::uint32_t address = 0;
    ASSERT_EQ(minisyslog_platform.host_address("localhost", &address), 1);
    EXPECT_EQ(platform_ntohl(address), 0x7F000001u);
    ASSERT_EQ(minisyslog_platform.host_address("127.1.2.3", &address), 1);
    EXPECT_EQ(platform_ntohl(address), 0x7F010203u);
}

TEST(PosixHost, HostNameThatDoesNotFitFails) {
    // One byte has room for the closing NUL alone, so a name of even one character must be refused
    // rather than cut short.
    char name[1];
    EXPECT_NE(minisyslog_platform.host_name(name, sizeof name), 0);
}

TEST(PosixService, SyslogOverUdpIsPort514) {
    std::uint16_t port = 0;
    ASSERT_EQ(minisyslog_platform.service_port("syslog", "udp", &port), 1)
        << "this system's services database does not list syslog/udp";
    // The port is stored in network order like sin_port. 514 is 0x0202, two equal bytes, so it
    // reads the same in either order.
    EXPECT_EQ(platform_ntohs(port), 514);
}

TEST(PosixService, UnlistedServiceLeavesThePort) {
    // The 7 is a marker: a lookup that finds nothing returns 0 and must not touch the caller's
    // value, so a default set beforehand survives.
    std::uint16_t port = 7;
    EXPECT_EQ(minisyslog_platform.service_port("minisyslog-no-such-service", "udp", &port), 0);
    EXPECT_EQ(port, 7);
}

TEST(PosixAddress, DottedQuadAndText) {
    EXPECT_EQ(platform_ntohl(minisyslog_platform.dotted_quad("10.1.2.3")), 0x0A010203u);
    EXPECT_EQ(minisyslog_platform.dotted_quad("no quad"), PLATFORM_INADDR_NONE);
    // Both directions work in network order. 0xC0A8010A splits into C0, A8, 01 and 0A, which are
    // 192, 168, 1 and 10.
    EXPECT_STREQ(minisyslog_platform.address_text(platform_htonl(0xC0A8010Au)), "192.168.1.10");
}

// A receiver on loopback and one datagram socket of the platform under test. The receiver is a
// member, so it exists before SetUp runs and outlives TearDown; a test sends through sock to
// receiver.port() and reads back what came.
class PosixDatagram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.ok());
        sock = minisyslog_platform.open_socket(PLATFORM_IPV4, 0);
        ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    }
    void TearDown() override {
        // TearDown runs even after a fatal failure in SetUp, when the socket may not have been
        // opened; the invalid initial value of sock tells the two cases apart.
        if (sock != PLATFORM_INVALID_SOCKET)
            minisyslog_platform.close_socket(sock);
    }

    UdpReceiver receiver{LOOPBACK};
    platform_socket sock = PLATFORM_INVALID_SOCKET;
};

TEST_F(PosixDatagram, ArrivesWhole) {
    // Every byte value, NUL among them, and more than a small buffer holds.
    std::string sent(9000, '\0');
    // 7 and 256 share no factor, so i * 7 takes all 256 byte values before it repeats, starting
    // with NUL at 0 and again at 256. A length taken with strlen would send nothing.
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    ASSERT_EQ(minisyslog_platform.send_datagram(sock, sent.data(), static_cast<int>(sent.size()), LOOPBACK,
                                     receiver.port()),
              static_cast<int>(sent.size()));
    std::string got;
    ASSERT_TRUE(receiver.receive(&got, 2000));
    EXPECT_EQ(got, sent);
}

TEST_F(PosixDatagram, BroadcastOptionLeavesTheSocketUsable) {
    // No broadcast goes out here. What is checked is that an ordinary datagram to one address
    // still passes once the option has been requested.
    minisyslog_platform.enable_broadcast(sock);
    ASSERT_EQ(minisyslog_platform.send_datagram(sock, "hi", 2, LOOPBACK, receiver.port()), 2);
    std::string got;
    ASSERT_TRUE(receiver.receive(&got, 2000));
    EXPECT_EQ(got, "hi");
}

TEST_F(PosixDatagram, TooLargeFailsWithMessageSizeCode) {
    // The length field of UDP has 16 bits, so 70000 bytes cannot be one datagram, and the send has
    // to fail instead of delivering a part.
    const std::string large(70000, 'x');
    EXPECT_LT(minisyslog_platform.send_datagram(sock, large.data(), static_cast<int>(large.size()), LOOPBACK,
                                     receiver.port()),
              0);
    // Read directly after the failed send, before another socket call can replace the error. The
    // kernel's errno comes out as its Winsock number, so callers compare with one set of codes on
    // either platform.
    EXPECT_EQ(minisyslog_platform.last_socket_error(), PLATFORM_WSAEMSGSIZE);

    // The largest that fits still goes, and a failure does not stick.
    const std::string largest(UDP_LARGEST_PAYLOAD, 'y');
    EXPECT_EQ(minisyslog_platform.send_datagram(sock, largest.data(), static_cast<int>(largest.size()),
                                     LOOPBACK, receiver.port()),
              UDP_LARGEST_PAYLOAD);
    std::string got;
    ASSERT_TRUE(receiver.receive(&got, 2000));
    EXPECT_EQ(got.size(), largest.size());
}

TEST(PosixSocketError, ClosedSocketGivesWinsockCode) {
    const platform_socket sock = minisyslog_platform.open_socket(PLATFORM_IPV4, 0);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    // The variable keeps the old descriptor number. Nothing may be opened between this close and
    // the send, since the system could hand out the same number again and the send would then
    // reach a live socket.
    minisyslog_platform.close_socket(sock);
    EXPECT_LT(minisyslog_platform.send_datagram(sock, "x", 1, LOOPBACK, platform_htons(9)), 0);
    EXPECT_EQ(minisyslog_platform.last_socket_error(), 10009);  // WSAEBADF
}

struct ErrorTextRow {
    std::uint32_t code;
    const char *text;  // null: the system has no text for the code
};

// Numbers in the Winsock range are translated to the POSIX error of the same meaning, 10061 to
// "Connection refused" for one, while a small number such as 12 is taken as an errno. The expected
// strings are glibc's wording, so another C library may fail this test with correct codes.
TEST(PosixErrorText, WinsockAndErrnoCodes) {
    const ErrorTextRow rows[] = {
        {10040, "Message too long"},
        {10064, "Host is down"},
        {10061, "Connection refused"},
        {11001, "Unknown host"},
        {12, "Cannot allocate memory"},
        {10067, nullptr},  // too many processes: no POSIX counterpart
        {10000, nullptr},
        {99999, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const ErrorTextRow &row : rows) {
        char text[256];
        // The filler keeps text from an earlier row, which may still lie in the same stack space,
        // from passing as this row's answer.
        std::memset(text, '#', sizeof text);
        const int stored = minisyslog_platform.system_error_text(row.code, text, sizeof text);
        if (row.text) {
            EXPECT_NE(stored, 0) << row.code;
            EXPECT_STREQ(text, row.text) << row.code;
        } else {
            // Without a text the result is 0 and that is all a caller may rely on; the buffer's
            // content is left open.
            EXPECT_EQ(stored, 0) << row.code;
        }
    }
}

TEST(PosixErrorText, TextThatDoesNotFitIsNone) {
    char text[5];
    // "Host is down" takes 13 bytes with its NUL. With room for 5 the call gives 0, the same
    // answer as for a code without text, and not a shortened text.
    EXPECT_EQ(minisyslog_platform.system_error_text(10064, text, sizeof text), 0);
}

// The count is one past the last errno that has a text. If 133 were the last, the count would be
// 134: strerror(134) must then be the generic "Unknown error 134" and strerror(133) must not be
// generic.
TEST(PosixErrnoTexts, CountEndsWhereStrerrorHasNoText) {
    const int count = minisyslog_platform.errno_text_count();
    // Linux has about 130 errno values; anything far off is a wrong count.
    EXPECT_GE(count, 100);
    EXPECT_LE(count, 1000);

    const std::string unknown = "Unknown error " + std::to_string(count);
    // strerror may reuse one buffer between calls, so each result is copied into a string before
    // it is compared.
    EXPECT_EQ(std::string(std::strerror(count)), unknown);
    EXPECT_NE(std::string(std::strerror(count - 1)),
              "Unknown error " + std::to_string(count - 1));
    char text[256];
    EXPECT_NE(minisyslog_platform.system_error_text(static_cast<std::uint32_t>(count - 1), text, sizeof text),
              0);
    EXPECT_STREQ(text, std::strerror(count - 1));
    // system_error_text must stop at the same number as errno_text_count: the last counted code
    // has a text, the next one has none.
    EXPECT_EQ(minisyslog_platform.system_error_text(static_cast<std::uint32_t>(count), text, sizeof text), 0);
}

TEST(PosixModule, PathIsThisTestExecutable) {
    char path[4096];
    ASSERT_NE(minisyslog_platform.module_path(path, sizeof path), 0);
    const std::string text(path);
    ASSERT_EQ(text.front(), '/');
    // Ties the test to the executable's file name: built or copied under another name, it fails.
    const std::string name = "/platform_tests";
    // Must come before the substr below: with a shorter path the subtraction would wrap round to a
    // huge position and substr would throw.
    ASSERT_GE(text.size(), name.size());
    EXPECT_EQ(text.substr(text.size() - name.size()), name);
    // Opening it shows that the path leads to an existing file and does not merely end in the
    // right name.
    std::FILE *file = std::fopen(path, "rb");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);

    // The path ends in the 15 characters of "/platform_tests", so 8 bytes cannot hold it; the
    // result is 0 and not a cut path.
    char small[8];
    EXPECT_EQ(minisyslog_platform.module_path(small, sizeof small), 0);
}

// The wall clock is the C library's, and the calendar of its second the C
// library's local time of that second, in calls a few seconds apart.
TEST(PosixKernel, LocalTimeIsTheCLibrarys) {
    // Two sleeps of 600 ms lie between the first reading and the third, 1.2 s in all, so the
    // second changes at least once. A calendar kept from an earlier second would show up as a
    // mismatch.
    for (int call = 0; call < 3; ++call) {
        const std::time_t before = std::time(nullptr);
        platform_wall_time now{};
        minisyslog_platform_native.wall_clock(&now);
        EXPECT_GE(now.seconds, before);
        // time() may run a tick behind a finer clock and still give the old second just after a
        // change, hence the one second of slack.
        EXPECT_LE(now.seconds, std::time(nullptr) + 1);
        EXPECT_GE(now.microseconds, 0);
        EXPECT_LE(now.microseconds, 999999);

        platform_local_time got{};
        ASSERT_EQ(minisyslog_platform_native.local_calendar(now.seconds, &got), 1);
        const std::time_t at = static_cast<std::time_t>(now.seconds);
        std::tm expected{};
        localtime_r(&at, &expected);
        // struct tm counts years from 1900 and months from 0, while platform_local_time holds the
        // full year and months 1 to 12.
        EXPECT_EQ(got.year, expected.tm_year + 1900);
        EXPECT_EQ(got.month, expected.tm_mon + 1);
        EXPECT_EQ(got.day, expected.tm_mday);
        EXPECT_EQ(got.hour, expected.tm_hour);
        EXPECT_EQ(got.minute, expected.tm_min);
        EXPECT_EQ(got.second, expected.tm_sec);
        // tm_gmtoff is in seconds east of UTC, so utc_offset is too: 3600 for a zone one hour
        // ahead.
        EXPECT_EQ(got.utc_offset, expected.tm_gmtoff);
        minisyslog_platform_native.sleep_ms(600);
    }
}

TEST(PosixKernel, SleepWaitsAtLeastTheTimeAsked) {
    // A steady clock, so setting the system time during the sleep cannot disturb the result. There
    // is no upper bound, because a busy machine may wake the thread late.
    const auto start = std::chrono::steady_clock::now();
    minisyslog_platform.sleep_ms(250);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

// The log file's services: appending whole writes, an identity that
// follows the file and not its name, a refusal's errno.
TEST(PosixFile, AppendsAndKnowsWhichFileThePathNames) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/minisyslog-file-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, path = dir + "/a.log", moved = dir + "/a.log.1";
    // This one handle stays open through the truncation and the rename below; the later checks
    // rest on it still meaning the same file.
    const platform_file file = minisyslog_platform_native.open_append(path.c_str());
    ASSERT_NE(file, PLATFORM_INVALID_FILE);
    EXPECT_EQ(minisyslog_platform_native.write_file(file, "first\n", 6), 6);
    platform_file_identity open{}, named{};
    ASSERT_EQ(minisyslog_platform_native.file_identity(file, &open), 1);
    ASSERT_EQ(minisyslog_platform_native.path_identity(path.c_str(), &named), 1);
    // Volume and index together identify a file: an index is unique within its volume alone, so
    // both must match.
    EXPECT_TRUE(open.volume == named.volume && open.index == named.index);

    // Truncated by another, the file takes the next write at its new end.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    // The write must land at offset 0, the new end. A position remembered from the first write
    // would leave six NUL bytes in front, and the file read back below would hold 13 bytes instead
    // of 7.
    EXPECT_EQ(minisyslog_platform_native.write_file(file, "second\n", 7), 7);
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    // After the rename the old name leads nowhere and gives 0, while the open handle's identity is
    // found under the new name. Comparing the two is how a holder of the handle can tell that the
    // file was moved away.
    EXPECT_EQ(minisyslog_platform_native.path_identity(path.c_str(), &named), 0);
    ASSERT_EQ(minisyslog_platform_native.path_identity(moved.c_str(), &named), 1);
    EXPECT_TRUE(open.volume == named.volume && open.index == named.index);
    minisyslog_platform_native.close_file(file);
    std::FILE *read = std::fopen(moved.c_str(), "r");
    ASSERT_NE(read, nullptr);
    char content[32] = {};
    const std::size_t length = std::fread(content, 1, sizeof content - 1, read);
    std::fclose(read);
    // Built with the length fread gave, so that NUL bytes in the file would count as a difference
    // instead of ending the text early.
    EXPECT_EQ(std::string(content, length), "second\n");

    // Cleared first, so that ENOENT can only stem from the open that follows.
    errno = 0;
    EXPECT_EQ(minisyslog_platform_native.open_append((dir + "/missing/b.log").c_str()), PLATFORM_INVALID_FILE);
    EXPECT_EQ(errno, ENOENT);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(moved.c_str());
    rmdir(dir.c_str());
}

TEST(PosixKernel, ClockMsNeverGoesBack) {
    const std::int64_t first = minisyslog_platform_native.clock_ms();
    minisyslog_platform_native.sleep_ms(30);
    // The clock may lag by PLATFORM_CLOCK_LAG_MS, so that much of the 30 ms slept may be absent
    // from the difference.
    const std::int64_t second = minisyslog_platform_native.clock_ms();
    // A loose functional bound, not a measurement.
    EXPECT_GE(second - first, 30 - PLATFORM_CLOCK_LAG_MS);
}

TEST(PosixAdapter, NetmaskIsDottedQuadWhenAnInterfaceIsUp) {
    if (!ipv4_interface_up_besides_loopback())
        GTEST_SKIP() << "no IPv4 interface other than loopback is up";
    char text[64];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(minisyslog_platform.adapter_netmask_text(text, sizeof text), 1);
    const std::uint32_t mask = platform_ntohl(minisyslog_platform.dotted_quad(text));
    ASSERT_NE(std::string(text), "") << text;
    // A netmask is ones, then zeros.
    const std::uint32_t host_bits = ~mask;
    EXPECT_EQ(host_bits & (host_bits + 1), 0u) << text;
    // A mask of 0 passes the check above, because its host bits are all ones and adding 1 wraps to
    // 0; it needs a check of its own.
    EXPECT_NE(mask, 0u) << text;
}

TEST(PosixArp, OwnAddressesAnswerAtOnce) {
    const std::uint32_t own[] = {LOOPBACK, platform_htonl(0x7F010203u),
                                 platform_htonl(0x7FFFFFFEu)};
    for (std::uint32_t address : own) {
        unsigned char hardware[6] = {};
        EXPECT_EQ(minisyslog_platform.arp_request(address, hardware), 1) << minisyslog_platform.address_text(address);
        // The OR is 0 only if all six bytes are, so one set bit is enough; which hardware address
        // is reported for loopback stays open.
        unsigned any = 0;
        for (unsigned char byte : hardware)
            any |= byte;
        EXPECT_NE(any, 0u) << minisyslog_platform.address_text(address);
    }
}

}  // namespace

// What a stream's peer sent comes whole, nothing within the time-out is a
// time-out, and the peer's close is 0.
TEST(PosixStream, ReceiveSomeGivesWhatCameTimesOutAndSeesTheClose) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = LOOPBACK;
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The bind left the port at 0, so the kernel chose a free one; this reads it back, already in
    // network order, for to.port below.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length), 0);
    platform_address to;
    to.ipv4 = LOOPBACK;
    to.port = at.sin_port;
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 1);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    // The kernel completes the connection into the listener's backlog, so the connect returns
    // before accept is called and one thread can play both ends.
    ASSERT_EQ(minisyslog_platform_native.connect_socket(sock, &to, 1000), 1);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    char buf[64];
    const long before = monotonic_ms();
    EXPECT_EQ(minisyslog_platform_native.receive_some(sock, buf, sizeof buf, 100), -1);
    // The wait was 100 ms; 10 ms are allowed for the difference between two clocks and their
    // rounding.
    EXPECT_GE(monotonic_ms() - before, 90);
    EXPECT_EQ(minisyslog_platform_native.last_socket_error(), PLATFORM_WSAETIMEDOUT);

    ASSERT_EQ(send(peer, "1 rsp 6 200 OK\n", 15, 0), 15);
    // Returns as soon as something is there: 15 bytes, not a wait for all 64 or for the time-out.
    EXPECT_EQ(minisyslog_platform_native.receive_some(sock, buf, sizeof buf, 1000), 15);
    EXPECT_EQ(std::string(buf, 15), "1 rsp 6 200 OK\n");

    close(peer);
    // The peer's bytes were all read above, so its close is what remains to be seen. The 0 must
    // stay distinct from the -1 of a time-out, after which the stream is still usable.
    EXPECT_EQ(minisyslog_platform_native.receive_some(sock, buf, sizeof buf, 1000), 0);
    minisyslog_platform_native.close_socket(sock);
    close(listener);
}

// The bytes a stream's peer has not acknowledged: over TCP its kernel
// acknowledges them unread; over a local stream only its reading counts.
TEST(PosixStream, UnacknowledgedBytesFollowThePeersKernelAndReading) {
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local stream" : "TCP");
        const std::string path = "/tmp/minisyslog-unacknowledged-" + std::to_string(getpid());
        StreamReceiver receiver = local ? StreamReceiver(path) : StreamReceiver();
        ASSERT_TRUE(receiver.ok());
        platform_address to;
        to.ipv4 = LOOPBACK;
        to.port = receiver.port();
        if (local) {
            // The TCP round leaves family at its default, which has to be the IPv4 stream case,
            // since open_socket below is given to.family in both rounds.
            to.family = PLATFORM_LOCAL;
            to.path = path.c_str();
        }
        const platform_socket sock = minisyslog_platform_native.open_socket(to.family, 1);
        ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
        ASSERT_EQ(minisyslog_platform_native.connect_socket(sock, &to, 1000), 1);
        EXPECT_EQ(minisyslog_platform_native.unacknowledged_bytes(sock), 0);
        // The prefix counts the payload without itself: 4 bytes of "995 " and 995 of text make the
        // 999 sent.
        const std::string frame = "995 " + std::string(995, 'x');
        ASSERT_EQ(minisyslog_platform_native.send_connected(sock, frame.data(), 999, 1000), 999);
        int unacknowledged = minisyslog_platform_native.unacknowledged_bytes(sock);
        // Over TCP the acknowledgement comes a moment after the send, so this polls for up to 100
        // times 10 ms. The local round skips it: its count cannot fall until frames() reads.
        for (int i = 0; i < 100 && !local && unacknowledged != 0; ++i) {
            minisyslog_platform_native.sleep_ms(10);
            unacknowledged = minisyslog_platform_native.unacknowledged_bytes(sock);
        }
        if (local)
            EXPECT_GE(unacknowledged, 999) << "unread bytes are not acknowledged";
        else
            EXPECT_EQ(unacknowledged, 0) << "the peer's kernel acknowledges what its reader has not read";
        ASSERT_EQ(receiver.frames(1, 1000).size(), 1u);
        EXPECT_EQ(minisyslog_platform_native.unacknowledged_bytes(sock), 0);
        minisyslog_platform_native.close_socket(sock);
        // A closed socket gives -1 and not 0, or a caller would take it for a stream whose bytes
        // have all been acknowledged.
        EXPECT_EQ(minisyslog_platform_native.unacknowledged_bytes(sock), -1);
    }
}
