"""Times kestrel beside its peers in interleaved rounds and prints the tables.

usage: python3 rounds.py KESTREL MAGICK CACHE OUT RUNS WARMUP

Every command runs once a round, the order rotated by one each round, so
that a slow or fast phase of the machine falls on all of them alike; the
first WARMUP rounds are not counted. A ratio of two commands is taken within
each round and the median of those per-round ratios is printed beside the
medians of the times. Every command is started without a shell (its own
environment, standard input from /dev/null, output discarded). The peak
resident set of each command comes from one more run under /usr/bin/time
(a child of this process would count this process's pages too).

An input that kestrel refuses (a decoder not yet there) is named with
kestrel's message and left out, peers and all; the later paths are timed
beside tiffcp -c none and tiff2rgba only.
"""
import os
import statistics
import subprocess
import sys
import time

kestrel, magick, cache, out = sys.argv[1:5]
runs, warmup = int(sys.argv[5]), int(sys.argv[6])

# The inputs, in the order of the tables; the last ones are the paths that
# came after the first decoders (kestrel may still refuse some of them).
FILES = [
    "photo-none-r64", "photo-lzw2-r64", "photo-lzw2-one", "photo-packbits-r64", "photo-planes-lzw2-r64",
    "photo-tiles-lzw2-256", "fax-g3", "small-640x400", "photo-zip-r64", "photo-16bit-r64", "photo-jpeg-r64",
]
NEW_PATHS = FILES[8:]
ALL_MODES = ["kestrel -m1", "kestrel -m2", "kestrel -m0", "kestrel -i2",
             "tiffcp -c none", "tiff2rgba", "convert dither", "chafa"]
NEW_PATH_COMMANDS = ["kestrel -m1", "kestrel -m2", "kestrel -m0", "tiffcp -c none", "tiff2rgba"]


def command(f, name):
    """argv and extra environment of one command on input f."""
    src = os.path.join(cache, f + ".tif")
    stem = os.path.join(out, f + "-" + "".join(c if c.isalnum() else "_" for c in name))
    env = {}
    if name.startswith("kestrel -m"):
        env = {"KESTREL_SCREEN": "none", "KESTREL_SNAPSHOT": stem + ".png"}
        return [kestrel, name.split()[1], src], env
    if name == "kestrel -i2":
        return [kestrel, "-i2", src], {"KESTREL_SCREEN": "none"}
    if name == "tiffcp -c none":
        return ["tiffcp", "-c", "none", src, stem + ".tif"], env
    if name == "tiff2rgba":
        return ["tiff2rgba", src, stem + ".tif"], env
    if name == "convert dither":
        return [magick, src, "-resize", "640x400", "-ordered-dither", "o4x4,2,4,2", stem + ".png"], \
            {"MAGICK_THREAD_LIMIT": "1"}
    if name == "chafa":
        return ["chafa", "--threads", "1", "--colors", "16", "--size", "160x50", src], env
    raise ValueError(name)


def run(argv, env):
    """Wall seconds and exit status of one run."""
    full_env = dict(os.environ)
    full_env.update(env)
    # The files the commands before wrote (a peer's 72 MB copy) are put on
    # disk first, so that no run pays for another's write-back.
    os.sync()
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        status = subprocess.call(argv, env=full_env, stdin=stdin, stdout=sink, stderr=sink)
        return time.perf_counter() - start, status


def peak_rss(argv, env):
    """Peak resident set in KiB of one run, from /usr/bin/time."""
    report = os.path.join(out, "time.txt")
    with open(os.devnull, "rb") as stdin, open(os.devnull, "wb") as sink:
        subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report] + argv, env=dict(os.environ, **env),
                        stdin=stdin, stdout=sink, stderr=sink)
    text = open(report).read().split()
    return int(text[-1]) if text and text[-1].isdigit() else None


def refusal(f):
    """None when kestrel draws f, else its message."""
    argv, env = command(f, "kestrel -m1")
    result = subprocess.run(argv, env=dict(os.environ, **env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode == 0:
        return None
    text = result.stderr.decode(errors="replace").strip().splitlines()
    return "%s (status %d)" % (text[-1] if text else "no message", result.returncode)


commands = []  # (file, name)
for f in FILES:
    if not os.path.exists(os.path.join(cache, f + ".tif")):
        print("bench: %s: no input" % f)
        continue
    why = refusal(f)
    if why is not None:
        print("bench: %s: refused by kestrel: %s" % (f, why))
        continue
    for name in (NEW_PATH_COMMANDS if f in NEW_PATHS else ALL_MODES):
        commands.append((f, name))

print("== peak resident set: one run each under /usr/bin/time", flush=True)
rss = {c: peak_rss(*command(*c)) for c in commands}

print("== timing: %d commands, %d rounds (+%d warm-up), %d cores" % (len(commands), runs, warmup, os.cpu_count()))
times = {c: [] for c in commands}  # one entry per counted round
failed = set()
for r in range(warmup + runs):
    shift = r % len(commands)
    for c in commands[shift:] + commands[:shift]:
        argv, env = command(*c)
        seconds, status = run(argv, env)
        if status != 0:
            failed.add((c, status))
        if r >= warmup:
            times[c].append(seconds)
    print("   round %d of %d done" % (r + 1, warmup + runs), flush=True)
for (f, name), status in sorted(failed):
    print("bench: %s: %s ended with status %d" % (f, name, status))

files = list(dict.fromkeys(f for f, _ in commands))
names = list(dict.fromkeys(n for _, n in commands))
peers = [n for n in names if not n.startswith("kestrel")]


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


table("Median wall time, seconds", ["file"] + names,
      [[f] + [cell(median_time(f, n), "%.3f") for n in names] for f in files])

table("Ratios, median of the per-round ratios: kestrel -m1 / peer, and kestrel -m2 / kestrel -m1",
      ["file"] + ["/" + p for p in peers] + ["-m2/-m1"],
      [[f] + [cell(round_ratio((f, "kestrel -m1"), (f, p)), "%.2f") for p in peers]
       + [cell(round_ratio((f, "kestrel -m2"), (f, "kestrel -m1")), "%.2f")] for f in files])

table("Peak resident set, MiB", ["file"] + names,
      [[f] + [cell(rss[(f, n)] / 1024 if rss.get((f, n)) else None, "%.1f") for n in names] for f in files])

targets = [
    ("-m1 uncompressed / chafa", round_ratio(("photo-none-r64", "kestrel -m1"), ("photo-none-r64", "chafa")), 0.40),
    ("-m1 uncompressed / convert dither",
     round_ratio(("photo-none-r64", "kestrel -m1"), ("photo-none-r64", "convert dither")), 0.12),
    ("-m1 LZW 64 rows / tiffcp -c none",
     round_ratio(("photo-lzw2-r64", "kestrel -m1"), ("photo-lzw2-r64", "tiffcp -c none")), 0.70),
    ("-m1 LZW one strip / tiffcp -c none",
     round_ratio(("photo-lzw2-one", "kestrel -m1"), ("photo-lzw2-one", "tiffcp -c none")), 0.80),
    ("-m2 / -m1 LZW 64 rows", round_ratio(("photo-lzw2-r64", "kestrel -m2"), ("photo-lzw2-r64", "kestrel -m1")), 2.00),
    ("-m1 fax / tiff2rgba", round_ratio(("fax-g3", "kestrel -m1"), ("fax-g3", "tiff2rgba")), 0.35),
]
largest = max((kib for (f, n), kib in rss.items() if n.startswith("kestrel") and kib), default=None)
targets.append(("kestrel peak RSS, MiB (every input and mode)", largest / 1024 if largest else None, 8.0))

table("Targets", ["measure", "reached", "target", ""],
      [[m, cell(v, "%.2f"), "<= %.2f" % limit, "-" if v is None else ("held" if v <= limit else "missed")]
       for m, v, limit in targets])
