# SPDX-License-Identifier: GPL-2.0-or-later
# The boot program of sector 0 while a restart record stands there
# (restartbootcode.cpp holds its bytes). The disk is half changed, so it
# boots nothing itself: it moves itself to 0:7E00, asks for recovery media,
# waits for a key and then boots the first sector of BIOS drive 0 when that
# reads and carries the boot signature, else asks again.
#
# Rebuild:  as --32 -o b.o restartbootcode.S &&
#           ld -m elf_i386 -Ttext=0x7E00 --oformat binary -o b.bin b.o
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
        mov     es, ax
        sti
        cld
        mov     si, 0x7C00
        mov     di, 0x7E00
        mov     cx, 0x100
        rep     movsw
        .byte   0xEA                    # far jump to the moved copy
        .word   ask, 0

ask:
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
        mov     di, 3
read:
        xor     ax, ax
        xor     dx, dx
        int     0x13
        mov     ax, 0x0201
        mov     bx, 0x7C00
        mov     cx, 1
        xor     dx, dx
        int     0x13
        jnc     check
        dec     di
        jnz     read
        jmp     ask
check:
        cmp     word ptr [0x7DFE], 0xAA55
        jne     ask
        .byte   0xEA                    # far jump to the sector read
        .word   0x7C00, 0

message:
        .ascii  "\n\rInterrupted operation: Insert the Recovery CD or"
        .ascii  "\n\rother Recovery Media and reboot your PC...        "
        .asciz  "\n\r"
