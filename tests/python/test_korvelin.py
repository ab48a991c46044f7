"""The korvelin module: records against the listing's own facts, listings against the program."""

import datetime
import mmap
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import korvelin

ROOT = pathlib.Path(__file__).resolve().parents[2]
HELLO = ROOT / "samples" / "hello.exe"
K = korvelin.OperandKind
F = korvelin.Flow

# word, address, text, flow, operands as (kind, name or value), reads, writes
RECORDS = [
    (0x27BDFFE8, 0x80010000, "ADDIU sp, sp, 0xFFE8", F.NONE,
     [(K.GPR, "sp"), (K.GPR, "sp"), (K.IMMEDIATE, -24)], [29], [29]),
    (0x3C048001, 0, "LUI a0, 0x8001", F.NONE, [(K.GPR, "a0"), (K.IMMEDIATE, 0x80010000)], [], [4]),
    (0x3484FFFF, 0, "ORI a0, a0, 0xFFFF", F.NONE,
     [(K.GPR, "a0"), (K.GPR, "a0"), (K.IMMEDIATE, 0xFFFF)], [4], [4]),
    (0x8FBF0010, 0, "LW ra, 0x0010(sp)", F.NONE, [(K.GPR, "ra"), (K.MEMORY, 16)], [29], [31]),
    (0xAFB0FFF0, 0, "SW s0, 0xFFF0(sp)", F.NONE, [(K.GPR, "s0"), (K.MEMORY, -16)], [16, 29], []),
    (0x0C004018, 0x80010000, "JAL 0x80010060", F.CALL, [(K.TARGET, 0x80010060)], [], [31]),
    (0x03E00008, 0, "JR ra", F.RETURN, [(K.GPR, "ra")], [31], []),
    (0x0100F809, 0, "JALR ra, t0", F.CALL, [(K.GPR, "ra"), (K.GPR, "t0")], [8], [31]),
    (0x1440FFFD, 0x80010020, "BNE v0, zr, 0x80010018", F.BRANCH,
     [(K.GPR, "v0"), (K.GPR, "zr"), (K.TARGET, 0x80010018)], [0, 2], []),
    (0x0000000C, 0, "SYSCALL 0x00000", F.SYSTEM_CALL, [(K.CODE, 0)], [], []),
    (0x48026000, 0, "MFC2 v0, t4", F.NONE, [(K.GPR, "v0"), (K.COP_REGISTER, "SXY0")], [], [2]),
    (0x00000000, 0, "NOP", F.NONE, [], [], []),
    (0xFFFFFFFF, 0, "UNKNOWN 0xFFFFFFFF", F.NONE, [(K.CODE, 0xFFFFFFFF)], [], []),
]


@pytest.mark.parametrize("word,address,text,flow,operands,reads,writes", RECORDS,
                         ids=[r[2] for r in RECORDS])
def test_records(word, address, text, flow, operands, reads, writes):
    i = korvelin.decode(word, address)
    assert (i.word, i.address, i.text, i.flow) == (word, address, text, flow)
    assert i.mnemonic == text.split()[0]
    assert i.known == (i.mnemonic != "UNKNOWN")
    got = [(o.kind, o.name if o.kind in (K.GPR, K.COP_REGISTER) else o.value) for o in i.operands]
    assert got == operands
    assert (i.reads, i.writes) == (reads, writes)
    assert i.delay_slot == (flow in (F.CALL, F.RETURN, F.BRANCH, F.JUMP, F.REGISTER_JUMP))


def test_memory_and_hilo_facts():
    lw = korvelin.decode(0x8FBF0010)
    assert (lw.access, lw.access_width) == (korvelin.Access.LOAD, 4)
    assert lw.operands[1].reg == 29 and lw.operands[1].is_signed
    mult = korvelin.decode(0x00850018)  # MULT a0, a1
    assert mult.writes_hi and mult.writes_lo and not mult.reads_hi
    assert korvelin.decode(0x00001010).reads_hi  # MFHI v0


def test_text_in_each_form():
    nop = korvelin.decode(0)
    assert (nop.text_in("plain"), nop.text_in("psig")) == ("NOP", "NOOP")
    assert korvelin.decode(0x27BDFFE8).text_in("asm") == "addiu $sp, $sp, -0x18"
    with pytest.raises(ValueError, match="form must be"):
        nop.text_in("fancy")


@pytest.fixture(scope="module")
def hello():
    return HELLO.read_bytes()


def mapped(data, tmp_path):
    path = tmp_path / "code.bin"
    path.write_bytes(data)
    with open(path, "rb") as f:
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def test_instructions_of_every_buffer_kind_agree(hello, tmp_path):
    code = hello[2048:]
    words = [int.from_bytes(code[a:a + 4], "little") for a in range(0, len(code), 4)]
    want = [(0x80010000 + 4 * n, korvelin.decode(w, 0x80010000 + 4 * n).text)
            for n, w in enumerate(words)]
    for data in (code, bytearray(code), memoryview(hello)[2048:], mapped(code, tmp_path)):
        got = [(i.address, i.text) for i in korvelin.instructions(data, 0x80010000)]
        assert got == want, type(data)


def test_instructions_read_the_buffer_in_place():
    data = bytearray(b"\xe8\xff\xbd\x27" * 4)
    it = korvelin.instructions(data, 0)
    # The buffer is exported, not copied: while it is looked at it cannot change size...
    with pytest.raises(BufferError):
        data.extend(b"\0\0\0\0")
    # ... and what changes in place shows.
    next(it)
    data[4:8] = (0).to_bytes(4, "little")
    assert next(it).text == "NOP"


@pytest.mark.parametrize("view", [slice(None, None, 2), slice(None, None, -1)],
                         ids=["every_second_byte", "reversed"])
def test_strided_views_are_refused(view):
    data = memoryview(bytes(range(16)))[view]
    with pytest.raises(ValueError, match="contiguous"):
        korvelin.instructions(data, 0)
    with pytest.raises(ValueError, match="contiguous"):
        korvelin.list(data)


def test_instructions_skip_a_partial_last_word():
    assert [i.text for i in korvelin.instructions(b"\0\0\0\0\x01\x02", 0)] == ["NOP"]


def program():
    return os.environ.get("KORVELIN", str(ROOT / "build" / "korvelin"))


MAP = ROOT / "tests" / "python" / "hello.map"
SEGMENTS = ROOT / "tests" / "python" / "segments.map"  # symbol_addrs lines of two overlays

# (the program's options, the module's options)
LISTINGS = [
    ([], {}),
    (["-n"], {"labels": False}),
    (["--words"], {"form": "words"}),
    (["--asm"], {"form": "asm"}),
    (["--cop-names", "--bios-calls"], {"cop_names": True, "bios_calls": True}),
    (["--data-refs", "--map", str(MAP)], {"data_refs": True, "maps": [MAP]}),
    (["--map", str(MAP)], {"maps": [("hello.map", MAP.read_text())]}),
    (["--map", str(SEGMENTS), "--overlay", "ovl1"], {"maps": [SEGMENTS], "overlay": "ovl1"}),
    (["--analyze", "--data-refs"], {"analyze": True, "data_refs": True}),
    (["--analyze", "--gp", "0x80010100", "--asm"], {"analyze": True, "gp": 0x80010100, "form": "asm"}),
]


@pytest.mark.parametrize("args,options", LISTINGS,
                         ids=[" ".join(a) or "plain" for a, _ in LISTINGS])
def test_listing_is_the_programs(args, options, tmp_path):
    if not os.access(program(), os.X_OK):
        pytest.skip("the korvelin program is not built")
    out = tmp_path / "out.txt"
    subprocess.run([program(), *args, str(HELLO), str(out)], check=True, capture_output=True)
    assert korvelin.list_file(HELLO, **options) == out.read_text()
    # The assembler form's prelude names the input: given bytes, the caller says what they are.
    assert korvelin.list_file(HELLO.read_bytes(), input_name=str(HELLO), **options) == out.read_text()


def test_psig_header_names_the_file_and_date(hello):
    text = korvelin.list_file(hello, form="psig", input_name="/x/GAME.EXE",
                              date=datetime.date(2026, 12, 18))
    header = text[:text.index("\n ")]
    assert "GAME.EXE" in header and "/x/" not in header
    assert "2026" in header


def test_list_of_raw_bytes_from_an_address():
    assert korvelin.list(b"\xe8\xff\xbd\x27", 0x80010000) == "0x80010000 ADDIU sp, sp, 0xFFE8\n"


def test_read_header(hello):
    h = korvelin.read_header(hello)
    assert (h.id, h.t_addr, h.pc0, h.t_size) == ("PS-X EXE", 0x80010000, 0x80010000,
                                                 len(hello) - 2048)
    assert korvelin.read_header(b"not an executable") is None


def test_map_errors_are_the_programs():
    with pytest.raises(korvelin.KorvelinError, match=r"^bad\.map:1: "):
        korvelin.list(b"\0\0\0\0", maps=[("bad.map", "not a map line at all\n")])
    with pytest.raises(korvelin.KorvelinError, match="^File Error: "):
        korvelin.list(b"\0\0\0\0", maps=["/nonexistent/names.map"])


def test_errors():
    # The program's message for the same input (which it writes on standard output).
    for path in ("/nonexistent/x.exe", "/"):
        with pytest.raises(korvelin.KorvelinError, match="^File Error: ") as error:
            korvelin.list_file(path)
        if os.access(program(), os.X_OK):
            said = subprocess.run([program(), path, os.devnull], capture_output=True, text=True)
            assert str(error.value) + "\n" == said.stdout
    with pytest.raises(ValueError, match="form must be"):
        korvelin.list(b"", form="fancy")
    with pytest.raises(TypeError):
        korvelin.list("not a buffer")
    with pytest.raises(TypeError, match="maps must be a list"):
        korvelin.list_file(HELLO, maps=str(MAP))


def test_help_and_stubs_cover_the_public_names():
    stub = (pathlib.Path(korvelin.__file__).parent / "__init__.pyi").read_text()
    for name in korvelin.__all__:
        assert getattr(korvelin, name).__doc__, name
        assert re.search(rf"^(class|def) {name}\b", stub, re.M), f"{name} is not in the stubs"


# What a script does with the package, type-checked against its stubs.
TYPED_USE = """
import array, datetime, mmap, pathlib
import korvelin
data = pathlib.Path("hello.exe").read_bytes()
header = korvelin.read_header(data)
address: int = header.t_addr if header else 0
for i in korvelin.instructions(data, address):
    target: int | None = i.target
    names: list[str] = [o.name for o in i.operands if o.kind is korvelin.OperandKind.GPR]
records = [korvelin.instructions(bytearray(data)), korvelin.instructions(memoryview(data)),
           korvelin.instructions(array.array("I", [0]))]
with open("hello.exe", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
    text: str = korvelin.list(m, 0x80010000, form="psig", date=datetime.date(2026, 1, 1),
                              maps=[pathlib.Path("a.map"), ("b.map", "80010000 start")])
disc = korvelin.Disc(pathlib.Path("game.iso"))
found = disc.find("DATA/OVL.BIN")
code: bytes = disc.read(found if found else disc.boot_file)
listing: str = korvelin.list_file(code, bios_calls=True) + korvelin.list_file("hello.exe")
"""


def test_the_stubs_type_check_a_script(tmp_path):
    pytest.importorskip("mypy", reason="mypy is not installed (python3-mypy)")
    script = tmp_path / "use.py"
    script.write_text(TYPED_USE)
    # Installed, the package is found where pip put it, by its py.typed; built, by its folder.
    folder = pathlib.Path(korvelin.__file__).parent.parent
    env = dict(os.environ)
    if folder.name not in ("site-packages", "dist-packages"):
        env["MYPYPATH"] = str(folder)
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                             "--cache-dir", os.devnull, str(script)], capture_output=True,
                            text=True, env=env)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_example_lists_the_callers_of_kernel_functions():
    example = ROOT / "examples" / "kernel_callers.py"
    out = subprocess.run([sys.executable, str(example), str(HELLO)], check=True,
                         capture_output=True, text=True).stdout
    assert out == "func_0x80010000 calls A0:3Fh\n"


@pytest.fixture(scope="module")
def disc(tmp_path_factory):
    if shutil.which("xorriso") is None:
        pytest.skip("xorriso is not installed")
    folder = tmp_path_factory.mktemp("disc")
    root = folder / "root"
    (root / "DATA").mkdir(parents=True)
    (root / "SYSTEM.CNF").write_bytes(b"BOOT = cdrom:\\GAME.EXE;1\r\n")
    (root / "GAME.EXE").write_bytes(HELLO.read_bytes())
    (root / "DATA" / "OVL.BIN").write_bytes(b"\x08\x00\xe0\x03" * 100)
    image = folder / "game.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "PYDISC", "-o", str(image),
                    str(root)], check=True, capture_output=True)
    return image


def test_disc_files_and_boot_file(disc):
    d = korvelin.Disc(disc)
    assert d.volume_id == "PYDISC"
    assert d.boot_line == "cdrom:\\GAME.EXE;1"
    assert d.boot_file.path == "\\GAME.EXE;1"
    assert [f.path for f in d.files if not f.directory] == [
        "\\DATA\\OVL.BIN;1", "\\GAME.EXE;1", "\\SYSTEM.CNF;1"]
    overlay = d.find("data/ovl.bin")
    assert (overlay.size, overlay.form2) == (400, False)
    assert d.read(overlay) == b"\x08\x00\xe0\x03" * 100
    assert d.find("NONE.BIN") is None


def test_disc_boot_file_lists_as_the_program_does(disc, tmp_path):
    if not os.access(program(), os.X_OK):
        pytest.skip("the korvelin program is not built")
    out = tmp_path / "out.txt"
    subprocess.run([program(), "--disc", str(disc), str(out)], check=True, capture_output=True)
    d = korvelin.Disc(disc)
    assert korvelin.list_file(d.read(d.boot_file)) == out.read_text()


def test_disc_errors(tmp_path):
    with pytest.raises(korvelin.KorvelinError, match="nonexistent"):
        korvelin.Disc(tmp_path / "nonexistent.iso")
    junk = tmp_path / "junk.iso"
    junk.write_bytes(b"\0" * 40000)
    with pytest.raises(korvelin.KorvelinError, match="no disc image"):
        korvelin.Disc(junk)


def test_disc_names_that_are_no_utf8(tmp_path):
    # A name in another encoding (Shift JIS here), kept as recorded by ISO 9660:1999's names.
    if shutil.which("genisoimage") is None:
        pytest.skip("genisoimage is not installed")
    root = tmp_path / "root"
    root.mkdir()
    name = b"\x83Q\x81[\x83\x80.EXE"
    (root / os.fsdecode(name)).write_bytes(HELLO.read_bytes())
    image = tmp_path / os.fsdecode(b"disc\xff.iso")
    subprocess.run(["genisoimage", "-quiet", "-iso-level", "4", "-input-charset", "iso8859-1",
                    "-o", os.fsencode(image), os.fsencode(root)], check=True, capture_output=True)
    for path in (image, str(image), os.fsencode(image)):
        d = korvelin.Disc(path)
        (f,) = d.files
        assert os.fsencode(f.path) == b"\\" + name
        assert d.read(d.find(f.path)) == HELLO.read_bytes()
    with pytest.raises(korvelin.KorvelinError, match="the disc has no SYSTEM.CNF"):
        d.boot_file
    # A listing that names such a file says it as the program does.
    assert "disc\udcff.iso" in korvelin.list_file(d.read(f), form="asm", input_name=str(image))


def test_analysis_as_data(hello):
    s = korvelin.analyze_file(hello, maps=[("hello.map", MAP.read_text())])
    functions = [(f.name, f.start) for f in s.functions]
    assert ("main", 0x80010000) in functions and ("print", 0x80010060) in functions
    assert all(f.size > 0 and f.size % 4 == 0 for f in s.functions)
    strings = [d for d in s.data if d.kind == korvelin.DataKind.STRING]
    assert strings and strings[0].start == 0x80010084
    code = memoryview(hello)[2048:]
    assert [(f.start, f.size) for f in korvelin.analyze(code, 0x80010000).functions] == \
        [(f.start, f.size) for f in korvelin.analyze_file(hello).functions]
