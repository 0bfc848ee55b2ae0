// Pieces shared by the format engine and the %v/%q renderings.
#ifndef MINISYSLOG_FORMAT_RENDER_H
#define MINISYSLOG_FORMAT_RENDER_H

#include <cstddef>

// Digit d of any base; the %q escapes use it too.
inline constexpr char printk_digit_table[17] = "0123456789abcdef";

// Where the engine stores next and how many characters it may still store
// (the byte kept for the terminating NUL is not counted). Passed and
// returned by value, so that the engine keeps it in registers.
struct printk_output {
    char *pos;
    int room;
};

// Renders a %v (quoted == false) or %q (quoted == true) argument. zero_flag
// and precision are the directive's; a null source renders as "(null)".
// Returns the output after the rendering.
printk_output printk_render(printk_output out, const char *source, bool zero_flag, int precision,
                            bool quoted);

#endif
