/*
 * Runs the syslog client against a scripted platform and holds the text helpers its tests compare
 * with. The hooks in the platform table are plain functions, so what they answer sits in
 * file-scope variables that the fixture's static setters change. Those variables outlive a test,
 * which is why the constructor sets them afresh. Client calls then reach the hooks through the
 * table, and the tests read back what was recorded, such as the ARP addresses and the count of
 * failed sends.
 */
#include "support/client_fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "client/compose.h"
#include "client/delivery.h"

namespace {

std::string module_path_text;
std::uint16_t service_port_value = 0;
ArpAnswer arp_answer = ArpAnswer::answers;
std::vector<std::uint32_t> arp_addresses;
// Read by the library's flusher thread too.
std::atomic<std::int64_t> clock_value{0};

std::int64_t scripted_clock() { return clock_value; }

int send_error = 0;
int sends_failed = 0;
// Touches no socket: the call is counted and fails, and the reason comes from
// scripted_socket_error through the table's last_socket_error.
int failing_send(platform_socket, const void *, int, std::uint32_t, std::uint16_t) {
    ++sends_failed;
    return -1;
}
int failing_connected_send(platform_socket, const void *, int, int) {
    ++sends_failed;
    return -1;
}
int scripted_socket_error() { return send_error; }

int scripted_module_path(char *buf, int size) {
    // The terminating NUL needs room too: an 11-character path fits a size of 12 and returns 11,
    // while a size of 11 returns 0 and leaves buf alone.
    if (module_path_text.size() + 1 > static_cast<std::size_t>(size))
        return 0;
    std::memcpy(buf, module_path_text.c_str(), module_path_text.size() + 1);
    return static_cast<int>(module_path_text.size());
}

int scripted_service_port(const char *, const char *, std::uint16_t *port) {
    *port = service_port_value;
    return 1;
}

// Never the real request: a test must not ask for an address on any real link.
int scripted_arp_request(std::uint32_t address, unsigned char hardware[6]) {
    // Recorded before the answer is chosen, so silent and no_facility requests are listed as well.
    arp_addresses.push_back(address);
    switch (arp_answer) {
    case ArpAnswer::answers: {
        static const unsigned char answer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(hardware, answer, 6);
        return 1;
    }
    // Reports success but leaves hardware as the caller had it, unlike no_facility, which reports
    // failure.
    case ArpAnswer::silent:
        return 1;
    case ArpAnswer::no_facility:
        return 0;
    }
    return 0;
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        // The random part separates test processes running at once, the counter the directories of
        // one process. If the name is taken all the same, create_directory returns false and the
        // loop draws another; other errors throw.
        std::ostringstream name;
        name << "minisyslog-test-" << std::hex << random() << "-" << counter++;
        path_ = base / name.str();
        if (std::filesystem::create_directory(path_))
            break;
    }
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal, which inside a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path &path) {
    // Text mode, as the log file is written: its CR LF line ends on Windows
    // read as the LF that the tests compare with.
    std::ifstream in(path);
    std::ostringstream text;
    // A file that cannot be opened gives "", the same as an empty one.
    text << in.rdbuf();
    return text.str();
}

std::string visible(const std::string &text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are copied unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Two bits, then three and three: a newline (10) becomes #012 and DEL (127) becomes
            // #177.
            const char escape[] = {'#', static_cast<char>('0' + (byte >> 6)),
                                   static_cast<char>('0' + ((byte >> 3) & 7)),
                                   static_cast<char>('0' + (byte & 7)), '\0'};
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

// Empty lines inside the text are kept, but a closing newline adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string last_line(const std::string &text) {
    if (text.size() < 2)
        return text;
    // The search starts before the closing newline, which would otherwise be the one found. In
    // "a\nb\n" it starts at index 2, finds the newline at 1 and returns "b\n".
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

std::string host_field() {
    char name[1024] = {};
    // Asks the native table, so a test that replaces host_name does not change this result.
    minisyslog_platform_native.host_name(name, sizeof name);
    const std::string text = name;
    return text.substr(0, text.find('.'));
}

bool is_stamp_at(const std::string &text, std::size_t at) {
    static const char form[] = "dddd-dd-dd dd:dd:dd";
    // The first test guards the second: with at past the end, the unsigned subtraction would wrap
    // to a huge length.
    if (at > text.size() || text.size() - at < sizeof form - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof form; ++i) {
        const char c = text[at + i];
        // Only the shape counts, not the ranges: "9999-99-99 99:99:99" is a stamp too.
        if (form[i] == 'd' ? (c < '0' || c > '9') : c != form[i])
            return false;
    }
    return true;
}

std::string mask_stamps(const std::string &text) {
    std::string masked;
    for (std::size_t at = 0; at < text.size();) {
        if (is_stamp_at(text, at)) {
            masked += '@';
            at += STAMP_LENGTH;
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

// The settings that closelog keeps go back to their initial values too.
void reset_client() {
    // Closing comes before the record is replaced, and the change is announced once the new values
    // are in place.
    closelog();
    syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
    syslog_set_queue_policy(SYSLOG_QUEUE_DROP);
    syslog_set_logfile(nullptr);
    syslog_state = syslog_state_record{};
    syslog_settings_changed();
}

ClientTest::ClientTest() {
    // The platform table was saved when platform_override_ was constructed, ahead of this body.
    // Below, the values behind the clock, path, port and ARP hooks are set before the hook is
    // installed, so none can answer with an earlier test's value.
    reset_client();
    set_clock(CLOCK_START_MS);
    minisyslog_platform.clock_ms = scripted_clock;
    set_module_path(executable(temp_.path() / "prog"));
    minisyslog_platform.module_path = scripted_module_path;
    set_service_port(receiver_.port());
    minisyslog_platform.service_port = scripted_service_port;
    set_arp_answer(ArpAnswer::answers);
    arp_addresses.clear();
    minisyslog_platform.arp_request = scripted_arp_request;
    sends_failed = 0;
}

// Runs before the members are destroyed: the client is closed while its log directory and the
// scripted hooks still exist.
ClientTest::~ClientTest() { reset_client(); }

void ClientTest::set_module_path(const std::string &path) { module_path_text = path; }

std::string ClientTest::executable(const std::filesystem::path &stem) {
    return stem.string() + (minisyslog_platform.executables_carry_extensions ? ".exe" : "");
}

void ClientTest::set_service_port(std::uint16_t port) { service_port_value = port; }

void ClientTest::set_arp_answer(ArpAnswer answer) { arp_answer = answer; }

void ClientTest::set_clock(std::int64_t ms) { clock_value = ms; }

void ClientTest::flush_logfile() {
    // Asynchronously a line reaches the sink's buffer when its sender's
    // round ends, which may come after the round's datagrams did.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Synchronous delivery skips the wait. Otherwise it ends when delivery is quiet or after two
    // seconds, and the flush follows in either case.
    while (syslog_delivery_is_async() && !syslog_delivery_quiet() &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    syslog_file_sink_flush();
}

void ClientTest::fail_sends_with(int code) {
    // The count is not reset here: failed_sends() adds up over repeated calls within one test.
    send_error = code;
    minisyslog_platform.send_datagram = failing_send;
    minisyslog_platform.send_connected = failing_connected_send;
    minisyslog_platform.last_socket_error = scripted_socket_error;
}

int ClientTest::failed_sends() { return sends_failed; }

void ClientTest::restore_sends() {
    minisyslog_platform.send_datagram = minisyslog_platform_native.send_datagram;
    minisyslog_platform.send_connected = minisyslog_platform_native.send_connected;
    minisyslog_platform.last_socket_error = minisyslog_platform_native.last_socket_error;
}

// A reference to the live list, which grows with later requests; copy it to compare before and
// after.
const std::vector<std::uint32_t> &ClientTest::arp_requests() { return arp_addresses; }
