"""Korvelin, the PlayStation 1 (MIPS R3000A) disassembler, from Python.

    >>> import korvelin
    >>> korvelin.decode(0x27BDFFE8).text
    'ADDIU sp, sp, 0xFFE8'
    >>> for i in korvelin.instructions(code, 0x80010000):
    ...     if i.flow == korvelin.Flow.CALL: print(hex(i.address), i.text)

decode() and instructions() give records of instructions; list() and list_file() give the
listing text the korvelin program writes for the same bytes and options; read_header() reads a
PS-X EXE's header; Disc opens a disc image:

    >>> disc = korvelin.Disc("game.cue")
    >>> text = korvelin.list_file(disc.read(disc.boot_file))
"""

import os as _os

from ._korvelin import (
    Access,
    DataKind,
    DataRegion,
    Function,
    JumpTable,
    ProgramStructure,
    Disc,
    DiscFile,
    ExeHeader,
    Flow,
    Instruction,
    InstructionIterator,
    Operand,
    OperandKind,
    RegisterClass,
    decode,
    instructions,
    read_header,
    version,
)
from . import _korvelin

__version__ = version()

__all__ = [
    "Access",
    "DataKind",
    "DataRegion",
    "Function",
    "JumpTable",
    "ProgramStructure",
    "analyze",
    "analyze_file",
    "Disc",
    "DiscFile",
    "ExeHeader",
    "Flow",
    "Instruction",
    "InstructionIterator",
    "KorvelinError",
    "Operand",
    "OperandKind",
    "RegisterClass",
    "decode",
    "instructions",
    "list",
    "list_file",
    "read_header",
    "version",
]


class KorvelinError(Exception):
    """An input, a symbol map or a disc image Korvelin refuses; the message is the command
    line's."""


_korvelin._error = KorvelinError

_FORMS = {"plain": "plain", "psig": "psig", "words": "words", "asm": "assembler",
          "assembler": "assembler"}


def _bytes_of(data):
    """The bytes of a path (str or os.PathLike), or the buffer given."""
    if isinstance(data, (str, _os.PathLike)):
        try:
            with open(data, "rb") as f:
                return f.read()
        except OSError as e:
            # As the program says it: "File Error: [Errno 2] No such file or directory: 'x'".
            raise KorvelinError(f"File Error: [Errno {e.errno}] {e.strerror}: "
                                f"'{_os.fsdecode(data)}'") from e
    return data


def _settings(form, labels, input_name, date, cop_names, bios_calls, data_refs, maps,
              analyze=False, gp=None, overlay=None):
    if form not in _FORMS:
        raise ValueError(f"form must be 'plain', 'psig', 'words' or 'asm', not {form!r}")
    settings = [("form", _FORMS[form], None), ("labels", "1" if labels else "0", None),
                ("cop_names", "1" if cop_names else "0", None),
                ("bios_calls", "1" if bios_calls else "0", None),
                ("data_refs", "1" if data_refs else "0", None)]
    # Names and paths cross as the bytes the system names files by, as the program's arguments
    # do: a name that is no UTF-8 (os.fsdecode's surrogates) reads as it does there.
    if input_name:
        settings.append(("input_name", _os.fsencode(input_name), None))
    if date is not None:
        settings.append(("date", f"{date.year}-{date.month}-{date.day}", None))
    if analyze:
        settings.append(("analyze", "1", None))
    if gp is not None:
        settings.append(("gp", str(gp), None))
    if overlay is not None:
        settings.append(("overlay", overlay, None))
    if isinstance(maps, (str, bytes, _os.PathLike)):
        # One path would otherwise be read as a map per character.
        raise TypeError("maps must be a list of maps (paths or (name, text) tuples), "
                        f"not one path: maps=[{maps!r}]")
    for m in maps:
        if isinstance(m, tuple):  # (name, text): a map given as its text
            settings.append(("map", _os.fsencode(m[0]), m[1]))
        else:
            settings.append(("map", _os.fsencode(m), None))
    return settings


def list(data, address=0, *, form="plain", labels=True, input_name="", date=None,
         cop_names=False, bios_calls=False, data_refs=False, maps=(), overlay=None, analyze=False,
         gp=None):
    """The listing of every whole word of `data` (a buffer: bytes, bytearray, memoryview,
    mmap), the first at RAM address `address`, as text.

    form: 'plain' ("0x80010000 ADDIU sp, sp, 0xFFE8"), 'psig' (the PSIG-compatible form),
    'words' (the raw word after the address) or 'asm' (GNU assembler source that assembles to
    the same bytes). labels: label lines and label names of targets in the range. input_name,
    date (a datetime.date): what a PSIG header shows. cop_names: COP0 and GTE names;
    bios_calls: kernel calls commented with the function's name; data_refs: the address a LUI
    pair builds, commented. maps: symbol maps, each a path or a (name, text) tuple, in the
    formats the program's --map reads; the first name given to an address wins. overlay: the
    segment whose symbol_addrs names ("// segment:NAME") apply, as --overlay. analyze: the
    program's structure found and its data listed as data, as --analyze; gp: the global pointer
    it takes for gp-relative addresses (default: the header's gp0), as --gp.

    Raises KorvelinError for a map that cannot be read, with the program's message.
    """
    return _korvelin._list(data, address, False, _settings(
        form, labels, input_name, date, cop_names, bios_calls, data_refs, maps, analyze, gp,
        overlay))


def list_file(data, *, form="plain", labels=True, input_name=None, date=None, cop_names=False,
              bios_calls=False, data_refs=False, maps=(), overlay=None, analyze=False, gp=None):
    """The listing of a whole file, as the korvelin program makes it given no range: the code
    image of a PS-X EXE from its t_addr, any other file from 0xF800.

    data: the file's bytes (a buffer) or its path. The other options are those of list();
    input_name defaults to the path's name when a path is given.
    """
    if input_name is None:
        input_name = _os.fspath(data) if isinstance(data, (str, _os.PathLike)) else ""
    return _korvelin._list(_bytes_of(data), 0, True, _settings(
        form, labels, input_name, date, cop_names, bios_calls, data_refs, maps, analyze, gp,
        overlay))


def analyze(data, address=0, *, maps=(), overlay=None, gp=None):
    """The structure of the code in `data` from `address`, as --analyze finds it: a
    ProgramStructure with its functions (start, size, name), data regions (start, size, kind)
    and jump tables (start, jump, targets). Map names are function starts and name them."""
    return _korvelin._analyze(data, address, False, _settings(
        "plain", True, "", None, False, False, False, maps, True, gp, overlay))


def analyze_file(data, *, maps=(), overlay=None, gp=None):
    """The structure of a whole file as analyze() finds it: a PS-X EXE's code image from its
    t_addr, with its pc0 a function start. data: the file's bytes or its path."""
    return _korvelin._analyze(_bytes_of(data), 0, True, _settings(
        "plain", True, "", None, False, False, False, maps, True, gp, overlay))
