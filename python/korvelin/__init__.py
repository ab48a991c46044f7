"""Korvelin, the PlayStation 1 (MIPS R3000A) disassembler, from Python.

    >>> import korvelin
    >>> korvelin.decode(0x27BDFFE8).text
    'ADDIU sp, sp, 0xFFE8'
    >>> for i in korvelin.instructions(code, 0x80010000):
    ...     if i.flow == korvelin.Flow.CALL: print(hex(i.address), i.text)

decode() and instructions() give records of instructions; list() and list_file() give the
listing text the korvelin program writes for the same bytes and options; read_header() reads a
PS-X EXE's header.
"""

import os as _os

from ._korvelin import (
    Access,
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
    """An input or option Korvelin refuses; the message is the command line's."""




def _bytes_of(data):
    """The bytes of a path (str or os.PathLike), or the buffer given."""
    if isinstance(data, (str, _os.PathLike)):
        try:
            with open(data, "rb") as f:
                return f.read()
        except OSError as e:
            raise KorvelinError(f"cannot read '{_os.fspath(data)}': {e.strerror}") from e
    return data


def list(data, address=0, *, form="plain", labels=True, input_name="", date=None,
         cop_names=False, bios_calls=False):
    """The listing of every whole word of `data` (a buffer: bytes, bytearray, memoryview,
    mmap), the first at RAM address `address`, as text.

    form: 'plain' ("0x80010000 ADDIU sp, sp, 0xFFE8"), 'psig' (the PSIG-compatible form) or
    'words' (the raw word after the address). labels: label lines and label names of targets
    in the range. input_name, date (a datetime.date): what a PSIG header shows. cop_names:
    COP0 and GTE names; bios_calls: kernel calls commented with the function's name.
    """
    return _korvelin._list(data, address, False, form, labels, input_name, date, cop_names,
                           bios_calls)


def list_file(data, *, form="plain", labels=True, input_name=None, date=None, cop_names=False,
              bios_calls=False):
    """The listing of a whole file, as the korvelin program makes it given no range: the code
    image of a PS-X EXE from its t_addr, any other file from 0xF800.

    data: the file's bytes (a buffer) or its path. The other options are those of list();
    input_name defaults to the path's name when a path is given.
    """
    if input_name is None:
        input_name = _os.fspath(data) if isinstance(data, (str, _os.PathLike)) else ""
    return _korvelin._list(_bytes_of(data), 0, True, form, labels, input_name, date, cop_names,
                           bios_calls)
