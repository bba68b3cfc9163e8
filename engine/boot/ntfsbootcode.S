# SPDX-License-Identifier: GPL-2.0-or-later
# The NTFS boot code that the refresh places at byte 84 of a volume's boot
# region (ntfsbootcode.cpp holds its bytes, padded with zeros to 4,052).
# The engine carries no code that loads the Windows boot loader from an
# NTFS volume, so this one only says so, waits for a key and hands the
# start back to the BIOS; the refresh is therefore never run on a volume
# of the model (see kNtfsBootCodeStartsLoader).
#
# Rebuild:  as --32 -o b.o ntfsbootcode.S &&
#           ld -m elf_i386 -Ttext=0x7C54 --oformat binary -o b.bin b.o
        .code16
        .intel_syntax noprefix
        .text
        .globl _start
_start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     ds, ax
        sti
        cld
        mov     si, offset message
print:
        lodsb
        test    al, al
        jz      wait_key
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     print
wait_key:
        xor     ax, ax
        int     0x16
        int     0x19
message:
        .ascii  "\r\nThis volume's boot code cannot start Windows."
        .ascii  "\r\nPress a key to try the next boot device.\r\n"
        .byte   0
