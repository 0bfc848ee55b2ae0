// The network destination: start-up, netmask, resolution, the reachability
// checks and the UDP socket. Failures that the real services cannot give on
// demand come from replaced ones; no test here sends a datagram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/compose.h"
#include "support/client_fixture.h"
#include "client/net_text.h"
#include "support/format_check.h"

namespace {

constexpr int UNKNOWN_CODE = 77777;  // a socket error code no system has a text for
// The fallback text shows the code as eight hexadecimal digits: 77777 is 0x12FD1, padded to
// 00012FD1.
const char UNKNOWN_CODE_TEXT[] = "Unknown error 0x00012FD1";

// Converts through the native table, not the replaceable one, so expected values do not depend on
// what a test has replaced.
std::uint32_t address_of(const char *dotted) { return minisyslog_platform_native.dotted_quad(dotted); }

// Scripted services, set by each test before it replaces the entries.
std::uint32_t scripted_local_address = 0;
// Only the pointer is kept, so the text must live until the last query; the tests assign string
// literals.
const char *scripted_netmask = nullptr;  // null: the adapter query fails
int startup_calls = 0;
// Both look-up replacements append here, so the size counts look-ups and the order shows which
// name was asked first.
std::vector<std::string> looked_up;
std::vector<platform_socket> broadcast_sockets;
std::vector<platform_socket> closed_sockets;
// At namespace scope because the replacement that fills it is a lambda without captures, which can
// become a plain function pointer.
std::vector<int> error_text_sizes;

// Returns 0, the failing answer, and counts its calls so that a test can prove a failed start-up
// is not tried again.
int failing_startup() {
    ++startup_calls;
    return 0;
}
int unknown_socket_error() { return UNKNOWN_CODE; }
// Gives the same address for every name; which name was asked can be seen only in looked_up.
int scripted_host_address(const char *name, std::uint32_t *address) {
    looked_up.push_back(name);
    *address = scripted_local_address;
    return 1;
}
// Records the name but leaves the address target unwritten, so a caller that ignored the 0 would
// use whatever it held before.
int no_host_address(const char *name, std::uint32_t *) {
    looked_up.push_back(name);
    return 0;
}
// With no netmask set it returns 0 and leaves the buffer alone; otherwise snprintf cuts to the
// given size and ends the text.
int scripted_adapter(char *buf, int size) {
    if (!scripted_netmask)
        return 0;
    std::snprintf(buf, static_cast<std::size_t>(size), "%s", scripted_netmask);
    return 1;
}
// Records the socket and then makes the real call, so the test observes the step without changing
// how the socket behaves.
void recording_broadcast(platform_socket sock) {
    broadcast_sockets.push_back(sock);
    minisyslog_platform_native.enable_broadcast(sock);
}
// Passes the socket on to the native close after noting it; recording alone would leave every
// socket of the test open.
void recording_close(platform_socket sock) {
    closed_sockets.push_back(sock);
    minisyslog_platform_native.close_socket(sock);
}

// The service entries are plain function pointers and cannot reach fixture members. The
// replacements therefore keep their state at namespace scope, where it outlives a single test, and
// the constructor has to reset it before each one.
class DestinationTest : public ClientTest {
protected:
    // Runs after the ClientTest constructor, so these two entries replace whatever the base put
    // there. scripted_local_address is not reset: a test that installs scripted_host_address sets
    // it first.
    DestinationTest() {
        startup_calls = 0;
        looked_up.clear();
        broadcast_sockets.clear();
        closed_sockets.clear();
        error_text_sizes.clear();
        scripted_netmask = nullptr;
        minisyslog_platform.enable_broadcast = recording_broadcast;
        minisyslog_platform.close_socket = recording_close;
    }

    // A start-up that learns the given local address and netmask.
    void start_with(const char *local, const char *netmask) {
        scripted_local_address = address_of(local);
        scripted_netmask = netmask;
        minisyslog_platform.host_address = scripted_host_address;
        minisyslog_platform.adapter_netmask_text = scripted_adapter;
        // The start-up must run while the scripted entries are in place, because address and
        // netmask are learnt only once. A failed ASSERT here leaves this helper, not the calling
        // test.
        ASSERT_EQ(syslog_net_init(), 1);
        // Later look-ups of host names are not the own name's.
        minisyslog_platform.host_address = no_host_address;
    }
};

TEST_F(DestinationTest, StartupLearnsAddressPortAndNetmaskOnce) {
    scripted_local_address = address_of("192.168.1.10");
    scripted_netmask = "255.255.252.0";
    minisyslog_platform.host_address = scripted_host_address;
    minisyslog_platform.adapter_netmask_text = scripted_adapter;

    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_EQ(syslog_state.net_tried, 1);
    EXPECT_EQ(syslog_state.net_ok, 1);
    EXPECT_EQ(syslog_state.local_addr, address_of("192.168.1.10"));
    EXPECT_EQ(syslog_state.netmask, address_of("255.255.252.0"));
    EXPECT_EQ(syslog_state.dest_port, receiver_.port());
    EXPECT_STREQ(syslog_last_error(), "");
    // The only look-up of a start-up is the one for the machine's own name.
    ASSERT_EQ(looked_up.size(), 1u);

    // The second call answers from net_tried and net_ok; an unchanged look-up count shows that
    // nothing was learnt again.
    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_EQ(looked_up.size(), 1u);
}

// The native service_port is put back because the other start-ups here get the receiver's port
// from that entry. The netmask is left unchecked, as it depends on the machine, and the address
// only has to be non-zero.
TEST_F(DestinationTest, StartupWithTheRealServices) {
    minisyslog_platform.service_port = minisyslog_platform_native.service_port;
    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_NE(syslog_state.local_addr, 0u);
    // The syslog service, listed or not, is port 514.
    EXPECT_EQ(platform_ntohs(syslog_state.dest_port), 514);
}

// A failed start-up is remembered as net_tried 1 with net_ok 0. That pair lets later calls refuse
// at once, without asking the services again.
TEST_F(DestinationTest, StartupFailureIsTheAnswerForTheRestOfTheProcess) {
    minisyslog_platform.socket_startup = failing_startup;
    minisyslog_platform.last_socket_error = unknown_socket_error;

    EXPECT_EQ(syslog_net_init(), 0);
    // The text is a fixed prefix followed by the text for last_socket_error, which is replaced
    // here to make the whole string predictable.
    EXPECT_EQ(std::string(syslog_last_error()), std::string("Winsock init failed; ") + UNKNOWN_CODE_TEXT);
    EXPECT_EQ(syslog_state.net_tried, 1);
    EXPECT_EQ(syslog_state.net_ok, 0);

    // Later calls only answer: no new attempt, no new text.
    syslog_set_last_error("untouched");
    // Each function refuses with its own failure value: 0, -1 and a null pointer. Callers have to
    // test for the right one.
    EXPECT_EQ(syslog_net_init(), 0);
    EXPECT_EQ(syslog_open_destination("127.0.0.1"), -1);
    EXPECT_EQ(syslog_set_loghost("127.0.0.1"), nullptr);
    EXPECT_STREQ(syslog_last_error(), "untouched");
    EXPECT_EQ(startup_calls, 1);
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);

    // "0.0.0.0" needs no network.
    const char *stored = syslog_set_loghost("0.0.0.0");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "0.0.0.0");
    // Pointer equality, not text equality: the caller receives the client's stored text itself.
    EXPECT_EQ(stored, syslog_state.loghost);
}

// With no host name there is nothing to look up, and start-up still succeeds. The netmask query
// fails too, because scripted_netmask is still null from the constructor, so its error text is the
// one left at the end.
TEST_F(DestinationTest, UnreadableHostNameLeavesTheLocalAddressZero) {
    minisyslog_platform.host_name = [](char *, int) { return -1; };
    minisyslog_platform.host_address = no_host_address;
    minisyslog_platform.adapter_netmask_text = scripted_adapter;

    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_TRUE(looked_up.empty());
    EXPECT_EQ(syslog_state.local_addr, 0u);
    // The classful rule for 0.0.0.0.
    EXPECT_EQ(syslog_state.netmask, address_of("255.0.0.0"));
    EXPECT_STREQ(syslog_last_error(), "Failed to get netmask");
}

// The netmask query succeeds here on purpose: a failure would put its own text over the one about
// the local address.
TEST_F(DestinationTest, OwnNameNotFoundLeavesTheLocalAddressZero) {
    minisyslog_platform.host_address = no_host_address;
    scripted_netmask = "255.255.255.0";
    minisyslog_platform.adapter_netmask_text = scripted_adapter;
    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_STREQ(syslog_last_error(), "Failed to get local IP-address");
    // A missing local address is not a failed start-up: port and netmask are still filled in and
    // the network stays usable.
    EXPECT_EQ(syslog_state.net_ok, 1);
    EXPECT_EQ(syslog_state.local_addr, 0u);
    EXPECT_EQ(syslog_state.dest_port, receiver_.port());
    EXPECT_EQ(syslog_state.netmask, address_of("255.255.255.0"));
    // The failed look-up is not repeated either; the count below stays at one.
    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_EQ(looked_up.size(), 1u);

    // The daemon is still reached: a dotted quad needs no look-up.
    ASSERT_EQ(syslog_open_destination("127.0.0.1"), 0) << syslog_last_error();
    EXPECT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
}

// A 0 from service_port means that the service is not listed; start-up then takes the fixed port
// and still succeeds.
TEST_F(DestinationTest, UnlistedServiceGivesPort514) {
    minisyslog_platform.service_port = [](const char *, const char *, std::uint16_t *) { return 0; };
    EXPECT_EQ(syslog_net_init(), 1);
    EXPECT_EQ(syslog_state.dest_port, platform_htons(514));
}

TEST_F(DestinationTest, FailedAdapterQueryTakesTheClassfulNetmask) {
    const struct {
        const char *local, *netmask;
    } rows[] = {
        {"10.1.2.3", "255.0.0.0"},       {"127.0.0.1", "255.0.0.0"},
        {"172.16.0.5", "255.255.0.0"},   {"191.255.0.1", "255.255.0.0"},
        {"192.168.1.10", "255.255.255.0"}, {"223.1.1.1", "255.255.255.0"},
        {"224.0.0.1", "255.255.255.255"}, {"255.1.1.1", "255.255.255.255"},
    };
    for (const auto &row : rows) {
        // Start-up learns its values once per state, so each row needs an empty record; without it
        // the later rows would see the first row's netmask.
        syslog_state = syslog_state_record{};
        syslog_settings_changed();
        scripted_local_address = address_of(row.local);
        minisyslog_platform.host_address = scripted_host_address;
        minisyslog_platform.adapter_netmask_text = scripted_adapter;
        EXPECT_EQ(syslog_net_init(), 1) << row.local;
        EXPECT_EQ(syslog_state.netmask, address_of(row.netmask)) << row.local;
        // The fallback is reported although start-up returned 1, so a text in last_error does not
        // by itself mean failure.
        EXPECT_STREQ(syslog_last_error(), "Failed to get netmask") << row.local;
    }
}

// The return value tells whether the query worked, not whether its text was a netmask: "no mask"
// gives 1 and stores the conversion's failure value. The 12345 is a marker that shows whether the
// target was written.
TEST_F(DestinationTest, AdapterNetmaskStoresTheQueryUnchangedOrLeavesTheTarget) {
    minisyslog_platform.adapter_netmask_text = scripted_adapter;
    std::uint32_t target = 12345;
    scripted_netmask = "255.255.255.128";
    EXPECT_EQ(syslog_adapter_netmask(&target), 1);
    EXPECT_EQ(target, address_of("255.255.255.128"));
    scripted_netmask = "no mask";
    EXPECT_EQ(syslog_adapter_netmask(&target), 1);
    EXPECT_EQ(target, PLATFORM_INADDR_NONE);

    scripted_netmask = nullptr;
    target = 12345;
    EXPECT_EQ(syslog_adapter_netmask(&target), 0);
    EXPECT_EQ(target, 12345u);
    EXPECT_STREQ(syslog_last_error(), "Failed to get netmask");
}

TEST_F(DestinationTest, ResolveHostTakesDottedQuadsFirstThenNames) {
    minisyslog_platform.host_address = scripted_host_address;
    scripted_local_address = address_of("10.9.8.7");

    EXPECT_EQ(syslog_resolve_host("192.0.2.44"), address_of("192.0.2.44"));
    EXPECT_EQ(syslog_resolve_host("daemon.example"), address_of("10.9.8.7"));
    // All ones is the dotted-quad conversion's failure value.
    EXPECT_EQ(syslog_resolve_host("255.255.255.255"), address_of("10.9.8.7"));
    EXPECT_EQ(looked_up, (std::vector<std::string>{"daemon.example", "255.255.255.255"}));

    // Texts that convert to 0.0.0.0 give the failure value without a text.
    EXPECT_EQ(syslog_resolve_host("0.0.0.0"), 0u);
    // The same 0 is returned for an unknown host; only last_error, empty here, tells the two
    // apart.
    EXPECT_EQ(syslog_resolve_host("0"), 0u);
    EXPECT_STREQ(syslog_last_error(), "");

    minisyslog_platform.host_address = no_host_address;
    EXPECT_EQ(syslog_resolve_host("nosuchhost.invalid"), 0u);
    EXPECT_STREQ(syslog_last_error(), "Unknown host `nosuchhost.invalid'");
}

TEST_F(DestinationTest, ReachabilityChecksFollowSubnetAndBroadcast) {
    const struct {
        const char *local, *netmask, *destination;
        bool arp, broadcast;
    } rows[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.20", true, false},
        {"192.168.1.10", "255.255.255.0", "192.168.1.255", false, true},
        {"192.168.1.10", "255.255.255.0", "127.0.0.1", false, false},
        {"192.168.1.10", "255.255.255.0", "10.0.0.255", false, true},
        {"192.168.1.10", "255.255.255.0", "10.0.0.1", false, false},
        {"192.168.1.10", "255.255.255.255", "192.168.1.10", false, true},
        {"192.168.1.10", "255.255.255.255", "10.1.1.1", false, true},
        {"192.168.1.10", "0.0.0.0", "10.1.1.1", true, false},
        {"192.168.1.10", "0.0.0.0", "192.0.2.254", true, false},
        // Loopback never goes out on a link: no ARP check, even where the
        // own name and the daemon share the loopback subnet.
        {"192.168.1.10", "0.0.0.0", "127.0.0.1", false, false},
        {"127.0.0.1", "255.0.0.0", "127.0.0.1", false, false},
        {"127.0.0.1", "255.255.255.0", "127.0.0.5", false, false},
    };
    for (const auto &row : rows) {
        const std::string label = std::string(row.destination) + " from " + row.local + "/" + row.netmask;
        // The log is closed while the state still belongs to the earlier row; the record is
        // emptied only afterwards.
        closelog();
        syslog_state = syslog_state_record{};
        syslog_settings_changed();
        start_with(row.local, row.netmask);
        // The ARP list grows over all rows, so a row counts from here; the broadcast list is
        // cleared instead.
        const std::size_t arp_before = arp_requests().size();
        broadcast_sockets.clear();

        EXPECT_EQ(syslog_open_destination(row.destination), 0) << label;
        EXPECT_EQ(syslog_state.dest_addr, address_of(row.destination)) << label;
        EXPECT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET) << label;
        EXPECT_EQ(arp_requests().size() - arp_before, row.arp ? 1u : 0u) << label;
        EXPECT_EQ(broadcast_sockets.size(), row.broadcast ? 1u : 0u) << label;
        // A failed EXPECT does not stop the row, so the emptiness test is needed before element 0
        // is read.
        if (row.broadcast && !broadcast_sockets.empty()) {
            EXPECT_EQ(broadcast_sockets[0], syslog_transport_socket()) << label;
        }
    }
}

TEST_F(DestinationTest, SubnetAndBroadcastTests) {
    start_with("192.168.1.10", "255.255.255.0");
    EXPECT_EQ(syslog_on_local_net(address_of("192.168.1.1")), 1);
    EXPECT_EQ(syslog_on_local_net(address_of("192.168.2.1")), 0);
    EXPECT_EQ(syslog_is_broadcast(address_of("192.168.1.255")), 1);
    EXPECT_EQ(syslog_is_broadcast(address_of("10.20.30.255")), 1);
    EXPECT_EQ(syslog_is_broadcast(address_of("192.168.1.254")), 0);
}

// The ARP check comes after resolution and before the socket: a refusal leaves dest_addr filled in
// and no socket. A non-zero dest_addr is therefore no sign of an open destination.
TEST_F(DestinationTest, SilentArpRequestRefusesTheDestination) {
    start_with("192.168.1.10", "255.255.255.0");
    set_arp_answer(ArpAnswer::silent);
    EXPECT_EQ(syslog_open_destination("192.168.1.20"), -1);
    EXPECT_STREQ(syslog_last_error(), "Host not reachable by ARP-request");
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(syslog_state.dest_addr, address_of("192.168.1.20"));
    ASSERT_EQ(arp_requests().size(), 1u);
    EXPECT_EQ(arp_requests()[0], address_of("192.168.1.20"));
    EXPECT_EQ(syslog_arp_check(address_of("192.168.1.20")), 0);
}

// When the system offers no way to send an ARP request, the check lets the destination through and
// leaves no error text.
TEST_F(DestinationTest, MissingArpFacilityCountsAsReachable) {
    start_with("192.168.1.10", "255.255.255.0");
    set_arp_answer(ArpAnswer::no_facility);
    EXPECT_EQ(syslog_open_destination("192.168.1.20"), 0);
    EXPECT_STREQ(syslog_last_error(), "");
    EXPECT_NE(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
}

TEST_F(DestinationTest, ReopeningClosesTheEarlierSocketFirst) {
    start_with("192.168.1.10", "255.255.255.0");
    ASSERT_EQ(syslog_open_destination("127.0.0.1"), 0);
    // Kept now, because the client forgets its handle when it closes the socket.
    const platform_socket first = syslog_transport_socket();

    // Even when the new destination fails, the earlier socket is gone.
    EXPECT_EQ(syslog_open_destination("nosuchhost.invalid"), -1);
    EXPECT_STREQ(syslog_last_error(), "Unknown host `nosuchhost.invalid'");
    // Comparing the whole list shows that the socket was closed exactly once and nothing else was
    // closed.
    EXPECT_EQ(closed_sockets, std::vector<platform_socket>{first});
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(syslog_state.dest_addr, 0u);

    // A text converting to 0.0.0.0: -1 with last_error as it was.
    syslog_set_last_error("earlier");
    EXPECT_EQ(syslog_open_destination("0"), -1);
    EXPECT_STREQ(syslog_last_error(), "earlier");
}

// Loopback passes without an ARP request, so the opening gets as far as the socket; the invalid
// handle then gives -1 with the system's error text behind the prefix.
TEST_F(DestinationTest, SocketCreationFailureIsReportedWithItsErrorText) {
    start_with("192.168.1.10", "255.255.255.0");
    minisyslog_platform.open_socket = [](int, int) { return PLATFORM_INVALID_SOCKET; };
    minisyslog_platform.last_socket_error = unknown_socket_error;
    EXPECT_EQ(syslog_open_destination("127.0.0.1"), -1);
    EXPECT_EQ(std::string(syslog_last_error()),
              std::string("socket() failed; ") + UNKNOWN_CODE_TEXT);
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
}

TEST_F(DestinationTest, NetErrorTextCutsLineEndsAndFallsBack) {
    minisyslog_platform.last_socket_error = unknown_socket_error;
    // The system has no text for this code, so the hexadecimal fallback is used.
    EXPECT_STREQ(syslog_net_error_text(), UNKNOWN_CODE_TEXT);

    // Static, because a lambda without captures can use it while an automatic variable would need
    // a capture.
    static const char *system_text = nullptr;
    minisyslog_platform.system_error_text = [](std::uint32_t, char *buf, int size) {
        error_text_sizes.push_back(size);
        std::snprintf(buf, static_cast<std::size_t>(size), "%s", system_text);
        return 1;
    };
    // The text ends at the first line end, so a second line is dropped as well. The %1 row shows
    // that insert marks are kept as plain characters.
    const struct {
        const char *system, *expected;
    } rows[] = {
        {"The host is down.\r\n", "The host is down."},
        {"First line.\r\nSecond line.\r\n", "First line."},
        {"No line end", "No line end"},
        {"Insert %1 stays\r\n", "Insert %1 stays"},
    };
    for (const auto &row : rows) {
        system_text = row.system;
        EXPECT_STREQ(syslog_net_error_text(), row.expected) << row.system;
    }
    // Room for 255 characters in the 256-byte buffer.
    EXPECT_EQ(error_text_sizes.front(), 255);
}

TEST_F(DestinationTest, NetErrorTextOfARealCode) {
    minisyslog_platform.last_socket_error = [] { return PLATFORM_WSAEMSGSIZE; };
    // Copied into a string at once, so the checks below do not depend on how long the returned
    // pointer stays good.
    const std::string text = syslog_net_error_text();
    EXPECT_FALSE(text.empty());
#ifdef _WIN32
    // The system's message table decides; Wine's has no text for this code.
    EXPECT_EQ(text, socket_error_text(PLATFORM_WSAEMSGSIZE, ""));
#else
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
#endif
    // Holds on both branches: a line end inside the text would break the one-line form of
    // last_error.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

TEST_F(DestinationTest, SetLoghostKeepsACopyAndReportsRefusal) {
    EXPECT_EQ(syslog_set_loghost(nullptr), nullptr);
    EXPECT_EQ(syslog_state.loghost, nullptr);

    // An array the test can write to, so that changing it later shows whether the client kept the
    // pointer or a copy.
    char name[] = "127.0.0.1";
    const char *stored = syslog_set_loghost(name);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, name);
    EXPECT_EQ(stored, syslog_state.loghost);
    name[0] = 'X';
    EXPECT_STREQ(syslog_state.loghost, "127.0.0.1");
    // No socket yet: the host takes effect at the next opening.
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);

    // The returned text may be handed back.
    stored = syslog_set_loghost(stored);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "127.0.0.1");

    minisyslog_platform.host_address = no_host_address;
    // Null reports the refusal, yet the name is stored all the same, as the checks below show.
    EXPECT_EQ(syslog_set_loghost("nosuchhost.invalid"), nullptr);
    EXPECT_STREQ(syslog_last_error(), "Unknown host `nosuchhost.invalid'");
    ASSERT_NE(syslog_state.loghost, nullptr);
    EXPECT_STREQ(syslog_state.loghost, "nosuchhost.invalid");

    // A null host clears the stored one and also returns null, so null means failure only when a
    // host was given.
    EXPECT_EQ(syslog_set_loghost(nullptr), nullptr);
    EXPECT_EQ(syslog_state.loghost, nullptr);
}

// The network is not started for this host: net_tried stays 0, so a later real host still gets its
// first attempt.
TEST_F(DestinationTest, SetLoghostNoDaemonStartsNothing) {
    const char *stored = syslog_set_loghost("0.0.0.0");
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored, "0.0.0.0");
    EXPECT_EQ(syslog_state.net_tried, 0);
}

}  // namespace
