// The Linux services, one function for each entry of the service table.
#ifndef MINISYSLOG_LINUX_SERVICES_H
#define MINISYSLOG_LINUX_SERVICES_H

#include "platform/platform.h"

// net.cpp
int linux_socket_startup(void);
int linux_last_socket_error(void);
int linux_host_name(char *buf, int size);
int linux_host_address(const char *name, std::uint32_t *address);
int linux_service_port(const char *service, const char *protocol, std::uint16_t *port);
std::uint32_t linux_dotted_quad(const char *text);
const char *linux_address_text(std::uint32_t address);
void linux_enable_broadcast(platform_socket sock);
int linux_send_datagram(platform_socket sock, const void *data, int length, std::uint32_t address,
                        std::uint16_t port);
void linux_close_socket(platform_socket sock);
int linux_ipv6_address(const char *text, unsigned char address[16]);
// For the other socket files: the code last_socket_error gives next, and
// that code for the errno of a failed call.
void linux_set_socket_error(int code);
void linux_remember_socket_error(void);

// connected.cpp
int linux_has_local_sockets(void);
platform_socket linux_open_socket(int family, int stream);
int linux_connect_socket(platform_socket sock, const platform_address *to, int timeout_ms);
int linux_send_connected(platform_socket sock, const void *data, int length, int timeout_ms);
int linux_stream_closed(platform_socket sock);

// adapter.cpp
int linux_adapter_netmask_text(char *buf, int size);
int linux_arp_request(std::uint32_t address, unsigned char hardware[6]);

// kernel.cpp
std::uint32_t linux_last_system_error(void);
int linux_system_error_text(std::uint32_t code, char *buf, int size);
int linux_errno_text_count(void);
void linux_wall_clock(platform_wall_time *now);
int linux_local_calendar(std::int64_t seconds, platform_local_time *local);
int linux_module_path(char *buf, int size);
int linux_process_id(void);
std::int64_t linux_clock_ms(void);
void linux_sleep_ms(unsigned milliseconds);
std::uint32_t linux_monotonic_ms(void);
int linux_at_exit(void (*handler)(void));

// file.cpp
platform_file linux_open_append(const char *path);
int linux_write_file(platform_file file, const void *data, int length);
void linux_close_file(platform_file file);
int linux_file_identity(platform_file file, platform_file_identity *identity);
int linux_path_identity(const char *path, platform_file_identity *identity);

// lock.cpp
void linux_lock(void);
void linux_unlock(void);
void linux_at_fork_child(void (*handler)(void));

#endif
