// A receiver of a local stream socket for the loss tests: listens at a
// path, takes one connection after another, and writes each octet-counted
// frame it reads as one line of its output file at once, so that the file
// holds every message it read when it is killed.
//
//   stream_sink SOCKET_PATH OUTPUT_PATH
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stream_sink SOCKET_PATH OUTPUT_PATH\n");
        return 2;
    }
    unlink(argv[1]);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", argv[1]);
    const int output = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (listener < 0 || output < 0 || bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("stream_sink");
        return 1;
    }
    // Ready: the caller waits for this line.
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::string pending;
        char chunk[65536];
        for (;;) {
            const ssize_t got = read(connection, chunk, sizeof chunk);
            if (got <= 0)
                break;
            pending.append(chunk, static_cast<std::size_t>(got));
            std::string lines;
            for (;;) {
                const std::size_t blank = pending.find(' ');
                if (blank == std::string::npos)
                    break;
                const std::size_t length = std::strtoul(pending.c_str(), nullptr, 10);
                if (pending.size() < blank + 1 + length)
                    break;
                lines += pending.substr(blank + 1, length) + "\n";
                pending.erase(0, blank + 1 + length);
            }
            if (!lines.empty() && write(output, lines.data(), lines.size()) < 0)
                return 1;
        }
        close(connection);
    }
}
