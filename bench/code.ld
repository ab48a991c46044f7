/* Places the compiled code where a PS-X EXE loads it, so that jal and branch targets in the
   extracted .text are the addresses the words sit at. The stubs for library calls come first. */
SECTIONS
{
    . = 0x80010000;
    .text : { *(.text.stubs) *(.text .text.* .stub) }
    .rodata : { *(.rodata .rodata.* .rodata1) }
    .data : { *(.data .data.* .sdata .sdata.* .lit4 .lit8) }
    .bss : { *(.sbss .sbss.* .bss .bss.* .scommon COMMON) }
}
