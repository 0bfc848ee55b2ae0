/* The parent project's own demo, whose name minisyslog must leave free. */
#include <stdio.h>

int main(void) {
    puts("the parent's demo");
    return 0;
}
