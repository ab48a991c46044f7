#!/usr/bin/python3
"""Wraps a linked accuracy program as a PS-X EXE: its loaded sections from 0x80010000 up to
_image_end as the code image, pc0 at main (or the first function after the library stubs),
gp0 at _gp. Usage: elf_to_exe.py ELF EXE"""
import struct
import sys

from elftools.elf.elffile import ELFFile

T_ADDR = 0x80010000


def main():
    elf_path, exe_path = sys.argv[1:3]
    with open(elf_path, "rb") as f:
        elf = ELFFile(f)
        symbols = {s.name: s for s in elf.get_section_by_name(".symtab").iter_symbols()}
        end = symbols["_image_end"]["st_value"]
        image = bytearray(end - T_ADDR)
        for sec in elf.iter_sections():
            addr, size = sec["sh_addr"], sec["sh_size"]
            if sec["sh_type"] != "SHT_PROGBITS" or not addr or addr + size > end:
                continue
            image[addr - T_ADDR : addr - T_ADDR + size] = sec.data()
        stubs = elf.get_section_by_name(".text")
        funcs = sorted(s["st_value"] for s in symbols.values()
                       if s["st_info"]["type"] == "STT_FUNC" and s["st_value"] >= T_ADDR)
        stub_names = {n for n, s in symbols.items() if s["st_size"] == 8}
        pc0 = symbols["main"]["st_value"] if "main" in symbols else next(
            (a for a in funcs if not any(symbols[n]["st_value"] == a for n in stub_names)),
            stubs["sh_addr"])
        gp0 = symbols["_gp"]["st_value"] if "_gp" in symbols else 0
    while len(image) % 2048:
        image.append(0)
    header = bytearray(2048)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIIIII", header, 16, pc0, gp0, T_ADDR, len(image), 0, 0)
    struct.pack_into("<I", header, 48, 0x801FFFF0)
    marker = b"Korvelin accuracy program " + elf_path.rsplit("/", 1)[-1].encode()
    header[76 : 76 + len(marker)] = marker
    with open(exe_path, "wb") as f:
        f.write(header + image)


if __name__ == "__main__":
    main()
