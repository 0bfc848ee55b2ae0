// Shows raw bytes in readable form: %v in caret notation, %q with the escapes
// of a string literal. With the 0 flag and a precision, both render exactly
// that many bytes, NUL bytes included.
#include <string>

#include <minisyslog/printk.h>

int main() {
    // A record as a device might send it: a NUL, control characters, a
    // quote, a backslash, a byte above 127, and a CR LF.
    static const char raw[] = "OK\0\x01\tA\"\\\x9b\r\n";
    const std::string packet(raw, sizeof raw - 1);
    const int length = static_cast<int>(packet.size());

    // The printer formats each message into its buffer (here 256 bytes, so a
    // message is cut at 255 characters) and writes it in one write. It does
    // not close stdout at exit.
    if (!printk_init(256, stdout))
        return 1;
    printk("%d bytes\n", length);
    printk("visible: %0.*v\n", length, packet.data());
    printk("quoted:  \"%0.*q\"\n", length, packet.data());
    // Without the 0 flag the argument is a text: it ends at its first NUL.
    printk("as text: \"%q\"\n", packet.c_str());

    // A bounded buffer: the result counts what was stored, never what an
    // uncut text would have needed, and an escape may be cut in its middle.
    char small[8];
    const int stored = printk_snprintf(small, static_cast<int>(sizeof small), "%q", "\x01\x02\x03");
    printk("cut to %d: %s\n", stored, small);
    return 0;
}
