// Child process of the log file's tests, logging through the public
// interface alone to the file named on its command line, with no daemon:
//
//   file_sink_child crash PATH LEVEL       flush level LEVEL, 1,000 LOG_INFO
//                                          messages, one LOG_ERR, abort()
//   file_sink_child append PATH TAG COUNT  COUNT messages "TAG n ...", exit
//   file_sink_child copytruncate PATH ROUNDS
//                                          ROUNDS times, a millisecond apart:
//                                          copies PATH to PATH.copy.NNNNN
//                                          (when it holds anything), then
//                                          truncates it, as a rotation does
//                                          from outside the logging process
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "minisyslog/syslog.h"

namespace {

int open_file_only(const char *path, const char *ident) {
    if (!syslog_set_logfile(path) || !syslog_set_loghost("0.0.0.0"))
        return -1;
    return openlog(ident, LOG_NDELAY, LOG_USER);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "crash") == 0) {
        syslog_set_flush_level(std::atoi(argv[3]));
        if (open_file_only(argv[2], "crash") != 0)
            return 2;
        for (int i = 0; i < 1000; ++i)
            syslog(LOG_INFO, "info %04d of a run that ends in a crash", i);
        syslog(LOG_ERR, "the error before the crash");
        std::abort();
    }
    if (argc == 5 && std::strcmp(argv[1], "append") == 0) {
        if (open_file_only(argv[2], argv[3]) != 0)
            return 2;
        const int count = std::atoi(argv[4]);
        int failed = 0;
        for (int i = 0; i < count; ++i)
            failed |= syslog(LOG_INFO, "%s %05d appended by one of two processes", argv[3], i);
        closelog();
        return failed ? 3 : 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "copytruncate") == 0) {
        const std::string path = argv[2];
        const int rounds = std::atoi(argv[3]);
        for (int round = 0; round < rounds; ++round) {
            std::ifstream in(path, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            in.close();
            std::error_code error;
            std::filesystem::resize_file(path, 0, error);
            if (error)
                return 4;
            if (!text.empty()) {
                char copy[32];
                std::snprintf(copy, sizeof copy, ".copy.%05d", round);
                std::ofstream(path + copy, std::ios::binary) << text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    return 2;
}
