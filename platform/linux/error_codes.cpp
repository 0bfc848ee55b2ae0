#include "platform/linux/error_codes.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace {

struct code_pair {
    int winsock;
    int error;
};

// Winsock codes that have a POSIX error of the same meaning. The others of
// 10004..10101 (10067 too many processes, 10091..10093 start-up states,
// 10101 graceful disconnect) have no counterpart and so no text.
constexpr code_pair code_pairs[] = {
    {10004, EINTR},           {10009, EBADF},          {10013, EACCES},
    {10014, EFAULT},          {10022, EINVAL},         {10024, EMFILE},
    {10035, EWOULDBLOCK},     {10036, EINPROGRESS},    {10037, EALREADY},
    {10038, ENOTSOCK},        {10039, EDESTADDRREQ},   {10040, EMSGSIZE},
    {10041, EPROTOTYPE},      {10042, ENOPROTOOPT},    {10043, EPROTONOSUPPORT},
    {10044, ESOCKTNOSUPPORT}, {10045, EOPNOTSUPP},     {10046, EPFNOSUPPORT},
    {10047, EAFNOSUPPORT},    {10048, EADDRINUSE},     {10049, EADDRNOTAVAIL},
    {10050, ENETDOWN},        {10051, ENETUNREACH},    {10052, ENETRESET},
    {10053, ECONNABORTED},    {10054, ECONNRESET},     {10055, ENOBUFS},
    {10056, EISCONN},         {10057, ENOTCONN},       {10058, ESHUTDOWN},
    {10059, ETOOMANYREFS},    {10060, ETIMEDOUT},      {10061, ECONNREFUSED},
    {10062, ELOOP},           {10063, ENAMETOOLONG},   {10064, EHOSTDOWN},
    {10065, EHOSTUNREACH},    {10066, ENOTEMPTY},      {10068, EUSERS},
    {10069, EDQUOT},          {10070, ESTALE},         {10071, EREMOTE},
};

// The name look-up codes 11001..11004 stand for the resolver's h_errno values.
constexpr code_pair lookup_pairs[] = {
    {11001, HOST_NOT_FOUND}, {11002, TRY_AGAIN}, {11003, NO_RECOVERY}, {11004, NO_DATA},
};

}  // namespace

int minisyslog_winsock_code_from_errno(int error) {
    // EAGAIN may equal EWOULDBLOCK; either way it is the same Winsock code.
    if (error == EAGAIN)
        return 10035;
    for (const code_pair &pair : code_pairs)
        if (pair.error == error)
            return pair.winsock;
    return error;
}

const char *minisyslog_winsock_code_text(int code) {
    for (const code_pair &pair : code_pairs)
        if (pair.winsock == code)
            return std::strerror(pair.error);
    for (const code_pair &pair : lookup_pairs)
        if (pair.winsock == code)
            return hstrerror(pair.error);
    return nullptr;
}
