#include "support/client_fixture.h"

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace {

std::string module_path_text;
std::uint16_t service_port_value = 0;
ArpAnswer arp_answer = ArpAnswer::answers;
std::vector<std::uint32_t> arp_addresses;

int scripted_module_path(char *buf, int size) {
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
    arp_addresses.push_back(address);
    switch (arp_answer) {
    case ArpAnswer::answers: {
        static const unsigned char answer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(hardware, answer, 6);
        return 1;
    }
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
        std::ostringstream name;
        name << "minisyslog-test-" << std::hex << random() << "-" << counter++;
        path_ = base / name.str();
        if (std::filesystem::create_directory(path_))
            break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string mask_stamps(const std::string &text) {
    static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_replace(text, stamp, "@");
}

ClientTest::ClientTest() {
    closelog();
    syslog_state = syslog_state_record{};
    set_module_path((temp_.path() / "prog.exe").string());
    platform.module_path = scripted_module_path;
    set_service_port(receiver_.port());
    platform.service_port = scripted_service_port;
    set_arp_answer(ArpAnswer::answers);
    arp_addresses.clear();
    platform.arp_request = scripted_arp_request;
}

ClientTest::~ClientTest() {
    closelog();
    syslog_state = syslog_state_record{};
}

void ClientTest::set_module_path(const std::string &path) { module_path_text = path; }

void ClientTest::set_service_port(std::uint16_t port) { service_port_value = port; }

void ClientTest::set_arp_answer(ArpAnswer answer) { arp_answer = answer; }

const std::vector<std::uint32_t> &ClientTest::arp_requests() { return arp_addresses; }
