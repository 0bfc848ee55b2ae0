#!/usr/bin/python3
"""Prints one table of a benchmark run: every case against its peers and
floors, with the ratios and their targets, and draws the messages per second
against threads as a PNG.

Reads the JSON that the benchmark binaries wrote with --benchmark_out (every
repetition and the median); every ratio is of two medians of that one run.
The spread of a time is half its interquartile range over the repetitions,
as a share of its median; that of a ratio adds the spreads of its two times,
but for a paired case, which times ours and its floor in turns within each
repetition: its ratio is the median of the repetitions' ratios, with their
own spread.
A ratio is always of times per message: below 1, ours takes less. From many
threads, the time per message is that of all threads together (one over the
messages per second).

    report.py [--plot PNG] JSON...
    report.py --file-sink JSON      (bench/file_sink_run: before and after)
"""
import json
import sys

FORMAT_CASES = ["line49", "time_file_line", "mix", "string1999", "string4000_cut", "plain60"]
GROWTH = ["16", "256", "2000"]


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, errors = {}, {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        # A paired case (path_bench.cpp) times ours and its floor in turns:
        # its times and its ratio are counters of each repetition.
        paired = {f"{name}:{key}": b[key] for key in PAIRED_COUNTERS if key in b}
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            medians[name] = b["real_time"] * scale
            medians.update(paired)
            if "items_per_second" in b:
                RATES[name] = b["items_per_second"]
        elif b.get("run_type") == "iteration":
            REPETITIONS.setdefault(name, []).append(b["real_time"] * scale)
            for key, value in paired.items():
                REPETITIONS.setdefault(key, []).append(value)
    return data.get("context", {}), medians, errors


REPETITIONS = {}
PAIRED_COUNTERS = ("ours_ns", "floor_ns", "ratio", "replay_ns", "replay_ratio")
RATES = {}  # median messages per second of the threads cases


def spread(name):
    """Half the interquartile range of a benchmark's repetitions over their median."""
    times = sorted(REPETITIONS.get(name, []))
    if len(times) < 4:
        return None
    quartile = lambda q: times[min(len(times) - 1, round(q * (len(times) - 1)))]
    median = quartile(0.5)
    return (quartile(0.75) - quartile(0.25)) / 2 / median if median else None


def with_spread(text, *names):
    parts = [spread(n) for n in names]
    if None in parts:
        return text
    return f"{text} ±{100 * sum(parts):.0f}%"


def ns(value):
    if value is None:
        return "-"
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(r, limit, strict=False):
    if r is None:
        return "n/a"
    ok = r < limit if strict else r <= limit
    return "met" if ok else "MISSED"


def table(header, rows, left=1):
    """Prints rows under header, the first `left` columns flush left."""
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "  ".join(
        str(c).ljust(w) if i < left else str(c).rjust(w)
        for i, (c, w) in enumerate(zip(cells, widths))
    )
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))
    print()


def print_context(context):
    load_avg = ", ".join(f"{x:.2f}" for x in context.get("load_avg", []))
    print(f"Medians of real time in ns; host {context.get('host_name', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs, load average {load_avg or '?'}, "
          f"{context.get('date', '')}")
    print()


def file_sink_report(path):
    """The log file's cost before and after (minisyslog_file_sink_bench)."""
    context, m, errors = load(path)
    get = m.get
    print_context(context)
    missed = []
    rows = []
    for case, what in (("default", "file and UDP"), ("file_only", "file alone")):
        b, a = get(f"file_sink/{case}/before"), get(f"file_sink/{case}/after")
        r = ratio(a, b)
        v = verdict(r, 1.02) if case == "default" else "-"
        if v == "MISSED":
            missed.append(f"file_sink/{case}: after <= 1.02 x before")
        rows.append([f"{case} ({what})", ns(b), ns(a), f"{r:.3f} {v}" if r else "n/a"])
    print("The log file: one message, before the sink of its own and after")
    table(["case", "before", "after", "after/before (<=1.02)"], rows)
    rows = []
    for case, base in (("flush_level", "default"), ("flush_level_file_only", "file_only")):
        f, a = get(f"file_sink/{case}/after"), get(f"file_sink/{base}/after")
        rows.append([case, ns(f), ns(a), ns(None if f is None or a is None else f - a)])
    print("A message at the flush level (one write each) against the buffered one")
    table(["case", "at the flush level", "buffered", "difference"], rows)
    for name, message in sorted(errors.items()):
        print(f"skipped {name}: {message}")
    print("Targets missed: " + ("none" if not missed else ""))
    for item in missed:
        print(f"  {item}")
    return 0


THREAD_COUNTS = [1, 2, 4, 8]
FORMS = [("file_only", "file only"),
         ("file+udp4_connected", "file + UDP 127.0.0.1, connected"),
         ("file+udp4_unconnected", "file + UDP 127.0.0.1, unconnected"),
         ("file+udp6", "file + UDP [::1]"),
         ("file+tcp", "file + TCP 127.0.0.1"),
         ("file+tls", "file + TLS 127.0.0.1, verified"),
         ("file+local", "file + local socket /dev/log"),
         ("file+tcp_rsyslogd", "file + TCP to rsyslogd"),
         ("file+relp_rsyslogd", "file + RELP to rsyslogd")]
PEERS = [("libc_local", "libc syslog(3), /dev/log"),
         ("spdlog_file", "spdlog file sink"),
         ("spdlog_udp", "spdlog UDP sink"),
         ("spdlog_file+udp", "spdlog file + UDP sinks")]
# The peers each form is set against: the C library over a local socket, and
# spdlog's sinks for what the form does (the file alone, or file and network).
FORM_PEERS = {"file_only": ["libc_local", "spdlog_file"]}
DEFAULT_FORM_PEERS = ["libc_local", "spdlog_file", "spdlog_udp", "spdlog_file+udp"]


class Table:
    HEADER = ["part", "ours", "against", "ours", "theirs", "ratio ±spread", "target",
              "2 thr", "4 thr", "8 thr"]

    def __init__(self, get):
        self.get = get
        self.rows = []
        self.missed = []

    def target(self, part, ours_label, r, limit, strict=False):
        """The target cell of a row, noting a missed one."""
        if limit is None:
            return "-"
        v = verdict(r, limit, strict)
        target = f"{'<' if strict else '<='}{limit} {v}"
        if v == "MISSED":
            self.missed.append(f"{part} {ours_label}: {target}")
        return target

    def add(self, part, ours_label, against_label, ours, theirs, limit=None, strict=False,
            threads=None):
        """One row: ours against a reference, both benchmark names."""
        a, b = self.get(ours), self.get(theirs)
        if a is None or b is None:
            return  # not measured in this run: its reason is among the skipped
        r = ratio(a, b)
        target = self.target(part, ours_label, r, limit, strict)
        cells = [part, ours_label, against_label, with_spread(ns(a), ours),
                 with_spread(ns(b), theirs),
                 with_spread(f"{r:.2f}", ours, theirs) if r else "-", target]
        for n in THREAD_COUNTS[1:]:
            if threads is None:
                cells.append("")
                continue
            o, t = threads(n)
            rn = ratio(self.get(o), self.get(t))
            cells.append(with_spread(f"{rn:.2f}", o, t) if rn else "-")
        self.rows.append(cells)

    def add_paired(self, part, ours_label, against_label, name, limit=None, floor="floor"):
        """One row of a paired case against one of its floors ("floor", or
        "replay": the floor that composes nothing): the median of the
        repetitions' ratios, whose spread is their own."""
        ratio_key = "ratio" if floor == "floor" else f"{floor}_ratio"
        a, b, r = (self.get(f"{name}:{key}") for key in ("ours_ns", f"{floor}_ns", ratio_key))
        if a is None or b is None or r is None:
            return
        target = self.target(part, ours_label, r, limit)
        self.rows.append([part, ours_label, against_label,
                          with_spread(ns(a), f"{name}:ours_ns"),
                          with_spread(ns(b), f"{name}:{floor}_ns"),
                          with_spread(f"{r:.3f}", f"{name}:{ratio_key}"), target, "", "", ""])

    def rate(self, part, label, name, target=None):
        """One row of messages per second, at 1, 2, 4 and 8 threads."""
        rates = [RATES.get(f"{name}/threads:{n}") for n in THREAD_COUNTS]
        if not any(rates):
            return
        shown = [with_spread(f"{r / 1000:,.0f}k", f"{name}/threads:{n}") if r else "-"
                 for r, n in zip(rates, THREAD_COUNTS)]
        verdict_text = "-"
        if target == "8 >= 1" and rates[0] and rates[-1]:
            v = verdict(rates[0] / rates[-1], 1.0)
            verdict_text = f"8 thr >= 1 thr {v}"
            if v == "MISSED":
                self.missed.append(f"{part} {label}: 8 threads at least as many messages/s as 1")
        self.rows.append([part, label, "messages/s", shown[0], "", "", verdict_text] + shown[1:])

    def print(self):
        table(self.HEADER, self.rows, left=3)


def engine_rows(t):
    # A peer not measured in this run (no floor, no older engine) gives no row.
    peers = [("snprintf", "glibc snprintf", 0.5), ("stb", "stb_sprintf", None),
             ("fmt", "{fmt}", 1.0), ("floor", "floor: strlen + memcpy", 1.15),
             ("printk_old", "the older engine", None)]
    for case in FORMAT_CASES:
        for peer, label, limit in peers:
            t.add("engine", case, label, f"format/{case}/printk", f"format/{case}/{peer}",
                  limit)
    for mode in ("visible", "quoted"):
        t.add("engine", f"render {mode} 256", "plain loop", f"render/{mode}/printk",
              f"render/{mode}/loop")


def path_rows(t):
    t.add_paired("path", "syslog() line49, file + UDP", "floor: best synchronous",
                 "path/line49/paired", 1.08)
    t.add_paired("path", "syslog() line49, file + UDP", "floor composing nothing",
                 "path/line49/paired", floor="replay")
    t.add("path", "syslog() line49, file + UDP", "libc syslog(3), /dev/log",
          "path/line49/syslog", "path/line49/libc", 1.0, strict=True)
    for length in GROWTH:
        t.add_paired("path", f"syslog() body of {length}", "floor: best synchronous",
                     f"growth/{length}/paired", 1.1)


def format_rows(t):
    """The message formats (bench/header_bench.cpp) and the stamp's cost."""
    for fmt in ("rfc3164", "rfc5424"):
        t.add("formats", f"syslog() {fmt}", "syslog() bsd", f"formats/syslog/{fmt}",
              "formats/syslog/bsd")
    for fmt in ("bsd", "rfc3164", "rfc5424"):
        t.add("formats", f"own work {fmt}: clock, header, body copy", f"syslog() {fmt}",
              f"formats/compose/{fmt}", f"formats/syslog/{fmt}")
    t.add("formats", "stamp once a second", "stamp every message", "stamp/once_a_second",
          "stamp/worked_out_every_message")


def destination_rows(t):
    for form, label in FORMS:
        for peer in FORM_PEERS.get(form, DEFAULT_FORM_PEERS):
            limit = 0.8 if (form, peer) == ("file+local", "libc_local") else None
            t.add("threads", label, dict(PEERS)[peer], f"threads/{form}/threads:1",
                  f"threads/{peer}/threads:1", limit,
                  threads=lambda n, f=form, p=peer: (f"threads/{f}/threads:{n}",
                                                     f"threads/{p}/threads:{n}"))
    t.add("threads", "file + UDP 127.0.0.1, connected", "the library before threads",
          "threads/file+udp4_connected/threads:1", "threads/syslog_before/threads:1", 1.03)
    for form, label in FORMS:
        t.rate("rate", label, f"threads/{form}",
               "8 >= 1" if form == "file+udp4_connected" else None)
    for peer, label in PEERS:
        t.rate("rate", label, f"threads/{peer}")


def plot(path):
    """Messages per second against threads, ours and the peers, as a PNG."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(10, 5), dpi=100)
    for name, label, style in ([(f, l, "-o") for f, l in FORMS] +
                               [(p, l, "--s") for p, l in PEERS]):
        rates = [RATES.get(f"threads/{name}/threads:{n}") for n in THREAD_COUNTS]
        if not any(rates):
            continue
        ax.plot([n for n, r in zip(THREAD_COUNTS, rates) if r],
                [r for r in rates if r], style, label=label)
    ax.set_xscale("log", base=2)
    ax.set_xticks(THREAD_COUNTS, [str(n) for n in THREAD_COUNTS])
    ax.set_yscale("log")
    ax.set_xlabel("threads logging at once")
    ax.set_ylabel("messages per second, all threads (median)")
    ax.set_title("syslog() per destination form (solid) against the peers (dashed)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout()
    fig.savefig(path)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--file-sink":
        return file_sink_report(args[1])
    plot_path = None
    if args and args[0] == "--plot":
        plot_path, args = args[1], args[2:]
    context, m, errors = {}, {}, {}
    for path in args:
        try:
            more_context, more_m, more_errors = load(path)
        except (OSError, ValueError):
            continue  # a binary whose every case the filter left out writes no JSON
        context = context or more_context
        m.update(more_m)
        errors.update(more_errors)
    get = m.get
    print_context(context)

    t = Table(get)
    engine_rows(t)
    path_rows(t)
    format_rows(t)
    destination_rows(t)
    print("Every case against its peers and floors: medians of real time in ns per message "
          "(rows \"messages/s\": per second, all threads); ratio of ours to theirs, below 1 "
          "ours takes less; 2, 4, 8 thr: the same ratio from that many threads")
    t.print()

    if plot_path and RATES:
        plot(plot_path)
        print(f"Plot: {plot_path}")
        print()
    for name, message in sorted(errors.items()):
        print(f"skipped {name}: {message}")
    if errors:
        print()
    print("Targets missed: " + ("none" if not t.missed else ""))
    for item in t.missed:
        print(f"  {item}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
