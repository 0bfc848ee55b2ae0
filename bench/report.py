#!/usr/bin/env python3
"""Prints the medians of a benchmark run and its ratios against the targets.

Reads the JSON that minisyslog_bench wrote with --benchmark_out and
aggregates (median); every ratio is of two medians of that one run. The
spread of a time is half its interquartile range over the repetitions, as a
share of its median; that of a ratio adds the spreads of its two times.
"""
import json
import sys

FORMAT_CASES = ["line49", "time_file_line", "mix", "string1999", "string4000_cut", "plain60"]
FORMAT_PEERS = ["printk", "snprintf", "stb", "fmt"]
GROWTH = ["16", "256", "2000"]


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, errors = {}, {}
    global REPETITIONS
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]).replace("/real_time", "")
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            medians[name] = b["real_time"] * scale
            if "items_per_second" in b:
                RATES[name] = b["items_per_second"]
        elif b.get("run_type") == "iteration":
            REPETITIONS.setdefault(name, []).append(b["real_time"] * scale)
    return data.get("context", {}), medians, errors


REPETITIONS = {}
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


def table(header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "  ".join(
        str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(cells, widths))
    )
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))
    print()


THREAD_COUNTS = [1, 2, 4, 8]
THREAD_PEERS = [("syslog", "syslog(), file + UDP"), ("libc", "libc syslog(3), /dev/log"),
                ("spdlog", "spdlog _mt file + UDP sinks")]


def threads_table(get, missed):
    rows = []
    for peer, label in THREAD_PEERS:
        rates = [RATES.get(f"threads/{peer}/threads:{n}") for n in THREAD_COUNTS]
        if not any(rates):
            continue
        scale = ratio(rates[-1], rates[0])
        if peer == "syslog":
            v = verdict(None if scale is None else 1 / scale, 1.0)
            if v == "MISSED":
                missed.append("threads/syslog: 8 threads at least as many messages/s as 1")
            scale_text = f"{scale:.2f} {v}" if scale else "n/a"
        else:
            scale_text = f"{scale:.2f}" if scale else "n/a"
        rows.append([label] + [f"{r / 1000:,.0f}k" if r else "-" for r in rates] + [scale_text])
    if rows:
        print("Messages per second from many threads at once, medians")
        table(["peer"] + [f"{n} thr" for n in THREAD_COUNTS] + ["8 / 1 (syslog >=1.0)"], rows)

    before, after = get("threads/syslog_before/threads:1"), get("threads/syslog/threads:1")
    if before and after:
        r = ratio(after, before)
        v = verdict(r, 1.03)
        if v == "MISSED":
            missed.append("threads/syslog: single thread at most 3% slower than before")
        print("One thread: syslog() before and after the thread-safety change")
        table(["case", "before", "after", "after / before (<=1.03)"],
              [["line49", with_spread(ns(before), "threads/syslog_before/threads:1"),
                with_spread(ns(after), "threads/syslog/threads:1"),
                with_spread(f"{r:.3f} {v}", "threads/syslog/threads:1",
                            "threads/syslog_before/threads:1")]])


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


def main():
    if sys.argv[1] == "--file-sink":
        return file_sink_report(sys.argv[2])
    context, m, errors = {}, {}, {}
    for path in sys.argv[1:]:
        try:
            more_context, more_m, more_errors = load(path)
        except (OSError, ValueError):
            continue  # a binary whose every case the filter left out writes no JSON
        context = context or more_context
        m.update(more_m)
        errors.update(more_errors)
    get = m.get
    print_context(context)

    missed = []
    rows = []
    # The floor (strlen and memcpy of the same bytes) exists for the long
    # texts; printk_old when the run measured an older engine beside this one.
    has_old = any(get(f"format/{case}/printk_old") for case in FORMAT_CASES)
    for case in FORMAT_CASES:
        name = lambda p: f"format/{case}/{p}"
        t = {p: get(name(p)) for p in FORMAT_PEERS + ["floor", "printk_old"]}
        r_libc, r_fmt = ratio(t["printk"], t["snprintf"]), ratio(t["printk"], t["fmt"])
        r_floor, r_old = ratio(t["printk"], t["floor"]), ratio(t["printk"], t["printk_old"])
        v1, v2, v3 = verdict(r_libc, 0.5), verdict(r_fmt, 1.0), verdict(r_floor, 1.15)
        for v, what in ((v1, "<= 0.5 x snprintf"), (v2, "<= 1.0 x fmt"),
                        (v3, "<= 1.15 x floor")):
            if v == "MISSED":
                missed.append(f"format/{case}: printk {what}")
        shown = lambda r, v, peer: (with_spread(f"{r:.2f} {v}", name("printk"), name(peer))
                                    if r else "-")
        row = [case, with_spread(ns(t["printk"]), name("printk"))]
        row += [ns(t[p]) for p in FORMAT_PEERS[1:]] + [ns(t["floor"])]
        if has_old:
            row += [ns(t["printk_old"]), shown(r_old, "", "printk_old").replace("  ", " ")]
        row += [shown(r_libc, v1, "snprintf"), shown(r_fmt, v2, "fmt"),
                shown(r_floor, v3, "floor")]
        rows.append(row)
    print("Format engine: printk_snprintf against its peers")
    header = ["case", "printk", "snprintf", "stb", "fmt", "floor"]
    if has_old:
        header += ["printk_old", "/old"]
    header += ["/snprintf (<=0.5)", "/fmt (<=1.0)", "/floor (<=1.15)"]
    table(header, rows)

    rows = []
    for mode in ("visible", "quoted"):
        a, b = get(f"render/{mode}/printk"), get(f"render/{mode}/loop")
        r = ratio(a, b)
        rows.append([mode, ns(a), ns(b), f"{r:.2f}" if r else "n/a"])
    print("Renderings of 256 bytes of every value (%0.256v, %0.256q)")
    table(["mode", "printk", "plain loop", "ratio"], rows)

    rows = []
    s, f, l = get("path/line49/syslog"), get("path/line49/floor"), get("path/line49/libc")
    r_floor, r_libc = ratio(s, f), ratio(s, l)
    v1, v2 = verdict(r_floor, 1.1), verdict(r_libc, 1.0, strict=True)
    if v1 == "MISSED":
        missed.append("path/line49: syslog <= 1.1 x floor")
    if v2 == "MISSED":
        missed.append("path/line49: syslog below libc syslog(3)")
    elif "path/line49/libc" in errors:
        missed.append("path/line49: syslog below libc syslog(3) not measured: "
                      + errors["path/line49/libc"])
    rows.append(["line49", ns(s), ns(f), ns(l),
                 f"{r_floor:.2f} {v1}" if r_floor else "n/a",
                 f"{r_libc:.2f} {v2}" if r_libc else "n/a"])
    print("Message path: syslog() to file and UDP on 127.0.0.1")
    table(["case", "syslog", "floor", "libc syslog(3)", "/floor (<=1.1)", "/libc (<1.0)"], rows)

    rows = []
    for length in GROWTH:
        s, f = get(f"growth/{length}/syslog"), get(f"growth/{length}/floor")
        r = ratio(s, f)
        v = verdict(r, 1.1)
        if v == "MISSED":
            missed.append(f"growth/{length}: syslog <= 1.1 x floor")
        rows.append([length, ns(s), ns(f), ns(None if s is None or f is None else s - f),
                     f"{r:.2f} {v}" if r else "n/a"])
    print("Growth: body of n characters with \"%s\"")
    table(["body", "syslog", "floor", "syslog - floor", "/floor (<=1.1)"], rows)
    s16, s2000 = get("growth/16/syslog"), get("growth/2000/syslog")
    f16, f2000 = get("growth/16/floor"), get("growth/2000/floor")
    if None not in (s16, s2000, f16, f2000):
        print(f"Cost per body character from 16 to 2000: syslog {(s2000 - s16) / 1984:.2f} ns, "
              f"floor {(f2000 - f16) / 1984:.2f} ns")
        print()

    threads_table(get, missed)

    rows = []
    bsd = get("formats/syslog/bsd")
    for fmt in ("bsd", "rfc3164", "rfc5424"):
        s, c = get(f"formats/syslog/{fmt}"), get(f"formats/compose/{fmt}")
        r = ratio(s, bsd)
        rows.append([fmt, ns(s), ns(c), f"{r:.2f}" if r else "n/a"])
    print("Message formats: syslog() to file and UDP, and the format's own work "
          "(clock, header, body copy)")
    table(["format", "syslog", "own work", "syslog / bsd"], rows)
    before, after = get("stamp/worked_out_every_message"), get("stamp/once_a_second")
    if None not in (before, after):
        print(f"Time stamp per message: worked out every message {ns(before)} ns, "
              f"once a second {ns(after)} ns")
        print()

    for name, message in sorted(errors.items()):
        print(f"skipped {name}: {message}")
    if errors:
        print()
    print("Targets missed: " + ("none" if not missed else ""))
    for item in missed:
        print(f"  {item}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
