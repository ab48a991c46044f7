#!/usr/bin/python3
"""How well korvelin --analyze finds the structure of the accuracy programs (make_truth.sh),
against the compiler's and linker's own answer.

Ground truth, from each program's ELF and link map:
  functions    STT_FUNC symbols in .text with a size: start and size
  strings      the bytes of the .rodata.str* input sections (the link map)
  jump tables  .rodata words with an R_MIPS_32 relocation whose value lies in .text and is no
               function's start (ld --emit-relocs); a table is a run of such words
  .text        its bytes
  LUI pairs    each R_MIPS_LO16 in .text with the R_MIPS_HI16 before it of the same symbol:
               the completing instruction's address and the address the pair makes
  gp words     each R_MIPS_GPREL16 in .text: the word's address and _gp plus its offset
Korvelin's answer: `korvelin --analyze --data-refs --emit-map MAP --format-map symbol_addrs EXE
LISTING`; functions and jump tables from MAP (type:func size:, jtbl_ names), data bytes from the listing's data lines
(each line covers the bytes up to the next line's address), pairs from the data-reference
comments of code lines.

Usage: accuracy.py KORVELIN [PROGRAM.elf ...]   (default: every program in bench/out/truth)
Prints one markdown table per program and exits 1 when a target is missed."""
import bisect
import os
import re
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection

T_ADDR = 0x80010000
TARGETS = {  # metric: (at least, at most)
    "function starts precision": (0.99, None),
    "function starts recall": (0.98, None),
    "function ends exact": (0.95, None),
    ".rodata strings shown as data": (0.99, None),
    "jump table bytes shown as data": (0.99, None),
    ".text bytes shown as data": (None, 0.005),
    "LUI pairs recall (--data-refs)": (0.97, None),
    "LUI pairs precision (--data-refs)": (0.995, None),
}


def truth_of(elf_path):
    with open(elf_path, "rb") as f:
        elf = ELFFile(f)
        text = elf.get_section_by_name(".text")
        t0, t1 = text["sh_addr"], text["sh_addr"] + text["sh_size"]
        funcs = {}
        for s in elf.get_section_by_name(".symtab").iter_symbols():
            if s["st_info"]["type"] == "STT_FUNC" and t0 <= s["st_value"] < t1 and s["st_size"]:
                funcs.setdefault(s["st_value"], s["st_size"])
        rodata = elf.get_section_by_name(".rodata")
        r0, data = rodata["sh_addr"], rodata.data()
        entries = []
        for sec in elf.iter_sections():
            if not isinstance(sec, RelocationSection) or sec.name != ".rel.rodata":
                continue
            for r in sec.iter_relocations():
                if r["r_info_type"] != 2:  # R_MIPS_32
                    continue
                at = r["r_offset"]
                value = int.from_bytes(data[at - r0 : at - r0 + 4], "little")
                # A case label lies inside a function; a word that holds a function's start is
                # a function pointer.
                if t0 <= value < t1 and value not in funcs:
                    entries.append(at)
    entries.sort()
    tables = []
    for at in entries:
        if tables and tables[-1][1] == at:
            tables[-1][1] = at + 4
        else:
            tables.append([at, at + 4])
    pairs = set()
    with open(elf_path, "rb") as f:
        elf = ELFFile(f)
        text_sec = elf.get_section_by_name(".text")
        code = text_sec.data()
        rel = elf.get_section_by_name(".rel.text")
        gp_value = next((x["st_value"] for x in elf.get_section_by_name(".symtab").iter_symbols()
                         if x.name == "_gp"), None)
        gp_refs = set()
        hi = {}  # symbol index: the upper half of its latest R_MIPS_HI16
        for r in rel.iter_relocations() if rel else []:
            kind, at, sym = r["r_info_type"], r["r_offset"], r["r_info_sym"]
            if not t0 <= at < t1:
                continue
            word = int.from_bytes(code[at - t0 : at - t0 + 4], "little")
            if kind == 7 and gp_value is not None:  # R_MIPS_GPREL16: the word's offset from gp
                off = word & 0xFFFF
                gp_refs.add((at, (gp_value + (off - 0x10000 if off & 0x8000 else off)) & 0xFFFFFFFF))
            if kind == 5:  # R_MIPS_HI16
                hi[sym] = (word & 0xFFFF) << 16
            elif kind == 6 and sym in hi:  # R_MIPS_LO16
                lo = word & 0xFFFF
                if (word >> 26) == 13:  # ORI takes the low half as it is
                    pairs.add((at, (hi[sym] | lo) & 0xFFFFFFFF))
                else:
                    pairs.add((at, (hi[sym] + (lo - 0x10000 if lo & 0x8000 else lo)) & 0xFFFFFFFF))
    strings = []
    with open(elf_path[: -len(".elf")] + ".map") as f:
        text_map = f.read()
    for m in re.finditer(r"^ (\.rodata\.str\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", text_map, re.M):
        start, size = int(m.group(2), 16), int(m.group(3), 16)
        if size:
            strings.append((start, start + size))
    return {"text": (t0, t1), "funcs": funcs, "tables": tables, "strings": strings,
            "pairs": pairs, "gp_refs": gp_refs}


LINE = re.compile(r"^0x([0-9A-F]{8}) (\S+)")
REF = re.compile(r" ; 0x([0-9A-F]{8})")


def korvelin_of(korvelin, exe):
    with tempfile.TemporaryDirectory() as tmp:
        listing, emitted = os.path.join(tmp, "listing.txt"), os.path.join(tmp, "map.txt")
        subprocess.run([korvelin, "--analyze", "--data-refs", "--emit-map", emitted,
                        "--format-map", "symbol_addrs", exe, listing],
                       check=True, stdout=subprocess.DEVNULL)
        funcs, tables = {}, set()
        with open(emitted) as f:
            for line in f:
                m = re.match(r"(\S+) = 0x([0-9A-F]+); // type:(\w+)(?: size:0x([0-9A-F]+))?", line)
                if not m:
                    continue
                name, address, kind = m.group(1), int(m.group(2), 16), m.group(3)
                if kind == "func":
                    funcs[address] = int(m.group(4) or "0", 16)
                elif name.startswith("jtbl_"):
                    tables.add(address)
        lines, pairs, gp_refs = [], set(), set()
        with open(listing) as f:
            for line in f:
                m = LINE.match(line)
                if m:
                    lines.append((int(m.group(1), 16), m.group(2).startswith(".")))
                    ref = REF.search(line)
                    # gp-relative references have no HI16/LO16 pair: only LUI pairs count.
                    gp = "(gp)" in line or ", gp," in line
                    if ref and not m.group(2).startswith("."):
                        (gp_refs if gp else pairs).add((int(m.group(1), 16), int(ref.group(1), 16)))
    size = os.path.getsize(exe) - 2048
    data = bytearray(size)
    for k, (address, is_data) in enumerate(lines):
        end = lines[k + 1][0] if k + 1 < len(lines) else T_ADDR + size
        if is_data:
            data[address - T_ADDR : end - T_ADDR] = b"\1" * (end - address)
    return {"funcs": funcs, "tables": tables, "data": data, "pairs": pairs, "gp_refs": gp_refs}


def share(data, ranges):
    total = sum(e - s for s, e in ranges)
    shown = sum(sum(data[s - T_ADDR : e - T_ADDR]) for s, e in ranges)
    return shown / total if total else 1.0, shown, total


def measure(korvelin, elf):
    t = truth_of(elf)
    k = korvelin_of(korvelin, elf[: -len(".elf")] + ".exe")
    found = set(k["funcs"]) & set(t["funcs"])
    ends = sum(1 for a in found if k["funcs"][a] == t["funcs"][a])
    table_starts = {s for s, _ in t["tables"]}
    rows = [
        ("function starts precision", len(found) / max(1, len(k["funcs"])),
         f"{len(found)} of {len(k['funcs'])} found are starts"),
        ("function starts recall", len(found) / max(1, len(t["funcs"])),
         f"{len(found)} of {len(t['funcs'])} starts found"),
        ("function ends exact", ends / max(1, len(found)), f"{ends} of {len(found)}"),
    ]
    for name, ranges in ((".rodata strings shown as data", t["strings"]),
                         ("jump table bytes shown as data", t["tables"])):
        value, shown, total = share(k["data"], ranges)
        rows.append((name, value, f"{shown} of {total} bytes"))
    value, shown, total = share(k["data"], [t["text"]])
    rows.append((".text bytes shown as data", value, f"{shown} of {total} bytes"))
    lui = k["pairs"]
    hits = len(lui & t["pairs"])
    rows.append(("LUI pairs recall (--data-refs)", hits / max(1, len(t["pairs"])),
                 f"{hits} of {len(t['pairs'])} relocated pairs"))
    rows.append(("LUI pairs precision (--data-refs)", hits / max(1, len(lui)),
                 f"{hits} of {len(lui)} commented"))
    if t["gp_refs"]:
        hits = len(k["gp_refs"] & t["gp_refs"])
        rows.append(("gp-relative recall (--data-refs)", hits / len(t["gp_refs"]),
                     f"{hits} of {len(t['gp_refs'])} relocated words"))
        rows.append(("gp-relative precision (--data-refs)", hits / max(1, len(k["gp_refs"])),
                     f"{hits} of {len(k['gp_refs'])} commented"))
    both = len(table_starts & k["tables"])
    rows.append(("jump tables found (starts)", both / max(1, len(table_starts)),
                 f"{both} of {len(table_starts)}; {len(k['tables'])} listed"))
    return rows


def main():
    korvelin = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.environ.get("KORVELIN_BENCH_OUT", os.path.join(here, "out"))
    elfs = sys.argv[2:] or sorted(
        os.path.join(out, "truth", f) for f in os.listdir(os.path.join(out, "truth"))
        if f.endswith(".elf"))
    missed = 0
    for elf in elfs:
        print(f"\n### {os.path.basename(elf)[:-4]}\n")
        print("| metric | value | detail | target |")
        print("|---|---:|---|---|")
        for name, value, detail in measure(korvelin, elf):
            low, high = TARGETS.get(name, (None, None))
            target = f"≥ {low:.1%}" if low is not None else f"< {high:.1%}" if high else ""
            ok = (low is None or value >= low) and (high is None or value < high)
            missed += not ok
            print(f"| {name} | {value:.2%} | {detail} | {target}{'' if ok else ' **missed**'} |")
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
