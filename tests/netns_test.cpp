// The real ARP request, the adapter query and the client's destination on a
// link of the test's own:
// two network namespaces joined by a veth pair. The test thread enters the
// first namespace to ask; the second holds the peer. Nothing of this reaches
// the machine's own network namespace. Last, the demo where the machine's
// host name does not resolve.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/file_sink.h"
#include "client/transport.h"
#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/os_support.h"
#include "support/platform_override.h"
#include "support/posix_net.h"

namespace {

// A private test subnet: these addresses exist only inside the namespaces.
const char *const CLIENT_ADDRESS = "10.213.7.1";
const char *const PEER_ADDRESS = "10.213.7.2";
const char *const SILENT_ADDRESS = "10.213.7.99";  // nobody holds it
const char *const OFF_LINK_ADDRESS = "10.213.8.5";  // no link of the client's
const char *const CLIENT_MAC = "02:13:07:00:00:01";
const char *const PEER_MAC = "02:13:07:00:00:02";
const unsigned char PEER_HARDWARE[6] = {0x02, 0x13, 0x07, 0x00, 0x00, 0x02};
const char *const CLIENT_LINK = "msl-client";

std::uint32_t address_of(const char *text) { return minisyslog_platform.dotted_quad(text); }

// The client namespace and the peer namespace, joined by a veth pair.
struct TestLink {
    TestNetns client{"client"};
    TestNetns peer{"peer"};

    std::string build() {
        if (!client.ok())
            return client.error();
        if (!peer.ok())
            return peer.error();
        // The pair is made inside the client namespace with its far end put
        // straight into the peer's: neither end ever exists outside them.
        client.ip({"link", "add", CLIENT_LINK, "address", CLIENT_MAC, "type", "veth", "peer",
                   "name", "msl-peer", "address", PEER_MAC, "netns", peer.name()}) &&
            client.ip({"address", "add", std::string(CLIENT_ADDRESS) + "/24", "dev", CLIENT_LINK}) &&
            client.ip({"link", "set", CLIENT_LINK, "up"}) &&
            peer.ip({"address", "add", std::string(PEER_ADDRESS) + "/24", "dev", "msl-peer"}) &&
            peer.ip({"link", "set", "msl-peer", "up"}) && client.seal() && peer.seal();
        return !client.ok() ? client.error() : peer.error();
    }
};

class Netns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        unavailable = TestNetns::unavailable_reason();
        if (!unavailable.empty())
            return;
        link = std::make_unique<TestLink>();
        setup_error = link->build();
    }
    static void TearDownTestSuite() { link.reset(); }

    void SetUp() override {
        if (!unavailable.empty())
            GTEST_SKIP() << unavailable;
        ASSERT_EQ(setup_error, "");
    }

    static std::string unavailable, setup_error;
    static std::unique_ptr<TestLink> link;
};

std::string Netns::unavailable, Netns::setup_error;
std::unique_ptr<TestLink> Netns::link;

bool all_zero(const unsigned char hardware[6]) {
    for (int i = 0; i < 6; ++i)
        if (hardware[i])
            return false;
    return true;
}

TEST_F(Netns, ArpFindsThePeerAndGivesItsHardwareAddress) {
    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    unsigned char hardware[6] = {};
    EXPECT_EQ(minisyslog_platform.arp_request(address_of(PEER_ADDRESS), hardware), 1);
    EXPECT_EQ(std::memcmp(hardware, PEER_HARDWARE, 6), 0);
}

TEST_F(Netns, ArpForAnAddressNobodyHoldsGetsNoAnswerWithinOneSecond) {
    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    unsigned char hardware[6] = {};
    const long start = monotonic_ms();
    EXPECT_EQ(minisyslog_platform.arp_request(address_of(SILENT_ADDRESS), hardware), 1);
    const long waited = monotonic_ms() - start;
    EXPECT_TRUE(all_zero(hardware));
    // A functional bound with slack for a loaded machine, not a timing.
    EXPECT_LT(waited, 1500);
}

TEST_F(Netns, ArpOffTheLinkAndForTheOwnAddress) {
    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    unsigned char hardware[6] = {};
    // No link holds it: asked, and nobody answers.
    EXPECT_EQ(minisyslog_platform.arp_request(address_of(OFF_LINK_ADDRESS), hardware), 1);
    EXPECT_TRUE(all_zero(hardware));
    // The namespace's own address on the veth answers at once.
    EXPECT_EQ(minisyslog_platform.arp_request(address_of(CLIENT_ADDRESS), hardware), 1);
    EXPECT_FALSE(all_zero(hardware));
}

TEST_F(Netns, ArpOnALinkWithoutArpIsNoFacility) {
    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    ASSERT_TRUE(run_ip({"link", "set", CLIENT_LINK, "arp", "off"}));
    unsigned char hardware[6] = {};
    const int result = minisyslog_platform.arp_request(address_of(PEER_ADDRESS), hardware);
    ASSERT_TRUE(run_ip({"link", "set", CLIENT_LINK, "arp", "on"}));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(all_zero(hardware));
}

// What an unprivileged child saw of the ARP request.
struct UnprivilegedArp {
    int dropped;
    int peer_result;
    unsigned char peer_hardware[6];
    int silent_result;
    unsigned char silent_hardware[6];
};

int ask_without_privilege(void *shared) {
    auto *seen = static_cast<UnprivilegedArp *>(shared);
    seen->dropped = drop_privileges();
    if (!seen->dropped)
        return 1;
    seen->peer_result = minisyslog_platform.arp_request(address_of(PEER_ADDRESS), seen->peer_hardware);
    seen->silent_result =
        minisyslog_platform.arp_request(address_of(SILENT_ADDRESS), seen->silent_hardware);
    return 0;
}

TEST_F(Netns, WithoutPrivilegeTheNeighbourTableAnswers) {
    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    // The kernel knows the peer as a host that answered; the silent address
    // it does not know.
    ASSERT_TRUE(run_ip({"neigh", "replace", PEER_ADDRESS, "lladdr", PEER_MAC, "dev", CLIENT_LINK,
                        "nud", "reachable"}));

    UnprivilegedArp seen{};
    ASSERT_EQ(run_in_child(ask_without_privilege, &seen, sizeof seen), 0);
    ASSERT_TRUE(seen.dropped);
    EXPECT_EQ(seen.peer_result, 1);
    EXPECT_EQ(std::memcmp(seen.peer_hardware, PEER_HARDWARE, 6), 0);
    // No packet socket and no entry: there is no ARP facility to ask.
    EXPECT_EQ(seen.silent_result, 0);
    EXPECT_TRUE(all_zero(seen.silent_hardware));

    run_ip({"neigh", "flush", "dev", CLIENT_LINK});
}

TEST_F(Netns, AdapterNetmaskIsTheVethSubnet) {
    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    char text[64] = {};
    ASSERT_EQ(minisyslog_platform.adapter_netmask_text(text, sizeof text), 1);
    EXPECT_STREQ(text, "255.255.255.0");
}

TEST_F(Netns, AdapterQueryFailsWithOnlyLoopback) {
    TestNetns lonely("lonely");
    ASSERT_TRUE(lonely.seal()) << lonely.error();
    NetnsEntry inside(lonely);
    ASSERT_TRUE(inside.ok());
    char text[64] = "untouched";
    EXPECT_EQ(minisyslog_platform.adapter_netmask_text(text, sizeof text), 0);
}

TEST_F(Netns, UnknownHostNameIsNotFound) {
    if (!name_lookup_stays_in_namespace())
        GTEST_SKIP() << "host look-ups here may leave the namespace (nscd or an NSS service)";
    // Only loopback: a resolver query for the name cannot leave.
    TestNetns lonely("lonely");
    ASSERT_TRUE(lonely.seal()) << lonely.error();
    NetnsEntry inside(lonely);
    ASSERT_TRUE(inside.ok());
    std::uint32_t address = 0x12345678u;
    EXPECT_EQ(minisyslog_platform.host_address("minisyslog-no-such-host.invalid", &address), 0);
    EXPECT_EQ(address, 0x12345678u);
    // Host not found, or (as here, where no name server can be reached) the
    // resolver's "try again".
    const int code = minisyslog_platform.last_socket_error();
    EXPECT_TRUE(code == 11001 || code == 11002) << code;
}

// The client's own host name and address on the veth: this machine's name
// resolves to loopback, which would leave the test subnet off the client's
// local network and the ARP check untried.
const char *const CLIENT_HOST_NAME = "minisyslog-netns-client";

int client_host_name(char *buf, int size) {
    std::snprintf(buf, static_cast<std::size_t>(size), "%s", CLIENT_HOST_NAME);
    return 0;
}

int client_host_address(const char *name, std::uint32_t *address) {
    if (std::strcmp(name, CLIENT_HOST_NAME) != 0)
        return minisyslog_platform_native.host_address(name, address);
    *address = minisyslog_platform_native.dotted_quad(CLIENT_ADDRESS);
    return 1;
}

TEST_F(Netns, ClientSendsToThePeerAfterTheArpCheckAndRefusesASilentHost) {
    std::unique_ptr<UdpReceiver> daemon;
    {
        NetnsEntry in_peer(link->peer);
        ASSERT_TRUE(in_peer.ok());
        daemon = std::make_unique<UdpReceiver>(address_of(PEER_ADDRESS), platform_htons(514));
    }
    ASSERT_TRUE(daemon->ok());

    PlatformOverride keep;
    minisyslog_platform.host_name = client_host_name;
    minisyslog_platform.host_address = client_host_address;
    // The log file is not what this test is about: none.
    ASSERT_NE(syslog_set_logfile(""), nullptr);

    NetnsEntry inside(link->client);
    ASSERT_TRUE(inside.ok());
    // The process's one network start-up happens here, inside the client
    // namespace: its netmask is the veth's.
    ASSERT_NE(syslog_set_loghost(PEER_ADDRESS), nullptr) << syslog_last_error();
    ASSERT_EQ(openlog("netns", LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    EXPECT_EQ(platform_ntohl(syslog_state.netmask), 0xFFFFFF00u);
    EXPECT_EQ(syslog(LOG_INFO, "hello %s", "peer"), 0) << syslog_last_error();

    const char *const expected[] = {
        "<14>netns: syslog client at 10.213.7.1 started.\n",
        "<14>netns: Logging to host 10.213.7.2 (10.213.7.2)\n",
        "<14>netns: hello peer\n",
    };
    for (const char *datagram : expected) {
        std::string got;
        ASSERT_TRUE(daemon->receive(&got, 2000)) << "missing: " << datagram;
        EXPECT_EQ(got, datagram);
    }

    // Nobody holds this address on the link: the ARP check refuses it.
    EXPECT_EQ(syslog_open_destination(SILENT_ADDRESS), -1);
    EXPECT_STREQ(syslog_last_error(), "Host not reachable by ARP-request");
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
    EXPECT_EQ(syslog_state.dest_addr, address_of(SILENT_ADDRESS));
    closelog();
    syslog_set_logfile(nullptr);
}

}  // namespace

namespace {

// The demo in a namespace of its own where the machine's host name is one
// that resolves nowhere, as often in containers: its messages still reach
// a receiver on 127.0.0.1, after a start-up with the local address 0.0.0.0.
const char UNRESOLVABLE_HOST_NAME[] = "minisyslog-unresolvable-host";
std::string demo_loghost;

int run_demo_under_unresolvable_name(void *) {
    if (unshare(CLONE_NEWUTS) != 0 ||
        sethostname(UNRESOLVABLE_HOST_NAME, sizeof UNRESOLVABLE_HOST_NAME - 1) != 0)
        return 120;
    std::uint32_t address = 0;
    if (minisyslog_platform_native.host_address(UNRESOLVABLE_HOST_NAME, &address))
        return 121;  // it resolves after all: the test would prove nothing
    const ProcessResult demo = run_process({MINISYSLOG_DEMO_PATH, demo_loghost}, ".");
    return demo.started ? demo.exit_status : 122;
}

TEST(UnresolvableHostName, DemoStillReachesTheDaemonOnLoopback) {
    const std::string unavailable = TestNetns::unavailable_reason();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    if (!name_lookup_stays_in_namespace())
        GTEST_SKIP() << "host look-ups here may leave the namespace (nscd or an NSS service)";
    TestNetns lonely("unresolvable");
    ASSERT_TRUE(lonely.ip({"link", "set", "lo", "up"}) && lonely.seal()) << lonely.error();
    NetnsEntry inside(lonely);
    ASSERT_TRUE(inside.ok());
    UdpReceiver daemon(minisyslog_platform.dotted_quad("127.0.0.1"));
    ASSERT_TRUE(daemon.ok());
    demo_loghost = "127.0.0.1:" + std::to_string(platform_ntohs(daemon.port()));

    int no_result = 0;
    EXPECT_EQ(run_in_child(run_demo_under_unresolvable_name, &no_result, sizeof no_result), 0);
    std::vector<std::string> got;
    std::string datagram;
    while (daemon.receive(&datagram, 2000))
        got.push_back(datagram);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_NE(got[0].find("demo[") , std::string::npos);
    EXPECT_NE(got[0].find("]: syslog client at 0.0.0.0 started.\n"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("]: Logging to host " + demo_loghost + " (127.0.0.1)\n"), std::string::npos)
        << got[1];
    EXPECT_NE(got[7].find("]: Leaving main()\n"), std::string::npos) << got[7];
}

}  // namespace
