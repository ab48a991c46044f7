/* The accuracy programs' layout, as a PS-X EXE holds one: code at 0x80010000, then read-only
   data, data and small data in one image that the EXE's t_size covers; _gp where gcc's small
   data (-G8) expects it. Relocations are kept (ld --emit-relocs) for the ground truth. */
SECTIONS
{
    . = 0x80010000;
    .text : { *(.text.stubs) *(.text .text.* .stub) }
    .rodata ALIGN(8) : { *(.rodata .rodata.* .rodata1) }
    .data ALIGN(8) : { *(.data .data.* .lit4 .lit8) }
    _gp = ALIGN(16) + 0x7FF0;
    .sdata : { *(.sdata .sdata.*) }
    . = ALIGN(4);
    _image_end = .;
    .bss : { *(.sbss .sbss.* .bss .bss.* .scommon COMMON) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) }
}
