// The POSIX services, one function for each entry of the service table.
#ifndef MINISYSLOG_POSIX_SERVICES_H
#define MINISYSLOG_POSIX_SERVICES_H

#include "platform/platform.h"

// net.cpp
int posix_socket_startup(void);
int posix_last_socket_error(void);
int posix_host_name(char *buf, int size);
int posix_host_address(const char *name, std::uint32_t *address);
int posix_service_port(const char *service, const char *protocol, std::uint16_t *port);
std::uint32_t posix_dotted_quad(const char *text);
const char *posix_address_text(std::uint32_t address);
platform_socket posix_udp_socket(void);
void posix_enable_broadcast(platform_socket sock);
int posix_send_datagram(platform_socket sock, const void *data, int length, std::uint32_t address,
                        std::uint16_t port);
void posix_close_socket(platform_socket sock);

// adapter.cpp
int posix_adapter_netmask_text(char *buf, int size);
int posix_arp_request(std::uint32_t address, unsigned char hardware[6]);

// kernel.cpp
std::uint32_t posix_last_system_error(void);
int posix_system_error_text(std::uint32_t code, char *buf, int size);
int posix_errno_text_count(void);
void posix_local_time(platform_local_time *time);
int posix_module_path(char *buf, int size);
int posix_process_id(void);
std::FILE *posix_open_append(const char *path);
void posix_sleep_ms(unsigned milliseconds);

#endif
