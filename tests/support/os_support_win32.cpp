// The tests' view of Windows: Winsock for the receiver, the C runtime's
// descriptors for the capture of stdout, CreateProcess for child programs.
#include "support/os_support.h"

#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string system_error(const char *what, DWORD code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    for (char *end = text + std::strlen(text); end > text && (end[-1] == '\n' || end[-1] == '\r');)
        *--end = '\0';
    char line[512];
    std::snprintf(line, sizeof line, "%s: error %lu %s", what, static_cast<unsigned long>(code),
                  text);
    return line;
}

// The tests' own Winsock start-up; the library's is separate and counted
// apart by the system.
bool start_winsock(std::string *error) {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0 && error)
        *error = system_error("WSAStartup", static_cast<DWORD>(started));
    return started == 0;
}

// A file in the temporary directory, made empty and kept for the caller.
std::string temporary_file(const char *prefix) {
    char directory[MAX_PATH], path[MAX_PATH];
    if (GetTempPathA(sizeof directory, directory) == 0 ||
        GetTempFileNameA(directory, prefix, 0, path) == 0)
        return {};
    return path;
}

std::string read_text_file(const std::string &path) {
    std::string text;
    // Text mode: the CR LF of the console's line ends read as LF, as the
    // tests compare on every platform.
    if (std::FILE *file = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

// One argument as the C runtime of the child splits its command line again.
void append_quoted(std::string &line, const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            line.append(backslashes * 2 + 1, '\\');
        else
            line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

HANDLE inheritable_file(const std::string &path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit;
    std::memset(&inherit, 0, sizeof inherit);
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

LoopbackReceiver::LoopbackReceiver(std::uint16_t port) {
    if (!start_winsock(&error_))
        return;
    const SOCKET sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == INVALID_SOCKET) {
        error_ = system_error("socket", static_cast<DWORD>(WSAGetLastError()));
        return;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error_ = system_error("bind 127.0.0.1", static_cast<DWORD>(WSAGetLastError()));
        closesocket(sock);
        return;
    }
    // Non-blocking, so that receive takes what is queued without waiting
    // first: under Wine each wait is a request to its server.
    u_long non_blocking = 1;
    ioctlsocket(sock, FIONBIO, &non_blocking);
    handle_ = static_cast<long long>(sock);
    port_ = address.sin_port;
}

LoopbackReceiver::~LoopbackReceiver() {
    if (handle_ >= 0)
        closesocket(static_cast<SOCKET>(handle_));
}

bool LoopbackReceiver::receive(std::string &datagram, int timeout_ms) {
    if (handle_ < 0)
        return false;
    const SOCKET sock = static_cast<SOCKET>(handle_);
    static thread_local char buffer[65536];
    int got = recv(sock, buffer, sizeof buffer, 0);
    if (got < 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        // Set by hand: the FD_SET macro trips some compilers' warnings.
        fd_set readable;
        readable.fd_count = 1;
        readable.fd_array[0] = sock;
        timeval timeout;
        timeout.tv_sec = timeout_ms / 1000;
        timeout.tv_usec = (timeout_ms % 1000) * 1000;
        if (select(0, &readable, nullptr, nullptr, &timeout) <= 0)
            return false;
        got = recv(sock, buffer, sizeof buffer, 0);
        if (got < 0)
            return false;
    }
    datagram.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

int LoopbackReceiver::enlarge_queue(int bytes) {
    if (handle_ < 0)
        return 0;
    const SOCKET sock = static_cast<SOCKET>(handle_);
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
    int size = 0;
    int length = sizeof size;
    getsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&size), &length);
    return size;
}

StdoutCapture::StdoutCapture() {
    path_ = temporary_file("out");
    if (path_.empty())
        return;
    const int fd = _open(path_.c_str(), _O_WRONLY | _O_TRUNC | _O_TEXT);
    if (fd < 0)
        return;
    std::fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    _dup2(fd, _fileno(stdout));
    _close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    if (finished_ || saved_ < 0)
        return {};
    finished_ = true;
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
    std::string text = read_text_file(path_);
    DeleteFileA(path_.c_str());
    return text;
}

ProcessResult run_process(const std::vector<std::string> &argv,
                          const std::string &working_directory) {
    ProcessResult result;
    if (argv.empty())
        return result;
    std::string line;
    for (const std::string &argument : argv) {
        if (!line.empty())
            line += ' ';
        append_quoted(line, argument);
    }
    // Output goes to files rather than pipes: nothing has to be drained
    // while the child runs, so neither stream can block it.
    const std::string out_path = temporary_file("out"), err_path = temporary_file("err");
    HANDLE input = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');

    std::fflush(nullptr);
    const bool created =
        out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       working_directory.c_str(), &startup, &process);
    for (HANDLE handle : {input, out, err})
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    if (created) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result.started = true;
        // The low 8 bits, as a POSIX parent sees them: -1 gives 255.
        result.exit_status = static_cast<int>(code & 0xFF);
        result.out = read_text_file(out_path);
        result.err = read_text_file(err_path);
    }
    DeleteFileA(out_path.c_str());
    DeleteFileA(err_path.c_str());
    return result;
}

// Changing the network set-up takes an administrator on Windows. Under Wine
// the host's own rules apply as well: a port below 1024 only binds as root.
// Wine shows the Linux tables on its drive Z:; Windows has none.
long udp_receive_drops(std::uint16_t port) {
    return udp_drops_in_tables(port, {"Z:\\proc\\net\\udp", "Z:\\proc\\net\\udp6"});
}

bool running_privileged() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

// Wine's ntdll names its version; Windows' has no such entry.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

LoopbackNamespace::LoopbackNamespace(const std::string &name) : name_(name) {
    error_ = "network namespaces are a Linux facility";
}

LoopbackNamespace::~LoopbackNamespace() {}

std::vector<std::string> LoopbackNamespace::wrap(const std::vector<std::string> &argv) const {
    return argv;
}
