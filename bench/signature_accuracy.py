#!/usr/bin/env python3
"""Accuracy of library signatures against the linker's truth (run by bench/signatures.sh).

Reads, in the folder given: program.map (ld -Map: which .text came from which archive member),
program.syms (readelf -sW of the linked program: every function's address, size and names),
the signature files libz-O2.sig and libiberty-O2.sig (to tell twins), and the names korvelin
found, found-O2.map and found-Os.map (--emit-map; generated names left out). Prints markdown.
"""
import re
import sys
from collections import defaultdict

work = sys.argv[1]
MIN_BYTES = 16


def library_ranges():
    """(start, end, library, member) of each input section of .text from an archive."""
    ranges, in_text, pending = [], False, None
    item = re.compile(r"^\s*(\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$")
    for line in open(f"{work}/program.map"):
        line = line.rstrip("\n")
        if re.match(r"^\.text\b", line):
            in_text = True
            continue
        if in_text and re.match(r"^\.\S", line):
            break
        if not in_text:
            continue
        if re.match(r"^ \.text\S*$", line):
            pending = line.strip()
            continue
        m = item.match(line)
        if not m or not (m.group(1) or pending or "").startswith(".text"):
            pending = None
            continue
        pending = None
        start, size, where = int(m.group(2), 16), int(m.group(3), 16), m.group(4)
        lib = re.match(r"^(.*/)?([^/]+\.a)\((.+)\)$", where)
        if lib and size:
            ranges.append((start, start + size, lib.group(2), lib.group(3)))
    return sorted(ranges)


def symbols():
    """address -> names of every symbol of the program (a right name is one of them)."""
    out = defaultdict(set)
    for line in open(f"{work}/program.syms"):
        f = line.split()
        if len(f) >= 8 and f[3] in ("FUNC", "NOTYPE", "OBJECT") and f[6] != "UND":
            out[int(f[1], 16) & 0xFFFFFFFF].add(f[7])
    return out


def functions():
    """address -> (size, set of names) of every function symbol of the program."""
    out = {}
    for line in open(f"{work}/program.syms"):
        f = line.split()
        if len(f) < 8 or f[3] != "FUNC":
            continue
        addr, size = int(f[1], 16) & 0xFFFFFFFF, int(f[2], 0) if f[2].startswith("0x") else int(f[2])
        if size == 0:
            continue
        s, names = out.get(addr, (0, set()))
        names.add(f[7])
        out[addr] = (max(s, size), names)
    return out


def signatures(names):
    """(library, object, name) -> masked shape, for twin finding."""
    shapes = {}
    for file in names:
        lib = obj = None
        cur = None
        for line in open(f"{work}/{file}"):
            w = line.split()
            if not w:
                continue
            if w[0] == "library":
                lib = " ".join(w[1:])
            elif w[0] == "object":
                obj = " ".join(w[1:])
            elif w[0] == "function":
                cur = [w[1], [], []]
            elif cur and w[0].endswith(":"):
                cur[1] += w[1:]
            elif cur and w[0] == "reloc":
                # hi16, lo16 and the other 16-bit kinds mask the same bits
                kind = w[2] if w[2] in ("26", "32", "rel32", "gprel32", "word") else "16"
                cur[2].append((w[1], "32" if kind in ("rel32", "gprel32", "word") else kind))
            elif cur and w[0] == "end":
                shapes[(lib, obj, cur[0])] = (" ".join(cur[1]), tuple(sorted(cur[2])))
                cur = None
    return shapes


def found(level):
    out = {}
    for line in open(f"{work}/found-{level}.map"):
        f = line.split()
        if len(f) == 2 and not f[1].startswith(("func_0x", "label_0x")):
            out[int(f[0], 16)] = f[1]
    return out


ranges = library_ranges()
funcs = functions()
truth = symbols()
shapes = signatures(["libz-O2.sig", "libiberty-O2.sig"])
by_shape = defaultdict(set)
for key, shape in shapes.items():
    by_shape[shape].add(key[2])


def member_of(addr):
    for start, end, lib, member in ranges:
        if start <= addr < end:
            return lib, member
    return None


library_funcs = {}  # address -> (size, names, library, member)
for addr, (size, names) in funcs.items():
    m = member_of(addr)
    if m:
        library_funcs[addr] = (size, names, m[0], m[1])


def has_twin(addr):
    size, names, lib, member = library_funcs[addr]
    for name in names:
        shape = shapes.get((lib, member, name))
        if shape and len(by_shape[shape] - names) > 0:
            return True
    return False


eligible = {a for a, (s, *_rest) in library_funcs.items() if s >= MIN_BYTES and not has_twin(a)}
twins = {a for a, (s, *_rest) in library_funcs.items() if s >= MIN_BYTES and has_twin(a)}
short = sum(1 for s, *_rest in library_funcs.values() if s < MIN_BYTES)


def score(level):
    names = found(level)
    right = {a for a, n in names.items() if n in truth.get(a, ())}
    wrong = len(names) - len(right)
    return names, right, wrong


print(f"Library functions linked: {len(library_funcs)} (of them {short} under {MIN_BYTES} bytes, "
      f"{len(twins)} of {MIN_BYTES} bytes or more with a twin, {len(eligible)} of {MIN_BYTES} bytes or more without)")
print(f"Program's own functions: {len(funcs) - len(library_funcs)}")
print()
print("| signatures from | names given | right | wrong | precision | recall (no twin, >= 16 bytes) |")
print("|---|---|---|---|---|---|")
for level, what in (("O2", "-O2 archives (as linked)"), ("Os", "-Os archives (other level)")):
    names, right, wrong = score(level)
    found_eligible = len(right & eligible)
    precision = 100.0 * len(right) / len(names) if names else 100.0
    print(f"| {what} | {len(names)} | {len(right)} | {wrong} | {precision:.2f}% | "
          f"{found_eligible}/{len(eligible)} = {100.0 * found_eligible / max(1, len(eligible)):.2f}% |")
names, right, wrong = score("O2")
twin_right = len(right & twins)
twin_wrong = sum(1 for a in twins if a in names and a not in right)
print()
print("| twins (>= 16 bytes, -O2) | count | named by the call graph | named wrong | left unnamed |")
print("|---|---|---|---|---|")
print(f"| | {len(twins)} | {twin_right} | {twin_wrong} | {len(twins) - twin_right - twin_wrong} |")
shorts = {a for a, (s, *_rest) in library_funcs.items() if s < MIN_BYTES}
print()
print(f"Library functions under {MIN_BYTES} bytes named (by the calls of matched functions): "
      f"{len(right & shorts)} of {len(shorts)}")
