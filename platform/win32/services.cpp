/*
 * Collects the platform layer's Win32 functions into one table of pointers, through which a caller
 * reaches the system without naming a Win32 function. The table is built in a constexpr function,
 * so its value is a compile-time constant. The mutable table starts as a copy of that constant, so
 * it is filled before any dynamic initializer of the program runs and needs no set-up call.
 */
#include "platform/win32/services.h"

namespace {

// Filled by member name: entries of one type cannot trade places unseen.
constexpr platform_services native_services() {
    // Value-initialized first: an entry without an assignment below is then null or zero instead
    // of indeterminate.
    platform_services services{};
    services.socket_startup = win32_socket_startup;
    services.last_socket_error = win32_last_socket_error;
    services.host_name = win32_host_name;
    services.host_address = win32_host_address;
    services.service_port = win32_service_port;
    services.dotted_quad = win32_dotted_quad;
    services.address_text = win32_address_text;
    services.enable_broadcast = win32_enable_broadcast;
    services.send_datagram = win32_send_datagram;
    services.close_socket = win32_close_socket;
    services.ipv6_address = win32_ipv6_address;
    services.has_local_sockets = win32_has_local_sockets;
    services.open_socket = win32_open_socket;
    services.connect_socket = win32_connect_socket;
    services.send_connected = win32_send_connected;
    services.stream_closed = win32_stream_closed;
    services.adapter_netmask_text = win32_adapter_netmask_text;
    services.arp_request = win32_arp_request;
    services.last_system_error = win32_last_system_error;
    services.system_error_text = win32_system_error_text;
    services.errno_text_count = win32_errno_text_count;
    services.wall_clock = win32_wall_clock;
    services.local_calendar = win32_local_calendar;
    services.module_path = win32_module_path;
    services.process_id = win32_process_id;
    services.clock_ms = win32_clock_ms;
    services.sleep_ms = win32_sleep_ms;
    services.monotonic_ms = win32_monotonic_ms;
    services.at_exit = win32_at_exit;
    services.open_append = win32_open_append;
    services.write_file = win32_write_file;
    services.close_file = win32_close_file;
    services.file_identity = win32_file_identity;
    services.path_identity = win32_path_identity;
    services.executables_carry_extensions = 1;
    services.lock = win32_lock;
    services.unlock = win32_unlock;
    services.at_fork_child = win32_at_fork_child;
    return services;
}

}  // namespace

constexpr platform_services platform_native = native_services();

// The table to call through; replacing an entry here leaves platform_native unchanged, so the
// native function can still be found there.
platform_services platform = platform_native;
