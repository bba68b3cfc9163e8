# SPDX-License-Identifier: GPL-2.0-or-later
# The MBR bootstrap kept in s_MbrBootCode (mbrbootcode.cpp holds its bytes).
# It moves itself to 0:0600, finds the active entry, reads that partition's
# first sector to 0:7C00 (through the BIOS LBA extensions when present, else
# with the entry's CHS values) and jumps there with DL = the boot drive and
# DS:SI = the entry.
#
# Rebuild:  as --32 -o b.o mbrbootcode.S &&
#           ld -m elf_i386 -Ttext=0x600 --oformat binary -o b.bin b.o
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
        mov     di, 0x0600
        mov     cx, 0x100
        rep     movsw
        .byte   0xEA                    # far jump to the moved copy
        .word   relocated, 0

relocated:
        mov     byte ptr [boot_drive], dl
        mov     bp, 0x0600 + 446
        mov     cx, 4
find_active:
        test    byte ptr [bp], 0x80
        jnz     found
        add     bp, 16
        loop    find_active
        mov     si, offset msg_table
        jmp     fail

found:
        mov     cx, 5
read_try:
        push    cx
        call    read_boot
        pop     cx
        jnc     loaded
        xor     ax, ax
        mov     dl, byte ptr [boot_drive]
        int     0x13
        loop    read_try
        mov     si, offset msg_load
        jmp     fail

loaded:
        mov     si, offset msg_missing
        cmp     word ptr [0x7DFE], 0xAA55
        jne     fail
        mov     si, bp
        mov     dl, byte ptr [boot_drive]
        .byte   0xEA
        .word   0x7C00, 0

# Reads the first sector of the entry at BP to 0:7C00; CF set on failure.
read_boot:
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, byte ptr [boot_drive]
        int     0x13
        jc      chs_read
        cmp     bx, 0xAA55
        jne     chs_read
        test    cl, 1
        jz      chs_read
        push    0                       # disk address packet, built downwards
        push    0
        push    word ptr [bp + 10]
        push    word ptr [bp + 8]
        push    0
        push    0x7C00
        push    1
        push    0x10
        mov     si, sp
        mov     ah, 0x42
        mov     dl, byte ptr [boot_drive]
        int     0x13
        lea     sp, [si + 16]
        ret
chs_read:
        mov     dh, byte ptr [bp + 1]
        mov     cx, word ptr [bp + 2]
        mov     dl, byte ptr [boot_drive]
        mov     bx, 0x7C00
        mov     ax, 0x0201
        int     0x13
        ret

# Prints the zero-terminated text at SI and stops.
fail:
        lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     fail
halt:
        hlt
        jmp     halt

msg_table:      .asciz  "Invalid partition table"
msg_load:       .asciz  "Error loading operating system"
msg_missing:    .asciz  "Missing operating system"
boot_drive:     .byte   0
