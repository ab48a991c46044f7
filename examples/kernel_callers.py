"""Lists the functions of a PS-X EXE that call a kernel function through an A0/B0/C0 stub.

    python3 examples/kernel_callers.py samples/hello.exe
"""
import bisect, sys, korvelin

data = open(sys.argv[1], "rb").read()
h = korvelin.read_header(data)
code = list(korvelin.instructions(memoryview(data)[2048:2048 + h.t_size], h.t_addr))
# A stub: ADDIU t2, zr, 0xA0 (or B0, C0); JR t2; ADDIU t1, zr, function number.
stubs = {a.address: f"{a.operands[2].value:X}:{c.operands[2].value:02X}h" for a, b, c in zip(code, code[1:], code[2:])
         if a.text in ("ADDIU t2, zr, 0x00A0", "ADDIU t2, zr, 0x00B0", "ADDIU t2, zr, 0x00C0") and b.text == "JR t2"}
starts = sorted({h.pc0} | {i.target for i in code if i.flow == korvelin.Flow.CALL and i.target is not None})
for i in code:
    if i.flow == korvelin.Flow.CALL and i.target in stubs:
        print(f"func_0x{starts[bisect.bisect_right(starts, i.address) - 1]:08X} calls {stubs[i.target]}")
