"""Times kestrel beside its peers in interleaved rounds and prints the tables.

usage: python3 rounds.py KESTREL CACHE OUT RUNS WARMUP

Every command runs once a round, the order rotated by one each round, so
that a slow or fast phase of the machine falls on all of them alike; the
first WARMUP rounds are not counted. A ratio of two commands is taken within
each round and the median of those per-round ratios is printed beside the
medians of the times.

Every command is started without a shell (posix_spawn, its own environment,
standard input from /dev/null, output discarded) and writes what it writes
into a directory of its own; its output of the round before is removed and
the disk synced before it starts, so that no run pays for another's
write-back, and none replaces a file (ext4 flushes a file renamed or
truncated over another as it is closed). The peak resident set of each
command comes from one more run under /usr/bin/time (a child of this process
would count this process's pages too).

An input that kestrel refuses is named with kestrel's message and left out,
peers and all.
"""
import os
import statistics
import subprocess
import sys
import time

kestrel, cache, out = sys.argv[1:4]
runs, warmup = int(sys.argv[4]), int(sys.argv[5])

# The kinds of file, in the order of the tables: (label, input file).
KINDS = [
    ("LZW + predictor", "photo-lzw2-r64"),
    ("uncompressed", "photo-none-r64"),
    ("Deflate + predictor", "photo-zip2-r64"),
    ("Deflate", "photo-zip-r64"),
    ("float32 grey", "photo-float32-r64"),
    ("tiles 256 x 256, LZW", "photo-tiles-lzw2-256"),
    ("16-bit RGB, LZW + predictor", "photo-16bit-lzw2-r64"),
    ("planar, LZW", "photo-planes-lzw2-r64"),
    ("JPEG q90", "photo-jpeg-r64"),
    ("fax page (G3)", "fax-g3"),
    ("Group 4 page", "fax-g4"),
    ("640 x 400 uncompressed", "small-640x400"),
    ("12000 x 8000 uncompressed", "large-none-r32"),
]
LABEL = dict((f, label) for label, f in KINDS)
KESTREL_MODES = ["kestrel -m1", "kestrel -m2", "kestrel -m0", "kestrel -i2"]
PEERS = ["tiffcp -c none", "tiff2rgba", "vipsthumbnail"]
# The largest input is timed through kestrel alone: a peer's copy of it
# would be 288 MB a run.
KESTREL_ONLY = {"large-none-r32"}


def slug(name):
    return "".join(c if c.isalnum() else "_" for c in name)


def command(f, name):
    """argv, extra environment and output file of one command on input f."""
    src = os.path.join(cache, f + ".tif")
    where = os.path.join(out, f, slug(name))
    os.makedirs(where, exist_ok=True)
    if name.startswith("kestrel -m"):
        target = os.path.join(where, "screen.png")
        return [kestrel, name.split()[1], src], {"KESTREL_SCREEN": "none", "KESTREL_SNAPSHOT": target}, target
    if name == "kestrel -i2":
        return [kestrel, "-i2", src], {"KESTREL_SCREEN": "none"}, None
    if name == "tiffcp -c none":
        target = os.path.join(where, "copy.tif")
        return ["tiffcp", "-c", "none", src, target], {}, target
    if name == "tiff2rgba":
        target = os.path.join(where, "rgba.tif")
        return ["tiff2rgba", src, target], {}, target
    if name == "vipsthumbnail":
        target = os.path.join(where, "thumb.png")
        return ["vipsthumbnail", src, "--size", "640x400", "-o", target], {"VIPS_CONCURRENCY": "1"}, target
    raise ValueError(name)


def environment(extra):
    env = dict(os.environ)
    for key in [k for k in env if k.startswith("KESTREL_")]:
        del env[key]
    env.update(extra)
    return env


def run(f, name):
    """Wall seconds and exit status of one run."""
    argv, env, target = command(f, name)
    if target is not None and os.path.exists(target):
        os.unlink(target)
    full_env = environment(env)
    os.sync()
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, full_env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    return seconds, os.waitstatus_to_exitcode(status)


def peak_rss(f, name):
    """Peak resident set in KiB of one run, from /usr/bin/time."""
    argv, env, target = command(f, name)
    if target is not None and os.path.exists(target):
        os.unlink(target)
    report = os.path.join(out, "time.txt")
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as sink:
        subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report] + argv, env=environment(env),
                        stdin=stdin, stdout=sink, stderr=sink)
    text = open(report).read().split()
    return int(text[-1]) if text and text[-1].isdigit() else None


def refusal(f):
    """None when kestrel draws f, else its message."""
    argv, env, _ = command(f, "kestrel -m1")
    result = subprocess.run(argv, env=environment(env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode == 0:
        return None
    text = result.stderr.decode(errors="replace").strip().splitlines()
    return "%s (status %d)" % (text[-1] if text else "no message", result.returncode)


commands = []  # (file, name)
for _, f in KINDS:
    if not os.path.exists(os.path.join(cache, f + ".tif")):
        print("bench: %s: no input" % f)
        continue
    why = refusal(f)
    if why is not None:
        print("bench: %s: refused by kestrel: %s" % (f, why))
        continue
    for name in KESTREL_MODES + ([] if f in KESTREL_ONLY else PEERS):
        commands.append((f, name))

print("== peak resident set: one run each under /usr/bin/time", flush=True)
rss = {c: peak_rss(*c) for c in commands}

print("== timing: %d commands, %d rounds (+%d warm-up), %d cores" % (len(commands), runs, warmup, os.cpu_count()))
times = {c: [] for c in commands}  # one entry per counted round
failed = set()
for r in range(warmup + runs):
    shift = r % len(commands)
    for c in commands[shift:] + commands[:shift]:
        seconds, status = run(*c)
        if status != 0:
            failed.add((c, status))
        if r >= warmup:
            times[c].append(seconds)
    print("   round %d of %d done" % (r + 1, warmup + runs), flush=True)
for (f, name), status in sorted(failed):
    print("bench: %s: %s ended with status %d" % (f, name, status))

files = list(dict.fromkeys(f for f, _ in commands))
names = list(dict.fromkeys(n for _, n in commands))


def median_time(f, name):
    return statistics.median(times[(f, name)]) if (f, name) in times else None


def round_ratio(a, b):
    """Median over the rounds of time(a) / time(b) in the same round."""
    if a not in times or b not in times:
        return None
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def cell(v, fmt):
    return fmt % v if v is not None else "-"


def table(title, header, rows):
    print("\n" + title)
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]

    def line(r):
        return "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


table("Median wall time, seconds", ["kind"] + names,
      [[LABEL[f]] + [cell(median_time(f, n), "%.4f") for n in names] for f in files])

table("Ratios, median of the per-round ratios: kestrel -m1 / peer, and kestrel -m2 / kestrel -m1",
      ["kind"] + ["/ " + p for p in PEERS] + ["-m2 / -m1"],
      [[LABEL[f]] + [cell(round_ratio((f, "kestrel -m1"), (f, p)), "%.2f") for p in PEERS]
       + [cell(round_ratio((f, "kestrel -m2"), (f, "kestrel -m1")), "%.2f")] for f in files])

table("Peak resident set, MiB", ["kind"] + names,
      [[LABEL[f]] + [cell(rss[(f, n)] / 1024 if rss.get((f, n)) else None, "%.1f") for n in names] for f in files])


def m1_over(f, peer):
    return round_ratio((f, "kestrel -m1"), (f, peer))


targets = [
    ("Deflate + predictor / tiffcp -c none", m1_over("photo-zip2-r64", "tiffcp -c none"), 0.75),
    ("Deflate / tiffcp -c none", m1_over("photo-zip-r64", "tiffcp -c none"), 1.10),
    ("Deflate + predictor / vipsthumbnail", m1_over("photo-zip2-r64", "vipsthumbnail"), 0.55),
    ("float32 / tiffcp -c none", m1_over("photo-float32-r64", "tiffcp -c none"), 0.65),
    ("tiles / tiffcp -c none", m1_over("photo-tiles-lzw2-256", "tiffcp -c none"), 0.45),
    ("16-bit / tiffcp -c none", m1_over("photo-16bit-lzw2-r64", "tiffcp -c none"), 0.35),
    ("planar / tiffcp -c none", m1_over("photo-planes-lzw2-r64", "tiffcp -c none"), 0.31),
    ("JPEG / tiffcp -c none", m1_over("photo-jpeg-r64", "tiffcp -c none"), 0.85),
    ("fax / tiff2rgba", m1_over("fax-g3", "tiff2rgba"), 0.30),
    ("Group 4 / tiff2rgba", m1_over("fax-g4", "tiff2rgba"), 0.30),
    ("LZW / tiffcp -c none", m1_over("photo-lzw2-r64", "tiffcp -c none"), 0.42),
    ("-m2 / -m1, 6000 x 4000 (LZW + predictor)",
     round_ratio(("photo-lzw2-r64", "kestrel -m2"), ("photo-lzw2-r64", "kestrel -m1")), 1.90),
    ("-m2 / -m1, 12000 x 8000 (uncompressed)",
     round_ratio(("large-none-r32", "kestrel -m2"), ("large-none-r32", "kestrel -m1")), 2.30),
]
largest = max((kib for (f, n), kib in rss.items() if n.startswith("kestrel") and kib), default=None)
targets.append(("peak RSS, MiB (every kind and mode)", largest / 1024 if largest else None, 6.0))

table("Targets (kestrel -m1 unless named)", ["ratio", "reached", "target", ""],
      [[m, cell(v, "%.2f"), "<= %.2f" % limit, "-" if v is None else ("held" if v <= limit else "missed")]
       for m, v, limit in targets])
