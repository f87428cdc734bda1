/*
 * Kernel-call gate and thread-pointer read, 32-bit ARM.
 *
 * The gate loads the kernel's registers as the device wants them: the id in
 * r0, the six arguments in r4-r9, the result back in r0 (a 64-bit result in
 * r0 and r1). On the device the supervisor call "svc 0x1400" follows; on the
 * host the stand-in's trap entry (vesk_kernel_trap, resolved when the image
 * is loaded) takes its place with the same registers, because a user-mode
 * svc belongs to the host's own kernel. Every callee-saved register is
 * restored; the C calling convention covers the rest.
 *
 * The thread-pointer register (TPIDRURO) holds the C library's TLS pointer
 * on the host, so the read goes to the stand-in's vesk_kernel_thread_pointer.
 */
	.syntax unified
	.arm
	.text

/* int32_t vesk_syscall(int32_t id, a1, a2, a3, a4, a5, a6) */
	.globl vesk_syscall
	.hidden vesk_syscall
	.type vesk_syscall, %function
	.p2align 2
vesk_syscall:
	push {r4-r10, lr}            @ eight words: the stack stays 8-byte aligned
	mov r4, r1
	mov r5, r2
	mov r6, r3
	ldr r7, [sp, #32]
	ldr r8, [sp, #36]
	ldr r9, [sp, #40]
	bl vesk_kernel_trap(PLT)
	pop {r4-r10, pc}
	.size vesk_syscall, .-vesk_syscall

/* void vesk_syscall64(uint64_t *out, int32_t id, a1, a2, a3, a4) */
	.globl vesk_syscall64
	.hidden vesk_syscall64
	.type vesk_syscall64, %function
	.p2align 2
vesk_syscall64:
	push {r4-r10, lr}
	mov r10, r0
	mov r0, r1
	mov r4, r2
	mov r5, r3
	ldr r6, [sp, #32]
	ldr r7, [sp, #36]
	mov r8, #0
	mov r9, #0
	bl vesk_kernel_trap(PLT)
	str r0, [r10]                @ low word first
	str r1, [r10, #4]
	pop {r4-r10, pc}
	.size vesk_syscall64, .-vesk_syscall64

/* vesk_thread_context *vesk_read_thread_pointer(void) */
	.globl vesk_read_thread_pointer
	.hidden vesk_read_thread_pointer
	.type vesk_read_thread_pointer, %function
	.p2align 2
vesk_read_thread_pointer:
	b vesk_kernel_thread_pointer(PLT)
	.size vesk_read_thread_pointer, .-vesk_read_thread_pointer

	.section .note.GNU-stack,"",%progbits
