// Copying a text while it is measured.
#ifndef MINISYSLOG_FORMAT_TEXT_COPY_H
#define MINISYSLOG_FORMAT_TEXT_COPY_H

#include <cstddef>

// Copies the characters of a NUL-terminated text up to its NUL or until
// `room` characters are copied, whichever comes first, and returns how many
// it copied. No NUL is stored, and nothing outside those characters is
// written.
std::size_t printk_copy_text(char *to, const char *from, std::size_t room);

// True when printk_copy_text takes the one pass: an x86-64 build without a
// memory checker, on a processor with AVX2, not under valgrind.
bool printk_copy_text_in_one_pass();

#endif
