/*
 * The image's first instruction, 32-bit ARM. The kernel enters here in ARM
 * state with the two start registers in r0 and r1 and no stack. Move to the
 * 128-byte start-up stack, then either leave with -34 (wrong registers) or
 * build the application-information record and leave with its address.
 * vesk_exit_startup never returns.
 */
	.syntax unified
	.arm
	.text
	.globl vesk_startup_entry
	.hidden vesk_startup_entry
	.type vesk_startup_entry, %function
	.p2align 2
vesk_startup_entry:
	ldr ip, 3f
1:	add ip, pc, ip               @ pc reads as 1b + 8
	add sp, ip, #128
	cmp r0, #2
	cmpeq r1, #1
	bne 2f
	bl vesk_build_app_info
	mov r1, r0
	mov r0, #0
	bl vesk_exit_startup
2:	mvn r0, #33                  @ -34
	mov r1, #0
	bl vesk_exit_startup
	.p2align 2
3:	.word vesk_startup_stack - (1b + 8)
	.size vesk_startup_entry, .-vesk_startup_entry

	.section .note.GNU-stack,"",%progbits
