/*
 * Kernel-call gate and thread-pointer read, x86_64 host build (the 64-bit
 * library). The host kernel's trap entry takes the id and six arguments in
 * the C calling convention, so the gate is a jump through the GOT; the
 * thread-pointer read likewise goes to vesk_kernel_thread_pointer.
 */
	.text

/* int32_t vesk_syscall(int32_t id, a1, a2, a3, a4, a5, a6) */
	.globl vesk_syscall
	.hidden vesk_syscall
	.type vesk_syscall, @function
vesk_syscall:
	jmp *vesk_kernel_trap@GOTPCREL(%rip)
	.size vesk_syscall, .-vesk_syscall

/* vesk_thread_context *vesk_read_thread_pointer(void) */
	.globl vesk_read_thread_pointer
	.hidden vesk_read_thread_pointer
	.type vesk_read_thread_pointer, @function
vesk_read_thread_pointer:
	jmp *vesk_kernel_thread_pointer@GOTPCREL(%rip)
	.size vesk_read_thread_pointer, .-vesk_read_thread_pointer

	.section .note.GNU-stack,"",@progbits
