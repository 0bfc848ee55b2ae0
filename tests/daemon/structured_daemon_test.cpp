// MSGID and STRUCTURED-DATA as two real daemons read them: rsyslogd's RFC
// 5424 parser takes the MSGID and the STRUCTURED-DATA field and its
// mmpstrucdata module every SD-ELEMENT and parameter (into JSON, which the
// test reads back); syslog-ng's syslog() source, with no RFC 3164 fallback,
// takes them into its own name-value pairs (JSON too). One table of rows
// over UDP and TCP, at ports of the test's own: several elements, escaped
// values, UTF-8 values, names of 32 characters, a cut message; a row that
// breaks a rule is refused and the daemon gets nothing of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"
#include "support/syslog_ng_daemon.h"

namespace {

using sd_params = std::vector<std::pair<std::string, std::string>>;
using sd_elements = std::vector<std::pair<std::string, sd_params>>;

// Reads the module's JSON: an object of objects of strings, in order.
class json_reader {
public:
    explicit json_reader(const std::string &text) : text_(text) {}

    // wrapper: the key of an outer object that holds the elements ("" for
    // none). Nothing (an empty text) is no element.
    bool elements(sd_elements *out, const std::string &wrapper) {
        out->clear();
        blanks();
        if (at_ == text_.size())
            return true;
        if (!wrapper.empty()) {
            std::string key;
            if (!take('{'))
                return false;
            if (take('}'))
                return at_end();
            if (!string(&key) || key != wrapper || !take(':'))
                return false;
        }
        if (!elements_object(out))
            return false;
        return (wrapper.empty() || take('}')) && at_end();
    }

private:
    bool elements_object(sd_elements *out) {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            std::string id;
            sd_params params;
            if (!string(&id) || !take(':') || !take('{'))
                return false;
            if (!take('}')) {
                do {
                    std::string name, value;
                    if (!string(&name) || !take(':') || !string(&value))
                        return false;
                    params.emplace_back(name, value);
                } while (take(','));
                if (!take('}'))
                    return false;
            }
            out->emplace_back(id, params);
        } while (take(','));
        return take('}');
    }

    void blanks() {
        while (at_ < text_.size() && text_[at_] == ' ')
            ++at_;
    }
    bool take(char c) {
        blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool at_end() {
        blanks();
        return at_ == text_.size();
    }
    // A JSON string; \uXXXX only below 0x80, which is all the module writes
    // for the rows here (it keeps UTF-8 as it is).
    bool string(std::string *out) {
        if (!take('"'))
            return false;
        out->clear();
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\' && at_ < text_.size()) {
                c = text_[at_++];
                if (c == 'u' && at_ + 4 <= text_.size()) {
                    c = static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                }
            }
            *out += c;
        }
        return take('"');
    }

    const std::string &text_;
    std::size_t at_ = 0;
};

struct read_message {
    std::string app_name, msgid, structured_data, json, msg;
};

// The lines of the test's program in a daemon's output: "PROGRAM|MSGID|
// STRUCTURED-DATA|JSON|MSG".
std::vector<read_message> read_messages(const std::string &path) {
    std::vector<read_message> all;
    std::string text = read_text_file(path);
    // A line the daemon is still writing is not read yet.
    text.erase(text.rfind('\n') + 1);
    for (const std::string &line : split(text, '\n')) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string::npos)
                break;
            f.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        if (f.size() == 4 && f[0] == "sdtest")
            all.push_back({f[0], f[1], f[2], f[3], line.substr(start)});
    }
    return all;
}

struct sd_row {
    const char *name;
    const char *msgid;
    std::vector<syslog_param> params;
    std::string structured_data;  // STRUCTURED-DATA as the daemon gives it back
    sd_elements expected;         // as the daemon takes it apart
    std::string body;
    int max_message;  // 0: the transport's default
};

std::vector<sd_row> rows() {
    static const std::string id32 = std::string(26, 'i') + "@32473";
    static const std::string name32(32, 'n');
    static const std::string utf8 = "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x8c\x8d \xd0\xaf";
    return {
        {"one element", "ID47", {{"exampleSDID@32473", "iut", "3"}},
         "[exampleSDID@32473 iut=\"3\"]", {{"exampleSDID@32473", {{"iut", "3"}}}}, "one", 0},
        {"several elements, in the order their first parameter came", "TCPIN",
         {{"a@1", "x", "1"}, {"b@1", "y", "2"}, {"a@1", "z", "3"}, {"c@1", "w", "4"}},
         "[a@1 x=\"1\" z=\"3\"][b@1 y=\"2\"][c@1 w=\"4\"]",
         {{"a@1", {{"x", "1"}, {"z", "3"}}}, {"b@1", {{"y", "2"}}}, {"c@1", {{"w", "4"}}}},
         "several", 0},
        {"escaped values", nullptr,
         {{"e@1", "quote", "say \"hi\""}, {"e@1", "slash", "C:\\dir\\"}, {"e@1", "bracket", "[x]y"}},
         "[e@1 quote=\"say \\\"hi\\\"\" slash=\"C:\\\\dir\\\\\" bracket=\"[x\\]y\"]",
         {{"e@1", {{"quote", "say \"hi\""}, {"slash", "C:\\dir\\"}, {"bracket", "[x]y"}}}},
         "escaped", 0},
        {"UTF-8 values", "UTF8", {{"u@1", "text", utf8.c_str()}}, "[u@1 text=\"" + utf8 + "\"]",
         {{"u@1", {{"text", utf8}}}}, "utf-8 " + utf8, 0},
        {"names of 32 characters", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM",
         {{id32.c_str(), name32.c_str(), "v"}}, "[" + id32 + " " + name32 + "=\"v\"]",
         {{id32, {{name32, "v"}}}}, "long names", 0},
        {"a cut message", "CUT", {{"cut@1", "k", "kept whole"}}, "[cut@1 k=\"kept whole\"]",
         {{"cut@1", {{"k", "kept whole"}}}}, std::string(1500, 'b'), 600},
        {"no structured data, a msgid alone", "ALONE", {}, "", {}, "alone", 0},
    };
}

// One daemon's reading of the table: its names for an absent MSGID and
// absent structured data, the key its JSON wraps the elements in, whether
// it keeps their order.
struct daemon_reading {
    std::string no_msgid, no_structured_data;
    std::string json_wrapper;
    bool ordered;
};

sd_elements sorted(sd_elements elements) {
    for (auto &element : elements)
        std::sort(element.second.begin(), element.second.end());
    std::sort(elements.begin(), elements.end());
    return elements;
}

class StructuredDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = temp_.path().string();
        ASSERT_NE(syslog_set_logfile((directory_ + "/client.log").c_str()), nullptr);
        udp_port_ = free_loopback_port(false);
        tcp_port_ = free_loopback_port(true);
    }

    void TearDown() override {
        closelog();
        syslog_set_format(SYSLOG_FORMAT_BSD);
        syslog_set_loghost(nullptr);
        syslog_set_logfile(nullptr);
        for (int transport : {SYSLOG_TRANSPORT_UDP, SYSLOG_TRANSPORT_TCP})
            syslog_set_max_message(transport, -1);
        // What the daemon read, for the record, whatever the outcome.
        if (!output_.empty())
            std::ofstream(std::string(MINISYSLOG_STRUCTURED_TABLE) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt")
                << read_text_file(output_);
    }

    std::vector<read_message> await(std::size_t count) {
        std::vector<read_message> got;
        for (int i = 0; i < 100; ++i) {
            got = read_messages(output_);
            if (got.size() >= count)
                break;
            usleep(50000);
        }
        return got;
    }

    // Logs the table over UDP and TCP and checks what the daemon read.
    void check_table(const daemon_reading &reading) {
        const std::vector<sd_row> table = rows();
        const struct {
            const char *name;
            int transport;
            std::string loghost;
        } transports[] = {
            {"UDP", SYSLOG_TRANSPORT_UDP, "127.0.0.1:" + std::to_string(udp_port_)},
            {"TCP", SYSLOG_TRANSPORT_TCP, "tcp://127.0.0.1:" + std::to_string(tcp_port_)},
        };
        std::size_t seen = 0;
        for (const auto &transport : transports) {
            SCOPED_TRACE(transport.name);
            ASSERT_NE(syslog_set_loghost(transport.loghost.c_str()), nullptr) << syslog_last_error();
            syslog_set_format(SYSLOG_FORMAT_RFC5424);
            ASSERT_EQ(openlog("sdtest", LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
            for (const sd_row &row : table) {
                syslog_set_max_message(transport.transport, row.max_message ? row.max_message : -1);
                EXPECT_EQ(syslog_structured(LOG_INFO, row.msgid, row.params.data(),
                                            static_cast<int>(row.params.size()), "%s",
                                            row.body.c_str()),
                          0)
                    << row.name << ": " << syslog_last_error();
            }
            // Refused: nothing of it reaches the daemon.
            const syslog_param bad{"bad id@1", "k", "v"};
            EXPECT_EQ(syslog_structured(LOG_INFO, "REFUSED", &bad, 1, "refused"), -1);
            closelog();

            const std::vector<read_message> got = await(seen + 2 + table.size());
            ASSERT_EQ(got.size(), seen + 2 + table.size()) << read_text_file(output_);
            for (std::size_t i = 0; i < table.size(); ++i) {
                const sd_row &row = table[i];
                const read_message &m = got[seen + 2 + i];
                SCOPED_TRACE(row.name);
                EXPECT_EQ(m.msgid, row.msgid ? row.msgid : reading.no_msgid);
                EXPECT_EQ(m.structured_data,
                          row.structured_data.empty() ? reading.no_structured_data : row.structured_data);
                sd_elements read;
                EXPECT_TRUE(json_reader(m.json).elements(&read, reading.json_wrapper)) << m.json;
                if (reading.ordered)
                    EXPECT_EQ(read, row.expected) << m.json;
                else
                    EXPECT_EQ(sorted(read), sorted(row.expected)) << m.json;
                if (row.max_message == 0) {
                    EXPECT_EQ(m.msg, row.body);
                } else {
                    EXPECT_LT(m.msg.size(), row.body.size());
                    EXPECT_GT(m.msg.size(), 300u);
                    EXPECT_EQ(m.msg, row.body.substr(0, m.msg.size()));
                }
            }
            seen = got.size();
        }
        // Nothing came after: the refused rows were not sent.
        usleep(300000);
        EXPECT_EQ(read_messages(output_).size(), seen);
    }

    PlatformOverride restore_;
    TempDir temp_;
    std::string directory_, output_;
    std::uint16_t udp_port_ = 0, tcp_port_ = 0;
};

TEST_F(StructuredDaemon, RsyslogReadsEveryElementParameterAndMsgidOverUdpAndTcp) {
    if (find_rsyslogd().empty())
        FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
    if (find_rsyslog_module("mmpstrucdata").empty())
        GTEST_SKIP() << "rsyslog's mmpstrucdata module is not installed";
    daemon_inputs inputs;
    inputs.udp4_port = udp_port_;
    inputs.tcp_port = tcp_port_;
    output_ = directory_ + "/sd.log";
    inputs.extra_config =
        "module(load=\"mmpstrucdata\")\n"
        "template(name=\"sd\" type=\"string\" string=\"%app-name%|%msgid%|"
        "%structured-data%|%$!rfc5424-sd%|%msg%\\n\")\n"
        "*.* action(type=\"mmpstrucdata\" sd_name.lowercase=\"off\")\n"
        "*.* action(type=\"omfile\" file=\"" + output_ + "\" template=\"sd\")\n";
    RsyslogDaemon daemon(directory_, inputs);
    std::string why;
    ASSERT_TRUE(daemon.start(why)) << why;
    check_table({"-", "-", "", true});
}

TEST_F(StructuredDaemon, SyslogNgReadsEveryElementParameterAndMsgidOverUdpAndTcp) {
    if (SyslogNgDaemon::find(MINISYSLOG_SYSLOG_NG_ROOT).empty() && SyslogNgDaemon::find("/").empty())
        GTEST_SKIP() << "no syslog-ng in " MINISYSLOG_SYSLOG_NG_ROOT " nor on the system; "
                        "tools/unpack-syslog-ng DIR unpacks one for -DMINISYSLOG_SYSLOG_NG_ROOT=DIR";
    const std::string root =
        SyslogNgDaemon::find(MINISYSLOG_SYSLOG_NG_ROOT).empty() ? "/" : MINISYSLOG_SYSLOG_NG_ROOT;
    SyslogNgDaemon daemon(root, directory_, udp_port_, tcp_port_,
                          "${PROGRAM}|${MSGID}|${SDATA}|$(format-json .SDATA.*)|${MSG}\\n");
    output_ = daemon.output_path();
    std::string why;
    ASSERT_TRUE(daemon.start(why)) << why;
    // Its pairs come back in an order of its own; the text keeps the order.
    check_table({"", "", "_SDATA", false});
}

}  // namespace
