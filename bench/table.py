"""Tables of the bench run: medians, ratios kestrel / peer, peak RSS.

usage: python3 table.py times.json rss.txt cores
"""
import json
import statistics
import sys

times_path, rss_path, cores = sys.argv[1], sys.argv[2], sys.argv[3]

medians = {}
for result in json.load(open(times_path))["results"]:
    f, name = result["command"].split(": ", 1)
    medians[(f, name)] = statistics.median(result["times"])

rss = {}
for line in open(rss_path):
    f, name, kb = line.rstrip("\n").split("\t")
    rss[(f, name)] = int(kb) if kb.isdigit() else None

files = list(dict.fromkeys(f for f, _ in medians))
names = list(dict.fromkeys(n for _, n in medians))
kestrel = [n for n in names if n.startswith("kestrel")]
peers = [n for n in names if not n.startswith("kestrel")]


def cell(v, fmt):
    return fmt % v if v is not None else "-"


def table(title, header, rows):
    print("\n" + title)
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


table(f"Median wall time, seconds ({cores} cores)", ["file"] + names,
      [[f] + [cell(medians.get((f, n)), "%.3f") for n in names] for f in files])

rows = []
for f in files:
    m1 = medians.get((f, "kestrel -m1"))
    row = [f]
    for p in peers:
        v = medians.get((f, p))
        row.append(cell(m1 / v if m1 and v else None, "%.2f"))
    m2 = medians.get((f, "kestrel -m2"))
    row.append(cell(m2 / m1 if m1 and m2 else None, "%.2f"))
    rows.append(row)
table("Ratios: kestrel -m1 / peer, and kestrel -m2 / kestrel -m1", ["file"] + [f"/{p}" for p in peers] + ["-m2/-m1"], rows)

table("Peak resident set, MiB", ["file"] + names,
      [[f] + [cell(rss[(f, n)] / 1024 if rss.get((f, n)) else None, "%.1f") for n in names] for f in files])


def ratio(a, b):
    va, vb = medians.get(a), medians.get(b)
    return va / vb if va and vb else None


targets = [
    ("-m1 uncompressed / chafa", ratio(("photo-none-r64", "kestrel -m1"), ("photo-none-r64", "chafa")), 0.5),
    ("-m1 uncompressed / convert dither", ratio(("photo-none-r64", "kestrel -m1"), ("photo-none-r64", "convert dither")), 0.2),
    ("-m1 LZW 64 rows / tiffcp -c none", ratio(("photo-lzw2-r64", "kestrel -m1"), ("photo-lzw2-r64", "tiffcp -c none")), 0.8),
    ("-m1 LZW one strip / LZW 64 rows", ratio(("photo-lzw2-one", "kestrel -m1"), ("photo-lzw2-r64", "kestrel -m1")), 1.15),
    ("-m1 fax / tiff2rgba", ratio(("fax-g3", "kestrel -m1"), ("fax-g3", "tiff2rgba")), 0.5),
]
for f in files:
    targets.append((f"-m2 / -m1 {f}", ratio((f, "kestrel -m2"), (f, "kestrel -m1")), 2.1))
worst = max((v for (f, n), v in rss.items() if n in kestrel and v), default=None)
targets.append(("kestrel peak RSS, MiB (largest)", worst / 1024 if worst else None, 8.0))

table("Targets", ["measure", "reached", "at most", "met"],
      [[m, cell(v, "%.2f"), "%.2f" % limit, "-" if v is None else ("yes" if v <= limit else "NO")]
       for m, v, limit in targets])
