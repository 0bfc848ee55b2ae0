/*
 * Binds the Linux implementations of the system services into one table of function pointers plus
 * a plain flag. The builder runs at compile time, and its result is held twice: as a constant, and
 * as a writable table that starts out as a copy of it. Since neither needs code to run at
 * start-up, the table is already filled when constructors of static objects call through it.
 */
#include "platform/linux/services.h"

namespace {

// Filled by member name: entries of one type cannot trade places unseen.
constexpr platform_services native_services() {
    // The braces value-initialize the struct. A member with no assignment below still compiles, so
    // a new service needs its own line here.
    platform_services services{};
    services.socket_startup = linux_socket_startup;
    services.last_socket_error = linux_last_socket_error;
    services.host_name = linux_host_name;
    services.host_address = linux_host_address;
    services.service_port = linux_service_port;
    services.dotted_quad = linux_dotted_quad;
    services.address_text = linux_address_text;
    services.enable_broadcast = linux_enable_broadcast;
    services.send_datagram = linux_send_datagram;
    services.close_socket = linux_close_socket;
    services.ipv6_address = linux_ipv6_address;
    services.has_local_sockets = linux_has_local_sockets;
    services.open_socket = linux_open_socket;
    services.connect_socket = linux_connect_socket;
    services.send_connected = linux_send_connected;
    services.stream_closed = linux_stream_closed;
    services.adapter_netmask_text = linux_adapter_netmask_text;
    services.arp_request = linux_arp_request;
    services.last_system_error = linux_last_system_error;
    services.system_error_text = linux_system_error_text;
    services.errno_text_count = linux_errno_text_count;
    services.wall_clock = linux_wall_clock;
    services.local_calendar = linux_local_calendar;
    services.module_path = linux_module_path;
    services.process_id = linux_process_id;
    services.clock_ms = linux_clock_ms;
    services.sleep_ms = linux_sleep_ms;
    services.monotonic_ms = linux_monotonic_ms;
    services.at_exit = linux_at_exit;
    services.open_append = linux_open_append;
    services.write_file = linux_write_file;
    services.close_file = linux_close_file;
    services.file_identity = linux_file_identity;
    services.path_identity = linux_path_identity;
    services.executables_carry_extensions = 0;
    services.lock = linux_lock;
    services.unlock = linux_unlock;
    services.at_fork_child = linux_at_fork_child;
    return services;
}

}  // namespace

constexpr platform_services platform_native = native_services();

// Writable, so an entry can be replaced at run time; platform_native is unaffected and still holds
// the full Linux set.
platform_services platform = platform_native;
