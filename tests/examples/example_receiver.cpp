// The far end for an example: listens as a daemon would, runs the example
// with that destination as its last argument, then prints the example's
// output and each message that arrived, one a line ("received: ...", its
// closing newline left out).
//
//   example_receiver tcp|local-stream|local-datagram PROGRAM [ARGS...]
//
// tcp listens on 127.0.0.1 at a free port; the local kinds at a path in a
// temporary directory of their own. Exits with the example's status, or 3
// when the receiver could not be set up.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/client_fixture.h"
#include "support/posix_net.h"

namespace {

// How long the receiver waits for more once the example has finished: what
// it sent is in the kernel by then.
constexpr int WAIT_MS = 1000;

int report(const ProcessResult &run, const std::vector<std::string> &messages) {
    if (!run.started) {
        std::fprintf(stderr, "example_receiver: the example did not start\n");
        return 3;
    }
    std::fputs(run.out.c_str(), stdout);
    std::fputs(run.err.c_str(), stderr);
    // A message's own closing newline (the BSD form has one) is the line's.
    for (std::string message : messages) {
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        std::printf("received: %s\n", message.c_str());
    }
    return run.exit_status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: example_receiver tcp|local-stream|local-datagram PROGRAM [ARGS...]\n");
        return 3;
    }
    const std::string kind = argv[1];
    std::vector<std::string> command(argv + 2, argv + argc);
    TempDir dir;
    const std::string path = (dir.path() / "log").string();

    if (kind == "tcp" || kind == "local-stream") {
        std::unique_ptr<StreamReceiver> daemon =
            kind == "tcp" ? std::make_unique<StreamReceiver>() : std::make_unique<StreamReceiver>(path);
        if (!daemon->ok()) {
            std::fprintf(stderr, "example_receiver: cannot listen for %s\n", kind.c_str());
            return 3;
        }
        command.push_back(kind == "tcp"
                              ? "tcp://127.0.0.1:" + std::to_string(platform_ntohs(daemon->port()))
                              : path);
        // The connection and its frames wait in the kernel until the
        // example has finished.
        const ProcessResult run = run_process(command, dir.path().string());
        return report(run, run.started ? daemon->frames(16, WAIT_MS) : std::vector<std::string>{});
    }
    if (kind == "local-datagram") {
        LocalDatagramReceiver daemon(path);
        if (!daemon.ok()) {
            std::fprintf(stderr, "example_receiver: %s\n", daemon.error().c_str());
            return 3;
        }
        command.push_back(path);
        const ProcessResult run = run_process(command, dir.path().string());
        std::vector<std::string> datagrams;
        std::string datagram;
        while (run.started && daemon.receive(&datagram, WAIT_MS / 10))
            datagrams.push_back(datagram);
        return report(run, datagrams);
    }
    std::fprintf(stderr, "example_receiver: unknown kind %s\n", kind.c_str());
    return 3;
}
