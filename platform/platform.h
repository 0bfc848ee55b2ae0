// The one interface between minisyslog and the operating system.
//
// Everything the library takes from the socket layer and the kernel goes
// through the table `platform`. Each platform fills it with its real services
// (platform/linux/, platform/win32/); a test may replace single entries and
// put the table back afterwards. No OS header is needed to use this file.
//
// Conventions shared by every entry:
// - IPv4 addresses are 32-bit values in network byte order, ports 16-bit
//   values in network byte order.
// - Socket errors are reported as Winsock codes (10040 for a datagram that is
//   too large, and so on) on every platform, read through last_socket_error.
#ifndef MINISYSLOG_PLATFORM_H
#define MINISYSLOG_PLATFORM_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef std::intptr_t platform_socket;
constexpr platform_socket PLATFORM_INVALID_SOCKET = -1;

constexpr std::uint32_t PLATFORM_INADDR_NONE = 0xFFFFFFFFu;

// Winsock codes that the client tests for by value.
constexpr int PLATFORM_WSAEMSGSIZE = 10040;
constexpr int PLATFORM_WSAEPROTOTYPE = 10041;
constexpr int PLATFORM_WSAECONNRESET = 10054;
constexpr int PLATFORM_WSAETIMEDOUT = 10060;
constexpr int PLATFORM_WSAECONNREFUSED = 10061;

// Where a connected socket goes: an IPv4 or IPv6 address and port, or the
// path of a local socket.
enum platform_family { PLATFORM_IPV4 = 1, PLATFORM_IPV6 = 2, PLATFORM_LOCAL = 3 };

// The room of a local socket's path, its NUL included.
constexpr int PLATFORM_LOCAL_PATH_SIZE = 108;

struct platform_address {
    int family = PLATFORM_IPV4;
    std::uint32_t ipv4 = 0;       // network order
    unsigned char ipv6[16] = {};  // network order
    std::uint16_t port = 0;       // network order
    const char *path = nullptr;   // PLATFORM_LOCAL: terminated, below PLATFORM_LOCAL_PATH_SIZE
};

// A background thread, and a wake-up one thread waits for and another
// raises.
typedef std::intptr_t platform_thread;
constexpr platform_thread PLATFORM_INVALID_THREAD = 0;
typedef void *platform_wake_up;

// A TLS stream over a connected socket, made by tls_open.
typedef std::intptr_t platform_tls;
constexpr platform_tls PLATFORM_INVALID_TLS = 0;

struct platform_tls_settings {
    const char *server_name;  // the destination's host name or IP literal, checked against the certificate
    const char *ca_file;      // PEM file of trusted CAs; null: the system's trust store
    const char *cert_file;    // client certificate (PEM) offered when the server asks; null: none
    const char *key_file;     // its private key (PEM); null: in cert_file
    int verify;               // 0: neither chain nor name is checked
};

// A file opened by open_append; PLATFORM_INVALID_FILE is none.
typedef std::intptr_t platform_file;
constexpr platform_file PLATFORM_INVALID_FILE = -1;

// Which file an open file or a path is: two equal identities are one file.
struct platform_file_identity {
    std::uint64_t volume, index;
};

// The most that a reading of clock_ms lags the true time on any platform
// (one tick of the system's timer: at most 10 ms on Linux, 15.6 ms on Win32).
constexpr std::int64_t PLATFORM_CLOCK_LAG_MS = 20;

// A reading of the wall clock: seconds since 1970-01-01 00:00:00 UTC and
// the microseconds within that second (0 to 999999).
struct platform_wall_time {
    std::int64_t seconds;
    std::int32_t microseconds;
};

// A wall-clock second in the local calendar, and how far the zone was
// ahead of UTC then (seconds, negative west of Greenwich).
struct platform_local_time {
    int year, month, day, hour, minute, second;
    int utc_offset;
};

struct platform_services {
    // --- socket layer ---
    // Starts the socket layer (version 1.1). 1: ready; 0: failed, with the
    // reason in last_socket_error.
    int (*socket_startup)(void);
    // Winsock code of the calling thread's last failed socket operation.
    int (*last_socket_error)(void);
    // The machine's host name, terminated, into buf. 0: done; other: failed.
    int (*host_name)(char *buf, int size);
    // First IPv4 address of a host name (a dotted quad is accepted too).
    // 1: found, address stored; 0: not found.
    int (*host_address)(const char *name, std::uint32_t *address);
    // Port of a service over a protocol. 1: listed, port stored; 0: not listed.
    int (*service_port)(const char *service, const char *protocol, std::uint16_t *port);
    // Value of a dotted quad; PLATFORM_INADDR_NONE when the text is none.
    std::uint32_t (*dotted_quad)(const char *text);
    // Dotted decimal text of an address, in a buffer of the platform's per
    // thread that stays valid until the thread's next call.
    const char *(*address_text)(std::uint32_t address);
    // Switches SO_BROADCAST on; the result is not examined.
    void (*enable_broadcast)(platform_socket sock);
    // One datagram to address:port. 0 or more: sent; below 0: failed.
    int (*send_datagram)(platform_socket sock, const void *data, int length,
                         std::uint32_t address, std::uint16_t port);
    void (*close_socket)(platform_socket sock);
    // The IPv6 address of a literal or host name. 1: found; 0: not found.
    int (*ipv6_address)(const char *text, unsigned char address[16]);
    // 1 when the system has local sockets (paths in the file system).
    int (*has_local_sockets)(void);
    // A socket of a family (platform_family), a stream one when stream is
    // non-zero; PLATFORM_INVALID_SOCKET on failure, with the reason in
    // last_socket_error.
    platform_socket (*open_socket)(int family, int stream);
    // Connects a socket to an address of its family, waiting at most
    // timeout_ms for a stream's connection; the socket is non-blocking from
    // then on, but for a local datagram socket, whose sends wait their turn
    // for room in the kernel, timeout_ms at most. 1: connected; 0: failed
    // (10060 when the time ran out).
    int (*connect_socket)(platform_socket sock, const platform_address *to, int timeout_ms);
    // Sends all length bytes on a connected socket, waiting at most
    // timeout_ms in all for room. length: sent; -1: failed, with the reason
    // in last_socket_error (10060 when the time ran out). A stream may have
    // taken a part of the bytes when it fails.
    int (*send_connected)(platform_socket sock, const void *data, int length, int timeout_ms);
    // 1 when the peer of a connected stream has closed it or reset it (or
    // sent something, which a log receiver never does); 0 while it is open.
    int (*stream_closed)(platform_socket sock);
    // Receives what a connected stream has, up to size bytes, waiting at
    // most timeout_ms for the first. The count received; 0 when the peer
    // has closed it; -1 on failure, with the reason in last_socket_error
    // (10060 when the time ran out).
    int (*receive_some)(platform_socket sock, void *buf, int size, int timeout_ms);
    // Of the bytes sent on a connected stream, how many its peer has not
    // acknowledged yet (a local stream: not yet read), or a bound above
    // that count where the system keeps none; -1 when it cannot be read.
    int (*unacknowledged_bytes)(platform_socket sock);

    // --- adapter query and ARP request ---
    // Netmask of the first adapter's first address as dotted-quad text.
    // 1: stored; 0: no adapter, the facility is missing or the query failed.
    int (*adapter_netmask_text)(char *buf, int size);
    // ARP request for an address. 0: no ARP facility exists, nothing was
    // asked. 1: asked; the six bytes hold the hardware address when the
    // destination answered and are left untouched when it did not.
    int (*arp_request)(std::uint32_t address, unsigned char hardware[6]);

    // --- kernel and runtime ---
    // The calling thread's last system error code (%M).
    std::uint32_t (*last_system_error)(void);
    // The system's text for a system error code, terminated, into buf.
    // Non-zero: stored; 0: the system has no text for the code.
    int (*system_error_text)(std::uint32_t code, char *buf, int size);
    // Count of errno values below which the C library's strerror has texts.
    int (*errno_text_count)(void);
    // The wall clock, with sub-second precision. Cheap: read for every
    // message.
    void (*wall_clock)(platform_wall_time *now);
    // A wall-clock second as local calendar time with its UTC offset, in
    // the zone as the system has it now (on Linux as the C library last took
    // it in: a TZ the program changes counts once it calls tzset).
    // Into a zeroed record; 0: the second is beyond the calendar (left zero).
    int (*local_calendar)(std::int64_t seconds, platform_local_time *local);
    // Full path of the running executable, terminated, into buf.
    // Non-zero: stored; 0: failed (also when the path does not fit).
    int (*module_path)(char *buf, int size);
    // The program's short name, as the C library's syslog(3) takes it for
    // the ident (no directory; on Win32 no extension either), terminated,
    // into buf. Non-zero: stored; 0: unknown.
    int (*program_name)(char *buf, int size);
    // The C runtime's C99 vsnprintf: every length modifier, flag and
    // floating-point conversion of printf as C99 has them.
    int (*c99_vsnprintf)(char *buf, std::size_t size, const char *format, va_list args);
    int (*process_id)(void);
    // Milliseconds of a clock that never goes back (not the time of day),
    // cheap enough to read for every message: it may lag the true time by
    // less than PLATFORM_CLOCK_LAG_MS, so that the difference of two
    // readings is off by less than that.
    std::int64_t (*clock_ms)(void);
    void (*sleep_ms)(unsigned milliseconds);
    // Lets another thread that is ready run first.
    void (*yield_thread)(void);
    // Runs handler at normal process exit (the runtime's atexit). 0: done.
    int (*at_exit)(void (*handler)(void));

    // --- the log file ---
    // Opens path for appending, creating it when missing: every write lands
    // at the end the file has then, whatever another process appends or a
    // rotation truncates. PLATFORM_INVALID_FILE on failure, with errno (the C
    // library's) saying why.
    platform_file (*open_append)(const char *path);
    // Writes data whole at the file's end in text mode (on Win32 each "\n"
    // as "\r\n"), in one system write for up to 4096 bytes unless the
    // system takes less. Returns how many of the bytes reached the file:
    // length when all did; fewer on failure, with errno saying why.
    int (*write_file)(platform_file file, const void *data, int length);
    void (*close_file)(platform_file file);
    // Identity of an open file, and of the file a path names now. 1: stored;
    // 0: none (for a path: no file there).
    int (*file_identity)(platform_file file, platform_file_identity *identity);
    int (*path_identity)(const char *path, platform_file_identity *identity);
    // 1 where executable names carry an extension (".exe"), 0 where they
    // carry none; the log file's default name follows it.
    int executables_carry_extensions;

    // --- background threads ---
    // Starts body(argument) on a thread of its own, which takes none of the
    // program's signals. PLATFORM_INVALID_THREAD when none could start.
    platform_thread (*start_thread)(void (*body)(void *), void *argument);
    // Waits for a thread's end and releases it.
    void (*join_thread)(platform_thread thread);
    // A wake-up, made once and never released; null when none could be made.
    platform_wake_up (*make_wake_up)(void);
    void (*raise_wake_up)(platform_wake_up wake_up);
    // Waits at most timeout_ms for the wake-up to be raised, and lowers it.
    // 1: it was raised; 0: the time ran out.
    int (*await_wake_up)(platform_wake_up wake_up, int timeout_ms);
    // In the child of a fork: the wake-up as if just made.
    void (*renew_wake_up)(platform_wake_up wake_up);

    // --- the process-wide lock ---
    // A plain lock (not recursive) for the client's settings and the log
    // file's buffer, ready at program start. A child made by fork finds it
    // free, whatever the parent's threads held.
    void (*lock)(void);
    void (*unlock)(void);
    // Runs prepare before every fork (before the lock is taken for it), and
    // parent and child after it, in each process, child with the lock free;
    // never runs where there is no fork.
    void (*at_fork)(void (*prepare)(void), void (*parent)(void), void (*child)(void));

    // --- TLS streams ---
    // 1: built with TLS; 0: not, with the reason stored in why.
    int (*tls_available)(char *why, int size);
    // Handshake on a connected stream socket (made non-blocking by
    // connect_socket) within timeout_ms. PLATFORM_INVALID_TLS on failure,
    // with a text naming the cause in error; nothing of the caller's has
    // been sent then.
    platform_tls (*tls_open)(platform_socket sock, const platform_tls_settings *settings,
                             int timeout_ms, char *error, int error_size);
    // As send_connected, through the stream's encryption. One call at a
    // time on a stream (with tls_closed too).
    int (*tls_send)(platform_tls tls, const void *data, int length, int timeout_ms);
    // As stream_closed.
    int (*tls_closed)(platform_tls tls);
    // Sends close_notify and frees the stream; the socket stays the caller's.
    void (*tls_close)(platform_tls tls);
};

// The services in use. Filled with the real ones at program start.
extern platform_services minisyslog_platform;

// The real services of this platform, for tests that put entries back.
extern const platform_services minisyslog_platform_native;

// Byte order, written without any OS header.
inline std::uint32_t platform_htonl(std::uint32_t host) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
        static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
    std::uint32_t net;
    std::memcpy(&net, bytes, 4);
    return net;
}

inline std::uint32_t platform_ntohl(std::uint32_t net) {
    unsigned char bytes[4];
    std::memcpy(bytes, &net, 4);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline std::uint16_t platform_htons(std::uint16_t host) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(host >> 8),
                                    static_cast<unsigned char>(host)};
    std::uint16_t net;
    std::memcpy(&net, bytes, 2);
    return net;
}

inline std::uint16_t platform_ntohs(std::uint16_t net) {
    unsigned char bytes[2];
    std::memcpy(bytes, &net, 2);
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

#endif
