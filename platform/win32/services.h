// The Win32 services, one function for each entry of the service table.
#ifndef MINISYSLOG_WIN32_SERVICES_H
#define MINISYSLOG_WIN32_SERVICES_H

#include "platform/platform.h"

// net.cpp
int win32_socket_startup(void);
int win32_last_socket_error(void);
int win32_host_name(char *buf, int size);
int win32_host_address(const char *name, std::uint32_t *address);
int win32_service_port(const char *service, const char *protocol, std::uint16_t *port);
std::uint32_t win32_dotted_quad(const char *text);
const char *win32_address_text(std::uint32_t address);
void win32_enable_broadcast(platform_socket sock);
int win32_send_datagram(platform_socket sock, const void *data, int length, std::uint32_t address,
                        std::uint16_t port);
void win32_close_socket(platform_socket sock);

// connected.cpp
int win32_ipv6_address(const char *text, unsigned char address[16]);
int win32_has_local_sockets(void);
platform_socket win32_open_socket(int family, int stream);
int win32_connect_socket(platform_socket sock, const platform_address *to, int timeout_ms);
int win32_send_connected(platform_socket sock, const void *data, int length, int timeout_ms);
int win32_stream_closed(platform_socket sock);

// adapter.cpp
int win32_adapter_netmask_text(char *buf, int size);
int win32_arp_request(std::uint32_t address, unsigned char hardware[6]);

// kernel.cpp
std::uint32_t win32_last_system_error(void);
int win32_system_error_text(std::uint32_t code, char *buf, int size);
void win32_wall_clock(platform_wall_time *now);
int win32_local_calendar(std::int64_t seconds, platform_local_time *local);
int win32_module_path(char *buf, int size);
int win32_process_id(void);
std::int64_t win32_clock_ms(void);
void win32_sleep_ms(unsigned milliseconds);
std::uint32_t win32_monotonic_ms(void);
int win32_at_exit(void (*handler)(void));

// file.cpp
platform_file win32_open_append(const char *path);
int win32_write_file(platform_file file, const void *data, int length);
void win32_close_file(platform_file file);
int win32_file_identity(platform_file file, platform_file_identity *identity);
int win32_path_identity(const char *path, platform_file_identity *identity);

// lock.cpp
void win32_lock(void);
void win32_unlock(void);
void win32_at_fork_child(void (*handler)(void));

// error_codes.cpp
int win32_errno_text_count(void);

#endif
