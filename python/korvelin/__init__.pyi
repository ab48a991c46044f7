# Type stubs of the korvelin package, for editors and type checkers.
import builtins
import datetime
import enum
import os
from typing import Iterable, Iterator, Optional, Tuple, Union

from _typeshed import ReadableBuffer

# Any object with the buffer protocol: bytes, bytearray, memoryview, mmap, array.array.
Buffer = ReadableBuffer

__version__: str

class KorvelinError(Exception): ...

class OperandKind(enum.Enum):
    GPR: OperandKind
    COP_REGISTER: OperandKind
    IMMEDIATE: OperandKind
    MEMORY: OperandKind
    TARGET: OperandKind
    CODE: OperandKind

class RegisterClass(enum.Enum):
    GPR: RegisterClass
    COP0: RegisterClass
    GTE_DATA: RegisterClass
    GTE_CONTROL: RegisterClass

class Flow(enum.Enum):
    NONE: Flow
    BRANCH: Flow
    JUMP: Flow
    CALL: Flow
    REGISTER_JUMP: Flow
    RETURN: Flow
    TRAP: Flow
    SYSTEM_CALL: Flow

class Access(enum.Enum):
    NONE: Access
    LOAD: Access
    STORE: Access

class Operand:
    @property
    def kind(self) -> OperandKind: ...
    @property
    def register_class(self) -> RegisterClass: ...
    @property
    def reg(self) -> int: ...
    @property
    def value(self) -> int: ...
    @property
    def is_signed(self) -> bool: ...
    @property
    def name(self) -> str: ...

class Instruction:
    @property
    def word(self) -> int: ...
    @property
    def address(self) -> int: ...
    @property
    def known(self) -> bool: ...
    @property
    def mnemonic(self) -> str: ...
    @property
    def operands(self) -> builtins.list[Operand]: ...
    @property
    def flow(self) -> Flow: ...
    @property
    def delay_slot(self) -> bool: ...
    @property
    def target(self) -> Optional[int]: ...
    @property
    def reads(self) -> builtins.list[int]: ...
    @property
    def writes(self) -> builtins.list[int]: ...
    @property
    def reads_hi(self) -> bool: ...
    @property
    def reads_lo(self) -> bool: ...
    @property
    def writes_hi(self) -> bool: ...
    @property
    def writes_lo(self) -> bool: ...
    @property
    def access(self) -> Access: ...
    @property
    def access_width(self) -> int: ...
    @property
    def stray_bits(self) -> int: ...
    @property
    def text(self) -> str: ...
    def text_in(self, form: str) -> str: ...

class InstructionIterator(Iterator[Instruction]):
    def __iter__(self) -> InstructionIterator: ...
    def __next__(self) -> Instruction: ...

class ExeHeader:
    id: str
    text: int
    data: int
    pc0: int
    gp0: int
    t_addr: int
    t_size: int
    d_addr: int
    d_size: int
    b_addr: int
    b_size: int
    s_addr: int
    s_size: int
    sp: int
    fp: int
    gp: int
    ret: int
    base: int
    marker: str

class DiscFile:
    @property
    def path(self) -> str: ...
    @property
    def lba(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def directory(self) -> bool: ...
    @property
    def form2(self) -> bool: ...
    @property
    def xa_attributes(self) -> Optional[int]: ...

class Disc:
    def __init__(self, path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> None: ...
    @property
    def volume_id(self) -> str: ...
    @property
    def system_id(self) -> str: ...
    @property
    def files(self) -> builtins.list[DiscFile]: ...
    def find(self, path: str) -> Optional[DiscFile]: ...
    @property
    def boot_line(self) -> Optional[str]: ...
    @property
    def boot_file(self) -> DiscFile: ...
    def read(self, file: DiscFile) -> bytes: ...
    @property
    def warnings(self) -> builtins.list[str]: ...

def version() -> str: ...
def decode(word: int, address: int = 0) -> Instruction: ...
def instructions(data: Buffer, address: int = 0) -> InstructionIterator: ...
def read_header(data: Buffer) -> Optional[ExeHeader]: ...
def list(
    data: Buffer,
    address: int = 0,
    *,
    form: str = "plain",
    labels: bool = True,
    input_name: str = "",
    date: Optional[datetime.date] = None,
    cop_names: bool = False,
    bios_calls: bool = False,
    data_refs: bool = False,
    maps: Iterable[Union[str, os.PathLike[str], Tuple[str, str]]] = (),
    overlay: Optional[str] = None,
    analyze: bool = False,
    gp: Optional[int] = None,
) -> str: ...
def list_file(
    data: Union[Buffer, str, os.PathLike[str]],
    *,
    form: str = "plain",
    labels: bool = True,
    input_name: Optional[str] = None,
    date: Optional[datetime.date] = None,
    cop_names: bool = False,
    bios_calls: bool = False,
    data_refs: bool = False,
    maps: Iterable[Union[str, os.PathLike[str], Tuple[str, str]]] = (),
    overlay: Optional[str] = None,
    analyze: bool = False,
    gp: Optional[int] = None,
) -> str: ...

class Function:
    @property
    def start(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def name(self) -> str: ...

class DataKind(enum.Enum):
    WORDS: DataKind
    STRING: DataKind
    JUMP_TABLE: DataKind

class DataRegion:
    @property
    def start(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def kind(self) -> DataKind: ...

class JumpTable:
    @property
    def start(self) -> int: ...
    @property
    def jump(self) -> int: ...
    @property
    def targets(self) -> builtins.list[int]: ...

class ProgramStructure:
    @property
    def functions(self) -> builtins.list[Function]: ...
    @property
    def data(self) -> builtins.list[DataRegion]: ...
    @property
    def jump_tables(self) -> builtins.list[JumpTable]: ...

Maps = Iterable[Union[str, os.PathLike[str], Tuple[str, str]]]

def analyze(
    data: Buffer, address: int = 0, *, maps: Maps = (), overlay: Optional[str] = None,
    gp: Optional[int] = None
) -> ProgramStructure: ...
def analyze_file(
    data: Union[Buffer, str, os.PathLike[str]], *, maps: Maps = (), overlay: Optional[str] = None,
    gp: Optional[int] = None
) -> ProgramStructure: ...
