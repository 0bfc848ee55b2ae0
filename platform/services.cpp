// The service table of the platform the library is built for: the same
// entries on every one, each defined in the platform's own files.
#include "platform/os.h"

namespace {

// Filled by member name: entries of one type cannot trade places unseen.
constexpr platform_services native_services() {
    // The braces set every member to null or 0 first. An entry added to the table but forgotten
    // below would still compile, and a call through it would fail only at run time.
    platform_services services{};
    services.socket_startup = minisyslog_os_socket_startup;
    services.last_socket_error = minisyslog_os_last_socket_error;
    services.host_name = minisyslog_os_host_name;
    services.host_address = minisyslog_os_host_address;
    services.service_port = minisyslog_os_service_port;
    services.dotted_quad = minisyslog_os_dotted_quad;
    services.address_text = minisyslog_os_address_text;
    services.enable_broadcast = minisyslog_os_enable_broadcast;
    services.send_datagram = minisyslog_os_send_datagram;
    services.close_socket = minisyslog_os_close_socket;
    services.ipv6_address = minisyslog_os_ipv6_address;
    // Filled on Win32 too, where the function just returns 0, so callers need no null test before
    // asking.
    services.has_local_sockets = minisyslog_os_has_local_sockets;
    services.open_socket = minisyslog_os_open_socket;
    services.connect_socket = minisyslog_os_connect_socket;
    services.send_connected = minisyslog_os_send_connected;
    services.stream_closed = minisyslog_os_stream_closed;
    services.receive_some = minisyslog_os_receive_some;
    services.unacknowledged_bytes = minisyslog_os_unacknowledged_bytes;
    services.adapter_netmask_text = minisyslog_os_adapter_netmask_text;
    services.arp_request = minisyslog_os_arp_request;
    services.last_system_error = minisyslog_os_last_system_error;
    services.system_error_text = minisyslog_os_system_error_text;
    services.errno_text_count = minisyslog_os_errno_text_count;
    services.wall_clock = minisyslog_os_wall_clock;
    services.local_calendar = minisyslog_os_local_calendar;
    services.module_path = minisyslog_os_module_path;
    services.program_name = minisyslog_os_program_name;
    services.c99_vsnprintf = minisyslog_os_c99_vsnprintf;
    services.process_id = minisyslog_os_process_id;
    services.clock_ms = minisyslog_os_clock_ms;
    services.sleep_ms = minisyslog_os_sleep_ms;
    services.yield_thread = minisyslog_os_yield_thread;
    services.at_exit = minisyslog_os_at_exit;
    services.open_append = minisyslog_os_open_append;
    services.write_file = minisyslog_os_write_file;
    // Sockets, files, threads and TLS streams are all std::intptr_t handles, so close_file,
    // close_socket, join_thread and tls_close share one function type. The compiler would accept
    // any of them here; only the names show a wrong pairing.
    services.close_file = minisyslog_os_close_file;
    services.file_identity = minisyslog_os_file_identity;
    services.path_identity = minisyslog_os_path_identity;
#if defined(_WIN32)
    // The one entry that is a value and not a function, so the build's target settles it here.
    services.executables_carry_extensions = 1;
#else
    services.executables_carry_extensions = 0;
#endif
    services.start_thread = minisyslog_os_start_thread;
    services.join_thread = minisyslog_os_join_thread;
    services.make_wake_up = minisyslog_os_make_wake_up;
    services.raise_wake_up = minisyslog_os_raise_wake_up;
    services.await_wake_up = minisyslog_os_await_wake_up;
    services.renew_wake_up = minisyslog_os_renew_wake_up;
    services.lock = minisyslog_os_lock;
    services.unlock = minisyslog_os_unlock;
    services.at_fork = minisyslog_os_at_fork;
    services.tls_available = minisyslog_os_tls_available;
    services.tls_open = minisyslog_os_tls_open;
    services.tls_send = minisyslog_os_tls_send;
    services.tls_closed = minisyslog_os_tls_closed;
    services.tls_close = minisyslog_os_tls_close;
    return services;
}

}  // namespace

// The extern declaration in platform.h gives this external linkage. A constexpr variable without
// one is private to its source file, and tests could not link to it.
constexpr platform_services minisyslog_platform_native = native_services();

// A writable copy, so replacing an entry leaves the native table intact for putting it back. The
// initialiser is a constant expression, so the table is filled before constructors of global
// objects run. Entries are plain pointers: replace one only while no other thread calls through
// it.
platform_services minisyslog_platform = minisyslog_platform_native;
