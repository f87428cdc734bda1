/*
 * The image's first instruction, i386 host build. The kernel enters here
 * with the two start registers (%eax and %edx stand for r0 and r1) and no
 * stack. Move to the 128-byte start-up stack, then either leave with -34
 * (wrong registers) or build the application-information record and leave
 * with its address. vesk_exit_startup never returns.
 *
 * The fuzzing tree's sanitisers run their interceptors on this stack, so it
 * sets a larger VESK_STARTUP_STACK_SIZE (app_info.cpp sizes the array).
 */
#ifndef VESK_STARTUP_STACK_SIZE
#define VESK_STARTUP_STACK_SIZE 128
#endif
	.text
	.globl vesk_startup_entry
	.hidden vesk_startup_entry
	.type vesk_startup_entry, @function
vesk_startup_entry:
	call 1f
1:	popl %ecx
	addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx
	leal vesk_startup_stack@GOTOFF(%ecx), %esp
	addl $VESK_STARTUP_STACK_SIZE, %esp
	cmpl $2, %eax
	jne 2f
	cmpl $1, %edx
	jne 2f
	call vesk_build_app_info
	subl $8, %esp
	pushl %eax
	pushl $0
	call vesk_exit_startup
2:	subl $8, %esp
	pushl $0
	pushl $-34
	call vesk_exit_startup
	.size vesk_startup_entry, .-vesk_startup_entry

	.section .note.GNU-stack,"",@progbits
