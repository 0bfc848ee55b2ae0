/*
 * Lists the POSIX functions in one constant table and starts the writable table as a copy of it.
 */
#include "platform/posix/services.h"

// The initialisers name no members, so position alone decides which entry each one fills.
constexpr platform_services platform_native = {
    posix_socket_startup,
    posix_last_socket_error,
    posix_host_name,
    posix_host_address,
    posix_service_port,
    posix_dotted_quad,
    posix_address_text,
    posix_udp_socket,
    posix_enable_broadcast,
    posix_send_datagram,
    posix_close_socket,
    posix_adapter_netmask_text,
    posix_arp_request,
    posix_last_system_error,
    posix_system_error_text,
    posix_errno_text_count,
    posix_local_time,
    posix_module_path,
    posix_process_id,
    posix_open_append,
    posix_sleep_ms,
};

platform_services platform = platform_native;
