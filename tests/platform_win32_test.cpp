// The Win32 services against what their callers rely on. The checks hold on
// any Windows and under Wine: where the system may answer either way (the
// adapter list, the ARP request), only the form of the answer is checked.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/os_support.h"

namespace {

// Calls the entries of minisyslog_platform_native one by one against the running Windows system
// and checks return values, stored results and error codes. Where a result can be read another
// way, it is compared with Winsock, the C runtime or the Win32 API called directly. Tests that
// open sockets or resolve names derive from this fixture, so that Winsock is started before the
// first of them runs; the plain tests need no such start. Traffic stays on the loopback addresses,
// with a receiver or listener that the test opens itself. An error code is read soon after the
// call that failed, because a later system call may replace it.
class Win32Services : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(minisyslog_platform_native.socket_startup(), 1); }
};

bool is_dotted_quad(const char *text) {
    int parts = 0;
    const char *cursor = text;
    while (parts < 4) {
        // Rejects an empty part, as in "1..2". The cast matters because isdigit is undefined for a
        // negative char.
        if (!std::isdigit(static_cast<unsigned char>(*cursor)))
            return false;
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*cursor)))
            value = value * 10 + (*cursor++ - '0');
        if (value > 255)
            return false;
        ++parts;
        // After the fourth number the first condition is false, so the cursor stays on the
        // character behind it for the final test.
        if (parts < 4 && *cursor++ != '.')
            return false;
    }
    return *cursor == '\0';
}

// Compares the tail of text with end, character by character, because Windows file names do not
// distinguish case.
bool ends_with_ignoring_case(const std::string &text, const std::string &end) {
    // Without this test the unsigned difference of the sizes below would wrap around and index far
    // outside text.
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
            std::tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

TEST(Win32ServiceTable, ProgramStartsWithTheNativeServices) {
    // Comparing the bytes of the whole table covers each entry without naming it, so one added
    // later is checked as well.
    EXPECT_EQ(std::memcmp(&minisyslog_platform, &minisyslog_platform_native, sizeof minisyslog_platform), 0);
}

// The fixture has already started Winsock, so this call is a repeated one and must still report
// success.
TEST_F(Win32Services, StartupMayBeRepeated) { EXPECT_EQ(minisyslog_platform_native.socket_startup(), 1); }

TEST_F(Win32Services, OwnHostNameResolvesToAnIPv4Address) {
    char name[1024];
    // The filler contains no NUL, so a terminator found below was written by host_name. The search
    // is bounded by the array and comes before strlen, which would otherwise run past the end of
    // an unterminated name.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(minisyslog_platform_native.host_name(name, sizeof name), 0);
    ASSERT_NE(std::memchr(name, '\0', sizeof name), nullptr);
    ASSERT_GT(std::strlen(name), 0u);
    std::uint32_t address = 0;
    EXPECT_EQ(minisyslog_platform_native.host_address(name, &address), 1) << name;
    EXPECT_NE(address, 0u);
}

TEST_F(Win32Services, HostLookUpAcceptsDottedQuadsAndLocalhost) {
    std::uint32_t address = 0;
    ASSERT_EQ(minisyslog_platform_native.host_address("127.0.0.1", &address), 1);
    EXPECT_EQ(platform_ntohl(address), 0x7F000001u);
    address = 0;
    ASSERT_EQ(minisyslog_platform_native.host_address("localhost", &address), 1);
    // The top byte alone is compared, so any address of the 127 network will do for localhost:
    // 0x7F000001 >> 24 is 127.
    EXPECT_EQ(platform_ntohl(address) >> 24, 127u);
}

TEST_F(Win32Services, SyslogServiceIsUdpPort514WhenListed) {
    std::uint16_t port = 0;
    if (minisyslog_platform_native.service_port("syslog", "udp", &port) == 1) {
        EXPECT_EQ(platform_ntohs(port), 514);
    }
    // A value no lookup has stored: a failed lookup must return 0 and leave the caller's port as
    // it was.
    port = 7;
    EXPECT_EQ(minisyslog_platform_native.service_port("minisyslog-unlisted", "udp", &port), 0);
    EXPECT_EQ(port, 7);
}

TEST_F(Win32Services, DottedQuadConversion) {
    struct {
        const char *text;
        std::uint32_t host_order;
    } const cases[] = {
        {"127.0.0.1", 0x7F000001u},       {"192.168.1.10", 0xC0A8010Au},
        {"0.0.0.0", 0},                   {"0", 0},
        {"255.255.255.255", 0xFFFFFFFFu}, {"not an address", 0xFFFFFFFFu},
        {"1.2.3.256", 0xFFFFFFFFu},
    };
    for (const auto &row : cases)
        EXPECT_EQ(platform_ntohl(minisyslog_platform_native.dotted_quad(row.text)), row.host_order)
            << row.text;
    // All bits are set in this value, so it reads the same in either byte order and needs no
    // conversion.
    EXPECT_EQ(minisyslog_platform_native.dotted_quad("not an address"), PLATFORM_INADDR_NONE);
}

// The reverse direction of the conversion: the number goes in in network byte order, and leading
// zeros are not written, so the byte 0x0A becomes "10" and 0x00 becomes "0".
TEST_F(Win32Services, AddressText) {
    struct {
        std::uint32_t host_order;
        const char *text;
    } const cases[] = {
        {0xC0A8010Au, "192.168.1.10"},
        {0, "0.0.0.0"},
        {0xFFFFFFFFu, "255.255.255.255"},
        {0x0A000001u, "10.0.0.1"},
    };
    for (const auto &row : cases)
        EXPECT_STREQ(minisyslog_platform_native.address_text(platform_htonl(row.host_order)), row.text);
}

TEST_F(Win32Services, DatagramArrivesWhole) {
    LoopbackReceiver receiver;
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 0);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    const std::string message = "<14>minisyslog datagram\n";
    EXPECT_EQ(minisyslog_platform_native.send_datagram(sock, message.data(), static_cast<int>(message.size()),
                                            platform_htonl(0x7F000001u), receiver.port()),
              static_cast<int>(message.size()));
    // The preset differs from the message, so a receive that stores nothing within the 5000 ms
    // fails the comparison instead of passing on leftover text.
    std::string received = "<none>";
    receiver.receive(received, 5000);
    EXPECT_EQ(received, message);
    minisyslog_platform_native.close_socket(sock);
}

TEST_F(Win32Services, TooLargeDatagramFailsWithMessageSize) {
    LoopbackReceiver receiver;
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 0);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    // An IPv4 UDP datagram carries at most 65507 bytes of data, so 70000 can never go out as one,
    // whatever the buffer sizes are.
    const std::vector<char> huge(70000, 'x');
    EXPECT_LT(minisyslog_platform_native.send_datagram(sock, huge.data(), static_cast<int>(huge.size()),
                                            platform_htonl(0x7F000001u), receiver.port()),
              0);
    EXPECT_EQ(minisyslog_platform_native.last_socket_error(), PLATFORM_WSAEMSGSIZE);
    minisyslog_platform_native.close_socket(sock);
}

// The receiver is opened first and nothing is opened after the close, so the old handle value
// cannot have been given to a new socket when the send uses it.
TEST_F(Win32Services, SendOnAClosedSocketFailsWithNotASocket) {
    LoopbackReceiver receiver;
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 0);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    minisyslog_platform_native.close_socket(sock);
    EXPECT_LT(minisyslog_platform_native.send_datagram(sock, "x", 1, platform_htonl(0x7F000001u),
                                            receiver.port()),
              0);
    EXPECT_EQ(minisyslog_platform_native.last_socket_error(), WSAENOTSOCK);
}

TEST_F(Win32Services, BroadcastOptionIsSwitchedOn) {
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 0);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    int on = 0;
    int length = sizeof on;
    ASSERT_EQ(getsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_BROADCAST,
                         reinterpret_cast<char *>(&on), &length),
              0);
    // A fresh socket has broadcasting off. Checking that first proves that the later nonzero value
    // comes from enable_broadcast.
    EXPECT_EQ(on, 0);
    minisyslog_platform_native.enable_broadcast(sock);
    on = 0;
    // getsockopt overwrites the length with the size it stored, so it is set again before the
    // second query.
    length = sizeof on;
    ASSERT_EQ(getsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_BROADCAST,
                         reinterpret_cast<char *>(&on), &length),
              0);
    EXPECT_NE(on, 0);
    minisyslog_platform_native.close_socket(sock);
}

// The query may fail (several adapters do not fit its room); when it
// answers, the answer is a mask in dotted-quad text.
TEST(Win32Adapter, NetmaskIsDottedQuadTextWhenStored) {
    char mask[32];
    std::memset(mask, 'x', sizeof mask);
    const int stored = minisyslog_platform_native.adapter_netmask_text(mask, sizeof mask);
    ASSERT_TRUE(stored == 0 || stored == 1) << stored;
    if (stored == 1) {
        EXPECT_TRUE(is_dotted_quad(mask)) << mask;
    } else {
        std::printf("adapter query gave no netmask (fine: the list may need more room)\n");
    }
    char small[4];
    std::memset(small, 'x', sizeof small);
    if (stored == 1 && std::strlen(mask) >= sizeof small) {
        EXPECT_EQ(minisyslog_platform_native.adapter_netmask_text(small, sizeof small), 0);
    }
}

// Only the loopback address is asked: no request leaves this machine.
TEST(Win32Arp, RequestWritesAtMostSixBytes) {
    unsigned char bytes[8];
    std::memset(bytes, 0, sizeof bytes);
    // A hardware address has six bytes; the two behind it hold a pattern that must survive the
    // call.
    bytes[6] = 0xA5;
    bytes[7] = 0x5A;
    const int asked = minisyslog_platform_native.arp_request(platform_htonl(0x7F000001u), bytes);
    // iphlpapi.dll and its SendARP are part of every supported system.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bytes[6], 0xA5);
    EXPECT_EQ(bytes[7], 0x5A);
}

TEST(Win32Kernel, LastSystemError) {
    // The code is set directly before it is read, since other API calls on this thread may change
    // it. The second value has a high bit set and shows that the code is not cut to 16 bits.
    SetLastError(12);
    EXPECT_EQ(minisyslog_platform_native.last_system_error(), 12u);
    SetLastError(0x20000001u);
    EXPECT_EQ(minisyslog_platform_native.last_system_error(), 0x20000001u);
}

TEST(Win32Kernel, SystemErrorTextForAKnownCode) {
    char text[512];
    std::memset(text, 'x', sizeof text);
    // The room given is one byte less than the array. The returned length leaves out the NUL,
    // which must lie within those 511 bytes.
    const int length = minisyslog_platform_native.system_error_text(12, text, 511);
    ASSERT_NE(length, 0);
    ASSERT_NE(std::memchr(text, '\0', 511), nullptr);
    EXPECT_EQ(std::strlen(text), static_cast<std::size_t>(length));
    EXPECT_GT(std::strlen(text), 0u);
}

TEST(Win32Kernel, SystemErrorTextKeepsInsertsUnexpanded) {
    // 193 is the bad executable format, whose text names the file by %1.
    char text[512];
    // The caller has no argument to offer for %1, so the insert must stay in the text as it
    // stands; expanding it would need a value nobody passed.
    ASSERT_NE(minisyslog_platform_native.system_error_text(193, text, 511), 0);
    EXPECT_NE(std::strstr(text, "%1"), nullptr) << text;
}

TEST(Win32Kernel, NoSystemErrorTextForAnUnknownCodeOrTooSmallRoom) {
    char text[512];
    EXPECT_EQ(minisyslog_platform_native.system_error_text(0xDEADBEEFu, text, 511), 0);
    char small[4];
    // Text that does not fit counts as a failure and gives 0, the same answer as for an unknown
    // code.
    EXPECT_EQ(minisyslog_platform_native.system_error_text(12, small, sizeof small), 0);
}

TEST(Win32Kernel, ErrnoTextCountIsTheRuntimeTableLength) {
    const int count = minisyslog_platform_native.errno_text_count();
    // ERANGE (34) is the highest code of the C standard's own errno values.
    EXPECT_GT(count, ERANGE);
    EXPECT_LT(count, 1000);
}

TEST(Win32Kernel, LocalTimeAgreesWithTheCRuntime) {
    // The reading is taken between two calls of the runtime's clock, so its local time, converted
    // back, must fall between them.
    const std::time_t before = std::time(nullptr);
    platform_wall_time reading;
    minisyslog_platform_native.wall_clock(&reading);
    platform_local_time now;
    std::memset(&now, 0, sizeof now);
    ASSERT_EQ(minisyslog_platform_native.local_calendar(reading.seconds, &now), 1);
    const std::time_t after = std::time(nullptr);

    std::tm parts;
    std::memset(&parts, 0, sizeof parts);
    // The service gives the full year and months from 1, while tm counts years from 1900 and
    // months from 0: March 2024 becomes 124 and 2.
    parts.tm_year = now.year - 1900;
    parts.tm_mon = now.month - 1;
    parts.tm_mday = now.day;
    parts.tm_hour = now.hour;
    parts.tm_min = now.minute;
    parts.tm_sec = now.second;
    // A negative value lets mktime work out whether daylight saving time applies; a fixed 0 could
    // shift the result by an hour in summer.
    parts.tm_isdst = -1;
    const std::time_t local = std::mktime(&parts);
    ASSERT_NE(local, static_cast<std::time_t>(-1));
    // Two seconds of slack on either side allow for clocks that are updated at different moments.
    EXPECT_GE(local, before - 2);
    EXPECT_LE(local, after + 2);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.hour, 0);
    EXPECT_LE(now.hour, 23);
}

TEST(Win32Kernel, ModulePathIsThisExecutable) {
    char path[260];
    const int length = minisyslog_platform_native.module_path(path, sizeof path);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::strlen(path), static_cast<std::size_t>(length));
    // The leading backslash makes the whole file name count: "other_platform_tests.exe" would not
    // match. The test therefore depends on the name the executable is built under.
    EXPECT_TRUE(ends_with_ignoring_case(path, "\\platform_tests.exe")) << path;
}

TEST(Win32Kernel, ModulePathThatDoesNotFitIsAFailure) {
    char path[8];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(minisyslog_platform_native.module_path(path, sizeof path), 0);
    // Even on failure the buffer must hold a terminated string; the filler written above proves
    // that the NUL came from the call.
    EXPECT_NE(std::memchr(path, '\0', sizeof path), nullptr);
}

TEST(Win32Kernel, ProcessId) {
    EXPECT_EQ(static_cast<DWORD>(minisyslog_platform_native.process_id()), GetCurrentProcessId());
}

TEST(Win32Kernel, OpenAppendAddsInTextModeAndKnowsItsFile) {
    char directory[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof directory, directory), 0u);
    char path[MAX_PATH];
    // With 0 as its number, GetTempFileNameA picks an unused name and creates the file empty, so
    // both rounds below open an existing file.
    ASSERT_NE(GetTempFileNameA(directory, "msl", 0, path), 0u);

    // Each round opens, writes and closes anew, so the second line ends up behind the first only
    // if opening keeps the content and writes go to the end.
    for (const char *line : {"first\n", "second\n"}) {
        const platform_file file = minisyslog_platform_native.open_append(path);
        ASSERT_NE(file, PLATFORM_INVALID_FILE);
        // The count is that of the characters passed in, not of the bytes on disk: "first\n"
        // reports 6 although 7 are stored.
        EXPECT_EQ(minisyslog_platform_native.write_file(file, line, static_cast<int>(std::strlen(line))),
                  static_cast<int>(std::strlen(line)));
        // Volume and index together name a file on Windows. The identity from the open handle and
        // the one from the path must agree while both mean the same file.
        platform_file_identity open{}, named{};
        EXPECT_EQ(minisyslog_platform_native.file_identity(file, &open), 1);
        EXPECT_EQ(minisyslog_platform_native.path_identity(path, &named), 1);
        EXPECT_EQ(open.volume, named.volume);
        EXPECT_EQ(open.index, named.index);
        minisyslog_platform_native.close_file(file);
    }
    // Binary mode keeps the carriage returns visible that the text-mode writes added; in text mode
    // they would vanish on reading.
    std::FILE *file = std::fopen(path, "rb");
    ASSERT_NE(file, nullptr);
    char content[64] = {};
    const std::size_t length = std::fread(content, 1, sizeof content - 1, file);
    std::fclose(file);
    // Removed after the close, because Windows refuses to delete a file the runtime still holds
    // open. The path must then have no identity.
    std::remove(path);
    EXPECT_EQ(std::string(content, length), "first\r\nsecond\r\n");
    platform_file_identity gone{};
    EXPECT_EQ(minisyslog_platform_native.path_identity(path, &gone), 0);

    // GetTempPathA returns a path that ends in a backslash, so the name can follow directly.
    const std::string missing = std::string(directory) + "minisyslog-no-such-directory\\y.log";
    // Cleared so that the ENOENT below must come from this open and not from an earlier call.
    errno = 0;
    EXPECT_EQ(minisyslog_platform_native.open_append(missing.c_str()), PLATFORM_INVALID_FILE);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Win32Kernel, SleepWaitsAtLeastRoughlyThatLong) {
    const auto start = std::chrono::steady_clock::now();
    minisyslog_platform_native.sleep_ms(100);
    const auto waited = std::chrono::steady_clock::now() - start;
    // A loose functional bound, not a measurement.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 80);
}

// A listening or receiving socket of the test's own on 127.0.0.1 or ::1,
// with the address the client connects to.
struct own_socket {
    // INVALID_SOCKET means that nothing is owned. A test that closes the socket itself must put
    // this value back, or the destructor closes the handle a second time. Helpers take the struct
    // by reference, since a copy would close the same handle too.
    SOCKET sock = INVALID_SOCKET;
    platform_address to;
    ~own_socket() {
        if (sock != INVALID_SOCKET)
            closesocket(sock);
    }
};

// Opens a loopback socket on a port the system chooses and stores its address in own.to. On
// failure a socket already opened stays in own.sock, and the destructor closes it.
bool bind_own(own_socket &own, int family, int type) {
    sockaddr_storage storage;
    // The zeroed storage also sets the port to 0, which asks bind for any free port, so tests do
    // not collide on a fixed one.
    std::memset(&storage, 0, sizeof storage);
    int length;
    if (family == PLATFORM_IPV6) {
        sockaddr_in6 &at = reinterpret_cast<sockaddr_in6 &>(storage);
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        length = static_cast<int>(sizeof at);
    } else {
        sockaddr_in &at = reinterpret_cast<sockaddr_in &>(storage);
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = platform_htonl(0x7F000001u);
        length = static_cast<int>(sizeof at);
    }
    own.sock = socket(family == PLATFORM_IPV6 ? AF_INET6 : AF_INET, type, 0);
    // The order counts: getsockname can tell the chosen port only after bind, and a stream socket
    // must listen before a client can connect. A datagram socket skips listen, which it does not
    // support.
    if (own.sock == INVALID_SOCKET ||
        bind(own.sock, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
        getsockname(own.sock, reinterpret_cast<sockaddr *>(&storage), &length) != 0 ||
        (type == SOCK_STREAM && listen(own.sock, 4) != 0))
        return false;
    own.to.family = family;
    if (family == PLATFORM_IPV6) {
        // The port is copied as Winsock stores it, in network byte order, without conversion.
        own.to.port = reinterpret_cast<sockaddr_in6 &>(storage).sin6_port;
        std::memcpy(own.to.ipv6, &in6addr_loopback, 16);
    } else {
        own.to.port = reinterpret_cast<sockaddr_in &>(storage).sin_port;
        own.to.ipv4 = platform_htonl(0x7F000001u);
    }
    return true;
}

// Makes one blocking recv with no time limit, so call it when data is already on its way. A closed
// connection and an error both give an empty string.
std::string receive_some(SOCKET sock) {
    char buffer[256];
    const int got = recv(sock, buffer, static_cast<int>(sizeof buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

TEST_F(Win32Services, Ipv6LiteralResolves) {
    unsigned char address[16];
    ASSERT_EQ(minisyslog_platform_native.ipv6_address("::1", address), 1);
    // The array starts uninitialised, so the zeros checked here must have been written by the
    // call: ::1 is fifteen zero bytes and a final 1.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(address[i], 0) << i;
    EXPECT_EQ(address[15], 1);
}

TEST_F(Win32Services, StreamConnectsSendsWholeAndSeesThePeerClose) {
    for (int family : {PLATFORM_IPV4, PLATFORM_IPV6}) {
        SCOPED_TRACE(family == PLATFORM_IPV6 ? "IPv6" : "IPv4");
        own_socket listener;
        ASSERT_TRUE(bind_own(listener, family, SOCK_STREAM)) << WSAGetLastError();
        const platform_socket sock = minisyslog_platform_native.open_socket(family, 1);
        ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
        // The connection can complete before accept is called, because the system finishes the
        // handshake for a listening socket and queues it. That lets one thread play both sides.
        ASSERT_EQ(minisyslog_platform_native.connect_socket(sock, &listener.to, 1000), 1)
            << minisyslog_platform_native.last_socket_error();
        const SOCKET peer = accept(listener.sock, nullptr, nullptr);
        ASSERT_NE(peer, INVALID_SOCKET);
        EXPECT_EQ(minisyslog_platform_native.stream_closed(sock), 0);
        // The frame is its length, a blank and the message: "<14>a frame" has 11 characters, and
        // with "11 " in front 14 are sent.
        EXPECT_EQ(minisyslog_platform_native.send_connected(sock, "11 <14>a frame", 14, 1000), 14);
        EXPECT_EQ(receive_some(peer), "11 <14>a frame");
        // No count of Winsock's: a bound, the send buffer's size.
        EXPECT_GT(minisyslog_platform_native.unacknowledged_bytes(sock), 0);
        // The peer's answer comes whole; nothing more is a time-out.
        char answer[64];
        // Nothing has been sent yet, so the wait of 100 ms runs out. The result -1 with a time-out
        // error must stay distinct from 0, which means that the peer has closed.
        EXPECT_EQ(minisyslog_platform_native.receive_some(sock, answer, sizeof answer, 100), -1);
        EXPECT_EQ(minisyslog_platform_native.last_socket_error(), PLATFORM_WSAETIMEDOUT);
        ASSERT_EQ(send(peer, "1 rsp 6 200 OK\n", 15, 0), 15);
        // Returns with the 15 bytes that arrived, although the buffer has room for 64; it must not
        // wait until the buffer is full.
        EXPECT_EQ(minisyslog_platform_native.receive_some(sock, answer, sizeof answer, 1000), 15);
        EXPECT_EQ(std::string(answer, 15), "1 rsp 6 200 OK\n");
        closesocket(peer);
        EXPECT_EQ(minisyslog_platform_native.receive_some(sock, answer, sizeof answer, 1000), 0);
        int closed = 0;
        // Looks up to 100 times with 10 ms between, about a second in all, since the close may
        // take a moment to show on this side.
        for (int i = 0; i < 100 && !closed; ++i) {
            closed = minisyslog_platform_native.stream_closed(sock);
            minisyslog_platform_native.sleep_ms(10);
        }
        EXPECT_EQ(closed, 1);
        minisyslog_platform_native.close_socket(sock);
    }
}

TEST_F(Win32Services, StreamWithoutListenerIsRefusedWithinTheBound) {
    own_socket gone;
    // Binding first yields a port that was free a moment ago; closing the listener then leaves
    // nobody there to answer.
    ASSERT_TRUE(bind_own(gone, PLATFORM_IPV4, SOCK_STREAM));
    const platform_address to = gone.to;
    closesocket(gone.sock);
    gone.sock = INVALID_SOCKET;
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV4, 1);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    const std::int64_t start = minisyslog_platform_native.clock_ms();
    EXPECT_EQ(minisyslog_platform_native.connect_socket(sock, &to, 1000), 0);
    // The limit of 1000 ms must hold in practice; 3000 leaves room for a slow machine and still
    // catches a connect that ignores it.
    EXPECT_LT(minisyslog_platform_native.clock_ms() - start, 3000);
    const int error = minisyslog_platform_native.last_socket_error();
    // Windows may retry a refused connection for longer than the limit given, so the time-out,
    // 10060, can come before the refusal.
    EXPECT_TRUE(error == PLATFORM_WSAECONNREFUSED || error == 10060) << error;
    minisyslog_platform_native.close_socket(sock);
}

TEST_F(Win32Services, ConnectedDatagramOverIpv6) {
    own_socket receiver;
    ASSERT_TRUE(bind_own(receiver, PLATFORM_IPV6, SOCK_DGRAM)) << WSAGetLastError();
    const platform_socket sock = minisyslog_platform_native.open_socket(PLATFORM_IPV6, 0);
    ASSERT_NE(sock, PLATFORM_INVALID_SOCKET);
    // For a datagram socket connecting only fixes the peer address, with no handshake, so that
    // send_connected needs no destination.
    ASSERT_EQ(minisyslog_platform_native.connect_socket(sock, &receiver.to, 1000), 1);
    EXPECT_EQ(minisyslog_platform_native.send_connected(sock, "<14>six\n", 8, 1000), 8);
    EXPECT_EQ(receive_some(receiver.sock), "<14>six\n");
    minisyslog_platform_native.close_socket(sock);
}

TEST_F(Win32Services, NoLocalSockets) {
    EXPECT_EQ(minisyslog_platform_native.has_local_sockets(), 0);
    EXPECT_EQ(minisyslog_platform_native.open_socket(PLATFORM_LOCAL, 0), PLATFORM_INVALID_SOCKET);
    // The refused family must also leave an error behind: 10047 is Winsock's code for an
    // unsupported address family.
    EXPECT_EQ(minisyslog_platform_native.last_socket_error(), 10047);
}

TEST(Win32Kernel, MonotonicClockAdvances) {
    const std::int64_t start = minisyslog_platform_native.clock_ms();
    minisyslog_platform_native.sleep_ms(50);
    // Ten milliseconds of slack cover the coarse steps in which the clock and the sleep may run.
    EXPECT_GE(minisyslog_platform_native.clock_ms() - start, 40);
}

}  // namespace
