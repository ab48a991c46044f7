korvelin-signatures 1
# The functions of samples/hello.exe, written by hand as --lib-make writes them.

library hello.a
object main.o
function main size 0x60
0000: 27bdffe8 afbf0010 afb00014 24100003 3c04.... 0c...... 3484.... 2610ffff
0020: 1600fffb 00000000 24040064 0c...... 24050007 3c081f80 8d091070 ad001070
0040: 40096000 484af800 24040001 0000000c 8fbf0010 8fb00014 03e00008 27bd0018
reloc 0010 hi16 message
reloc 0014 26 print
reloc 0018 lo16 message
reloc 002c 26 divide
end
object print.o
function print size 0xc
0000: 240a00a0 01400008 2409003f
end
object divide.o
function divide size 0x18
0000: 14a00002 0085001a 0007000d 00001012 03e00008 00000000
end
