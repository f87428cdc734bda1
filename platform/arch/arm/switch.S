/*
 * The stand-in kernel's architecture-specific entry points, 32-bit ARM.
 *
 * vesk_kernel_trap      the other side of the images' gate: id in r0,
 *                       arguments in r4-r9. Switches to the calling host
 *                       thread's kernel stack (when it has one), calls
 *                       vesk_kernel_trap_entry(regs) and returns its 64-bit
 *                       result in r0 and r1 with r2-r12 and lr as they
 *                       were.
 * vesk_call_on_stack    runs fn(arg) on another stack and comes back.
 * vesk_enter_startup    jumps to an image's first instruction with the two
 *                       start registers in r0 and r1; never returns (the
 *                       start-up leaves through a kernel call).
 */
	.syntax unified
	.arm
	.text

	.globl vesk_kernel_trap
	.type vesk_kernel_trap, %function
	.p2align 2
vesk_kernel_trap:
	/* Only the caller-saved registers go on the application's stack (the
	 * start-up has 128 bytes in all); r4-r11 survive the C calls anyway. */
	push {r0-r3, ip, lr}
	bl vesk_kernel_stack_top
	mov r1, sp                   @ the six words just saved
	cmp r0, #0
	moveq r0, sp                 @ no kernel stack: stay where we are
	bic r0, r0, #15
	sub sp, r0, #32
	ldr r2, [r1]
	str r2, [sp]                 @ regs[0..6] = id, a1..a6
	add r3, sp, #4
	stm r3, {r4-r9}
	str r1, [sp, #28]
	mov r0, sp
	bl vesk_kernel_trap_entry
	ldr sp, [sp, #28]
	add sp, sp, #8               @ r0 and r1 carry the result
	pop {r2, r3, ip, lr}
	bx lr
	.size vesk_kernel_trap, .-vesk_kernel_trap

/* void vesk_call_on_stack(void (*fn)(void *), void *arg, void *stack_top) */
	.globl vesk_call_on_stack
	.type vesk_call_on_stack, %function
	.p2align 2
vesk_call_on_stack:
	push {r4, lr}
	mov r4, sp
	bic r2, r2, #15
	mov sp, r2
	mov r3, r0
	mov r0, r1
	blx r3
	mov sp, r4
	pop {r4, pc}
	.size vesk_call_on_stack, .-vesk_call_on_stack

/* void vesk_enter_startup(uintptr_t entry, uint32_t r0, uint32_t r1) */
	.globl vesk_enter_startup
	.type vesk_enter_startup, %function
	.p2align 2
vesk_enter_startup:
	mov ip, r0
	mov r0, r1
	mov r1, r2
	bx ip
	.size vesk_enter_startup, .-vesk_enter_startup

	.section .note.GNU-stack,"",%progbits
