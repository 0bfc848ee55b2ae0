// MSGID and STRUCTURED-DATA: checked once per call, written with no heap.
#include "client/structured.h"

#include <cstring>

#include "client/client.h"
#include "client/dialect.h"
#include "client/message_size.h"

namespace {

// Stores what fits within the room and counts everything, so that the
// caller learns the whole length from one pass.
struct bounded_writer {
    // Not terminated by a NUL: the length alone tells where the text ends.
    char *at;
    int room;
    int length = 0;

    void put(char c) {
        // The length grows even when nothing is stored. With room 4, "abcdef" stores "abcd" and
        // leaves length at 6, so a length above the room means the text was cut.
        if (length < room)
            at[length] = c;
        ++length;
    }
    void put(const char *text) {
        for (; *text; ++text)
            put(*text);
    }
};

// The blank lies just below '!' and is refused, as are control characters. Callers pass unsigned
// char, so bytes of 128 and more fail the upper bound instead of turning negative.
bool printable(unsigned char c) { return c >= '!' && c <= '~'; }

// RFC 5424's SD-NAME: 1 to 32 printable US-ASCII characters but '=', ' ',
// ']' and '"'. Null when name keeps the rule, else what is wrong.
const char *sd_name_fault(const char *name) {
    if (!name)
        return "null";
    if (!*name)
        return "empty";
    int length = 0;
    for (; name[length]; ++length) {
        const unsigned char c = static_cast<unsigned char>(name[length]);
        if (!printable(c))
            return "a character outside printable US-ASCII";
        if (c == '=' || c == ']' || c == '"')
            return "a character that RFC 5424 keeps for the notation ('=', ']' or '\"')";
        // Reaching index 32 means a 33rd character exists: a name of exactly 32 ends the loop
        // first and passes.
        if (length == SYSLOG_SD_NAME_MOST)
            return "longer than 32 characters";
    }
    return nullptr;
}

// Looser than the rule for SD-NAME: '=', ']' and '"' are allowed here. The caller must have ruled
// out null, as the first character is read at once.
const char *msgid_fault(const char *msgid) {
    if (!*msgid)
        return "empty (null stands for none)";
    for (int length = 0; msgid[length]; ++length) {
        if (!printable(static_cast<unsigned char>(msgid[length])))
            return "a character outside printable US-ASCII";
        if (length == SYSLOG_SD_NAME_MOST)
            return "longer than 32 characters";
    }
    return nullptr;
}

bool same_id(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Whether an earlier parameter opened the element of params[index]'s SD-ID.
bool seen_before(const syslog_param *params, int index) {
    for (int i = 0; i < index; ++i)
        if (same_id(params[i].sd_id, params[index].sd_id))
            return true;
    return false;
}

// RFC 5424's PARAM-VALUE: '"', '\' and ']' behind a backslash.
void put_value(bounded_writer &out, const char *value) {
    for (; *value; ++value) {
        // The value a"b] is written as a\"b\]. Each added backslash counts towards the length too.
        if (*value == '"' || *value == '\\' || *value == ']')
            out.put('\\');
        out.put(*value);
    }
}

}  // namespace

bool syslog_has_structured(const syslog_structured_data &data) {
    return data.msgid || data.count > 0;
}

int syslog_check_structured(const syslog_structured_data &data) {
    if (data.msgid) {
        if (const char *fault = msgid_fault(data.msgid)) {
            syslog_set_last_error("Bad MSGID `%.40s': %s", data.msgid, fault);
            return -1;
        }
    }
    // Checked before the loop reads the array. A null array is accepted with count 0.
    if (data.count < 0 || (data.count > 0 && !data.params)) {
        syslog_set_last_error("Bad structured data: %d parameters at %p", data.count,
                              static_cast<const void *>(data.params));
        return -1;
    }
    for (int i = 0; i < data.count; ++i) {
        const syslog_param &param = data.params[i];
        if (const char *fault = sd_name_fault(param.sd_id)) {
            syslog_set_last_error("Bad SD-ID `%.40s': %s", param.sd_id, fault);
            return -1;
        }
        if (const char *fault = sd_name_fault(param.name)) {
            syslog_set_last_error("Bad PARAM-NAME `%.40s': %s", param.name, fault);
            return -1;
        }
        if (!param.value) {
            // The name has passed its own check by now, so it is at most 32 characters and can be
            // printed uncut.
            syslog_set_last_error("Bad PARAM-VALUE of `%s': null", param.name);
            return -1;
        }
    }
    return 0;
}

// Expects data that syslog_check_structured accepted: names go out unescaped, and null ids, names
// or values would be dereferenced.
int syslog_put_structured(char *at, int room, const syslog_structured_data &data) {
    bounded_writer out{at, room};
    out.put(data.msgid ? data.msgid : "-");
    out.put(' ');
    if (data.count == 0)
        out.put('-');
    // Quadratic in the count, which is small, and free of the heap.
    for (int i = 0; i < data.count; ++i) {
        if (seen_before(data.params, i))
            continue;
        out.put('[');
        out.put(data.params[i].sd_id);
        // Starts at i because no earlier parameter has this SD-ID. For ids a, b, a with x=1, y=2,
        // z=3 the text is [a x="1" z="3"][b y="2"], and the third parameter is skipped by the
        // outer loop.
        for (int k = i; k < data.count; ++k) {
            if (!same_id(data.params[k].sd_id, data.params[i].sd_id))
                continue;
            out.put(' ');
            out.put(data.params[k].name);
            out.put("=\"");
            put_value(out, data.params[k].value);
            out.put('"');
        }
        out.put(']');
    }
    return out.length;
}

int syslog_vstructured(int priority, const char *msgid, const syslog_param *params, int count,
                       const char *format, va_list args) {
    syslog_clear_last_error();
    const syslog_structured_data data{msgid, params, count};
    if (syslog_check_structured(data) != 0)
        return -1;
    // With neither a message id nor parameters a null text of length 0 is passed on, not the "- -"
    // that writing it would give.
    if (!syslog_has_structured(data))
        return syslog_dispatch(0, priority, {nullptr, 0}, format, args);
    // Written once, in the thread's own buffer (too large for a small
    // stack), for the line and the message alike.
    thread_local char text[SYSLOG_MESSAGE_MOST];
    const int length = syslog_put_structured(text, SYSLOG_MESSAGE_MOST, data);
    // The returned length is the full one, so this catches a cut text before it is dispatched. A
    // text that fills the buffer exactly still passes, since its length travels with it and no NUL
    // is needed.
    if (length > SYSLOG_MESSAGE_MOST) {
        syslog_set_last_error("Structured data of %d bytes: more than any message holds", length);
        return -1;
    }
    return syslog_dispatch(0, priority, {text, length}, format, args);
}

int syslog_structured(int priority, const char *msgid, const syslog_param *params, int count,
                      const char *format, ...) {
    va_list args;
    // The va_list is spent once the call below has used it, so it is only ended afterwards,
    // whatever the result.
    va_start(args, format);
    const int result = syslog_vstructured(priority, msgid, params, count, format, args);
    va_end(args);
    return result;
}
