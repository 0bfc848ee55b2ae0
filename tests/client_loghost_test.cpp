// The log host texts: each form with its transport, address kind, name and
// port, and the malformed texts with the reason each is refused for, as
// the reader gives it and as syslog_set_loghost reports it; lists of
// destinations, taken or refused whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/loghost.h"
#include "support/client_fixture.h"

namespace {

struct form_case {
    const char *text;
    int transport;
    int family;
    const char *name;
    unsigned port;  // 0: the transport's default
};

const form_case forms[] = {
    {"127.0.0.1", SYSLOG_UDP, PLATFORM_IPV4, "127.0.0.1", 0},
    {"localhost", SYSLOG_UDP, PLATFORM_IPV4, "localhost", 0},
    {"0", SYSLOG_UDP, PLATFORM_IPV4, "0", 0},
    {"255.255.255.255", SYSLOG_UDP, PLATFORM_IPV4, "255.255.255.255", 0},
    {"127.0.0.1:5514", SYSLOG_UDP, PLATFORM_IPV4, "127.0.0.1", 5514},
    {"logs.example:1", SYSLOG_UDP, PLATFORM_IPV4, "logs.example", 1},
    {"localhost:65535", SYSLOG_UDP, PLATFORM_IPV4, "localhost", 65535},
    {"::1", SYSLOG_UDP, PLATFORM_IPV6, "::1", 0},
    {"fe80::1:514", SYSLOG_UDP, PLATFORM_IPV6, "fe80::1:514", 0},  // all address
    {"::ffff:127.0.0.1", SYSLOG_UDP, PLATFORM_IPV6, "::ffff:127.0.0.1", 0},
    {"[::1]", SYSLOG_UDP, PLATFORM_IPV6, "::1", 0},
    {"[::1]:5514", SYSLOG_UDP, PLATFORM_IPV6, "::1", 5514},
    {"[2001:db8::7]:514", SYSLOG_UDP, PLATFORM_IPV6, "2001:db8::7", 514},
    {"udp://127.0.0.1", SYSLOG_UDP, PLATFORM_IPV4, "127.0.0.1", 0},
    {"udp://127.0.0.1:5514", SYSLOG_UDP, PLATFORM_IPV4, "127.0.0.1", 5514},
    {"UDP://[::1]:9", SYSLOG_UDP, PLATFORM_IPV6, "::1", 9},
    {"tcp://127.0.0.1", SYSLOG_TCP, PLATFORM_IPV4, "127.0.0.1", 0},
    {"tcp://logs.example:6514", SYSLOG_TCP, PLATFORM_IPV4, "logs.example", 6514},
    {"tcp://[::1]:10514", SYSLOG_TCP, PLATFORM_IPV6, "::1", 10514},
    {"tcp://::1", SYSLOG_TCP, PLATFORM_IPV6, "::1", 0},
    {"tls://127.0.0.1", SYSLOG_TLS, PLATFORM_IPV4, "127.0.0.1", 0},
    {"TLS://logs.example:10514", SYSLOG_TLS, PLATFORM_IPV4, "logs.example", 10514},
    {"tls://[::1]:6514", SYSLOG_TLS, PLATFORM_IPV6, "::1", 6514},
    {"tls://::1", SYSLOG_TLS, PLATFORM_IPV6, "::1", 0},
    {"relp://127.0.0.1", SYSLOG_RELP, PLATFORM_IPV4, "127.0.0.1", 0},
    {"RELP://logs.example:20514", SYSLOG_RELP, PLATFORM_IPV4, "logs.example", 20514},
    {"relp://[::1]:2514", SYSLOG_RELP, PLATFORM_IPV6, "::1", 2514},
    {"/dev/log", SYSLOG_LOCAL, PLATFORM_LOCAL, "/dev/log", 0},
    {"/tmp/a:b/[x]", SYSLOG_LOCAL, PLATFORM_LOCAL, "/tmp/a:b/[x]", 0},
};

TEST(LoghostTest, EachFormGivesItsTransportAddressAndPort) {
    for (const form_case &c : forms) {
        SCOPED_TRACE(c.text);
        syslog_loghost host;
        ASSERT_EQ(syslog_read_loghost(c.text, &host), nullptr);
        EXPECT_EQ(host.transport, c.transport);
        EXPECT_EQ(host.family, c.family);
        EXPECT_STREQ(host.name, c.name);
        EXPECT_EQ(host.port, c.port);
    }
}

struct refusal_case {
    const char *text;
    const char *reason;
};

const refusal_case refusals[] = {
    {"", "no host is named"},
    {":514", "no host is named"},
    {"udp://", "no host is named"},
    {"tcp://:514", "no host is named"},
    {"tls://", "no host is named"},
    {"tls://127.0.0.1:0", "the port is not a number from 1 to 65535"},
    {"tls://[::1", "the '[' has no closing ']'"},
    {"[]:514", "the text in brackets is no IPv6 address"},
    {"127.0.0.1:", "the port is not a number from 1 to 65535"},
    {"127.0.0.1:0", "the port is not a number from 1 to 65535"},
    {"127.0.0.1:65536", "the port is not a number from 1 to 65535"},
    {"127.0.0.1:99999999999", "the port is not a number from 1 to 65535"},
    {"127.0.0.1:51x", "the port is not a number from 1 to 65535"},
    {"127.0.0.1:-1", "the port is not a number from 1 to 65535"},
    {"127.0.0.1: 514", "the port is not a number from 1 to 65535"},
    {"[::1]:", "the port is not a number from 1 to 65535"},
    {"[::1]:http", "the port is not a number from 1 to 65535"},
    {"[::1", "the '[' has no closing ']'"},
    {"tcp://[::1:514", "the '[' has no closing ']'"},
    {"::1]", "the ']' has no opening '['"},
    {"[::1]514", "only ':PORT' may follow the ']'"},
    {"[::1]]", "only ':PORT' may follow the ']'"},
    {"[localhost]:514", "the text in brackets is no IPv6 address"},
    {"[127.0.0.1]", "the text in brackets is no IPv6 address"},
    {"host:5:14", "an IPv6 address with a port needs brackets: [ADDRESS]:PORT"},
    {"ftp://127.0.0.1", "the scheme is none of udp://, tcp://, tls:// and relp://"},
    {"://127.0.0.1", "the scheme is none of udp://, tcp://, tls:// and relp://"},
    {"unix:///dev/log", "the scheme is none of udp://, tcp://, tls:// and relp://"},
    {"tlss://127.0.0.1", "the scheme is none of udp://, tcp://, tls:// and relp://"},
};

TEST(LoghostTest, MalformedTextsAreRefusedWithWhatIsWrong) {
    for (const refusal_case &c : refusals) {
        SCOPED_TRACE(c.text);
        syslog_loghost host;
        const char *reason = syslog_read_loghost(c.text, &host);
        ASSERT_NE(reason, nullptr);
        EXPECT_STREQ(reason, c.reason);
    }
}

TEST(LoghostTest, OverlongNamesAndPathsAreRefused) {
    syslog_loghost host;
    const std::string name(255, 'h');
    EXPECT_EQ(syslog_read_loghost(name.c_str(), &host), nullptr);
    EXPECT_STREQ(syslog_read_loghost((name + "h").c_str(), &host),
                 "the host is longer than 255 characters");
    const std::string path = "/" + std::string(PLATFORM_LOCAL_PATH_SIZE - 2, 'p');
    EXPECT_EQ(syslog_read_loghost(path.c_str(), &host), nullptr);
    EXPECT_STREQ(syslog_read_loghost((path + "p").c_str(), &host),
                 "the socket path is longer than 107 characters");
}

class SetLoghostTest : public ClientTest {};

// The reason reaches last_error with the text as given; the copy stays
// stored, as for a host that is not found.
TEST_F(SetLoghostTest, RefusalNamesTheTextAndWhatIsWrong) {
    for (const refusal_case &c : refusals) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(syslog_set_loghost(c.text), nullptr);
        EXPECT_EQ(std::string(syslog_last_error()),
                  std::string("Bad log host `") + c.text + "': " + c.reason);
        ASSERT_NE(syslog_state.loghost, nullptr);
        EXPECT_STREQ(syslog_state.loghost, c.text);
    }
}

struct form_row {
    std::string text;
    const char *error;  // null: taken
};

// A list of one to four members is stored as given; more, an empty member
// or a malformed one refuse the list and leave the setting as it was.
TEST_F(SetLoghostTest, ListsOfOneToFourAreTakenAndAnyOtherFormChangesNothing) {
    const std::string before = "udp://127.0.0.1:600";
    const form_row rows[] = {
        {"tcp://127.0.0.1:601,udp://127.0.0.1:602", nullptr},
        {"127.0.0.1,udp://127.0.0.1:603,tcp://127.0.0.1:604,relp://127.0.0.1:605", nullptr},
        {"127.0.0.1:606", nullptr},
        {"127.0.0.1:1,127.0.0.1:2,127.0.0.1:3,127.0.0.1:4,127.0.0.1:5",
         "Bad log host `127.0.0.1:1,127.0.0.1:2,127.0.0.1:3,127.0.0.1:4,127.0.0.1:5': more than 4 destinations"},
        {"tcp://127.0.0.1,,udp://127.0.0.1",
         "Bad log host `tcp://127.0.0.1,,udp://127.0.0.1': a destination in the list is empty"},
        {",127.0.0.1", "Bad log host `,127.0.0.1': a destination in the list is empty"},
        {"127.0.0.1,", "Bad log host `127.0.0.1,': a destination in the list is empty"},
        {"tcp://127.0.0.1,foo://127.0.0.1",
         "Bad log host `foo://127.0.0.1': the scheme is none of udp://, tcp://, tls:// and relp://"},
        {"127.0.0.1,tcp://127.0.0.1:99999",
         "Bad log host `tcp://127.0.0.1:99999': the port is not a number from 1 to 65535"},
    };
    for (const form_row &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_NE(syslog_set_loghost(before.c_str()), nullptr) << syslog_last_error();
        const char *set = syslog_set_loghost(row.text.c_str());
        if (!row.error) {
            ASSERT_NE(set, nullptr) << syslog_last_error();
            EXPECT_EQ(std::string(set), row.text);
            continue;
        }
        EXPECT_EQ(set, nullptr);
        EXPECT_STREQ(syslog_last_error(), row.error);
        minisyslog_platform.lock();
        const std::string kept = syslog_state.loghost ? syslog_state.loghost : "";
        minisyslog_platform.unlock();
        EXPECT_EQ(kept, before);
    }
}

TEST_F(SetLoghostTest, WellFormedAddressesAreStored) {
    for (const char *text : {"127.0.0.1", "127.0.0.1:5514", "udp://127.0.0.1:9", "tcp://127.0.0.1",
                             "[::1]:5514", "::1", "tcp://[::1]", "0.0.0.0"}) {
        SCOPED_TRACE(text);
        const char *stored = syslog_set_loghost(text);
        ASSERT_NE(stored, nullptr) << syslog_last_error();
        EXPECT_STREQ(stored, text);
    }
}

// A path needs no look-up; where the system has no local sockets the
// refusal says so.
TEST_F(SetLoghostTest, LocalSocketPathIsTakenWhereTheSystemHasThem) {
    const char *stored = syslog_set_loghost("/dev/log");
    if (minisyslog_platform.has_local_sockets()) {
        EXPECT_NE(stored, nullptr) << syslog_last_error();
    } else {
        EXPECT_EQ(stored, nullptr);
        EXPECT_STREQ(syslog_last_error(),
                     "Bad log host `/dev/log': this system has no local sockets");
    }
    minisyslog_platform.has_local_sockets = [] { return 0; };
    EXPECT_EQ(syslog_set_loghost("/run/log"), nullptr);
    EXPECT_STREQ(syslog_last_error(), "Bad log host `/run/log': this system has no local sockets");
    EXPECT_EQ(syslog_open_destination("/run/log"), -1);
    EXPECT_STREQ(syslog_last_error(), "Bad log host `/run/log': this system has no local sockets");
}

// A bare IPv6 address that ends in what looks like a port is one address
// to the system; where it fails (no such address, no route to it) the text
// says how to write a port. Other failures, and texts whose end is no
// port or whose address is in brackets, get no hint.
struct hint_case {
    const char *text;
    const char *failure;  // the text left in syslog_last_error
};

const hint_case look_up_hints[] = {
    {"fe80::1:65535", "Unknown host `fe80::1:65535' (write [fe80::1]:65535 for a port)"},
    {"tcp://fe80::2:10514", "Unknown host `fe80::2:10514' (write tcp://[fe80::2]:10514 for a port)"},
    {"::1:99999", "Unknown host `::1:99999'"},      // no port: above 65535
    {"::1:0fffff", "Unknown host `::1:0fffff'"},    // no port: not decimal
    {"[fe80::1:65535]", "Unknown host `fe80::1:65535'"},  // brackets: an address meant
};

TEST_F(SetLoghostTest, BareIPv6AddressWithWhatLooksLikeAPortGetsAHint) {
    for (const hint_case &c : look_up_hints) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(syslog_set_loghost(c.text), nullptr);
        EXPECT_STREQ(syslog_last_error(), c.failure);
        syslog_net_init();
        EXPECT_EQ(syslog_open_destination(c.text), -1);
        EXPECT_STREQ(syslog_last_error(), c.failure);
    }
}

// "::1:5514" is the address 0:0:0:0:0:0:1:5514, which a machine with only
// loopback cannot reach: the connect fails, with the hint after its reason.
TEST_F(SetLoghostTest, UnreachableBareIPv6AddressGetsTheHintAfterTheReason) {
    ASSERT_NE(syslog_set_loghost("::1:5514"), nullptr) << syslog_last_error();
    syslog_net_init();
    if (syslog_open_destination("::1:5514") == 0)
        GTEST_SKIP() << "this machine has a route to ::1:5514 as one address (a UDP connect "
                        "sends nothing); run the suite in a network namespace with loopback alone";
    std::string failure = syslog_last_error();
    EXPECT_EQ(failure.rfind("connect() failed; ", 0), 0u) << failure;
    // The hint goes before a closing newline, if the text has one.
    if (!failure.empty() && failure.back() == '\n')
        failure.pop_back();
    const std::string hint = " (write [::1]:5514 for a port)";
    ASSERT_GT(failure.size(), hint.size()) << failure;
    EXPECT_EQ(failure.substr(failure.size() - hint.size()), hint) << failure;
    // Without the look of a port, the reason stands alone.
    EXPECT_EQ(syslog_open_destination("::1:5514:abcd"), -1);
    EXPECT_EQ(std::string(syslog_last_error()).find("for a port"), std::string::npos)
        << syslog_last_error();
}

// tls:// is taken where the build has TLS; elsewhere the refusal says why.
TEST_F(SetLoghostTest, TlsIsTakenWhereTheBuildHasIt) {
    char why[128];
    const char *stored = syslog_set_loghost("tls://127.0.0.1");
    if (minisyslog_platform.tls_available(why, sizeof why)) {
        EXPECT_NE(stored, nullptr) << syslog_last_error();
    } else {
        EXPECT_EQ(stored, nullptr);
        EXPECT_EQ(std::string(syslog_last_error()), std::string("Bad log host `tls://127.0.0.1': ") + why);
        EXPECT_STREQ(why, "tls:// needs a build with OpenSSL");
        // The stream's opening says the same.
        platform_tls_settings settings{"127.0.0.1", nullptr, nullptr, nullptr, 1};
        char error[128] = {};
        EXPECT_EQ(minisyslog_platform.tls_open(PLATFORM_INVALID_SOCKET, &settings, 1000, error, sizeof error),
                  PLATFORM_INVALID_TLS);
        EXPECT_STREQ(error, why);
    }
    minisyslog_platform.tls_available = [](char *reason, int size) {
        std::snprintf(reason, static_cast<std::size_t>(size), "no TLS here");
        return 0;
    };
    EXPECT_EQ(syslog_set_loghost("tls://[::1]:6514"), nullptr);
    EXPECT_STREQ(syslog_last_error(), "Bad log host `tls://[::1]:6514': no TLS here");
    EXPECT_EQ(syslog_open_destination("tls://127.0.0.1"), -1);
    EXPECT_STREQ(syslog_last_error(), "Bad log host `tls://127.0.0.1': no TLS here");
}

// A text that converts to 0.0.0.0 still gives no destination and no text,
// with a port as without.
TEST_F(SetLoghostTest, ZeroAddressWithAPortStillGivesNoDestination) {
    syslog_net_init();
    syslog_set_last_error("untouched");
    EXPECT_EQ(syslog_open_destination("0:5514"), -1);
    EXPECT_STREQ(syslog_last_error(), "untouched");
    EXPECT_EQ(syslog_transport_socket(), PLATFORM_INVALID_SOCKET);
}

}  // namespace
