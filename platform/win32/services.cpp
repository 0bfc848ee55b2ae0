#include "platform/win32/services.h"

constexpr platform_services platform_native = {
    win32_socket_startup,
    win32_last_socket_error,
    win32_host_name,
    win32_host_address,
    win32_service_port,
    win32_dotted_quad,
    win32_address_text,
    win32_udp_socket,
    win32_enable_broadcast,
    win32_send_datagram,
    win32_close_socket,
    win32_adapter_netmask_text,
    win32_arp_request,
    win32_last_system_error,
    win32_system_error_text,
    win32_errno_text_count,
    win32_local_time,
    win32_module_path,
    win32_process_id,
    win32_open_append,
    win32_sleep_ms,
};

platform_services platform = platform_native;
