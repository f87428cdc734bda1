/*
 * Kernel-call gate and thread-pointer read, i386 host build.
 *
 * On the device the gate is "svc 0x1400" with the id in r0 and six arguments
 * in r4-r9. Here the id travels in %eax and the arguments in %ebx %ecx %edx
 * %esi %edi %ebp, and the host kernel's trap entry (vesk_kernel_trap,
 * resolved when the image is loaded) stands in for the supervisor call. The
 * result comes back in %eax, a 64-bit result in %edx:%eax. Callee-saved
 * registers are preserved; the C calling convention covers the rest.
 *
 * The thread-pointer register (TPIDRURO on the device) is read through the
 * host kernel's vesk_kernel_thread_pointer, since glibc owns %gs here.
 */
	.text

/* int32_t vesk_syscall(int32_t id, a1, a2, a3, a4, a5, a6) */
	.globl vesk_syscall
	.hidden vesk_syscall
	.type vesk_syscall, @function
vesk_syscall:
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %ebx
	call 1f
1:	popl %eax
	addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %eax
	pushl vesk_kernel_trap@GOT(%eax)
	movl 24(%esp), %eax
	movl 28(%esp), %ebx
	movl 32(%esp), %ecx
	movl 36(%esp), %edx
	movl 40(%esp), %esi
	movl 44(%esp), %edi
	movl 48(%esp), %ebp
	call *(%esp)
	addl $4, %esp
	popl %ebx
	popl %esi
	popl %edi
	popl %ebp
	ret
	.size vesk_syscall, .-vesk_syscall

/* void vesk_syscall64(uint64_t *out, int32_t id, a1, a2, a3, a4) */
	.globl vesk_syscall64
	.hidden vesk_syscall64
	.type vesk_syscall64, @function
vesk_syscall64:
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %ebx
	call 1f
1:	popl %eax
	addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %eax
	pushl vesk_kernel_trap@GOT(%eax)
	movl 28(%esp), %eax
	movl 32(%esp), %ebx
	movl 36(%esp), %ecx
	movl 40(%esp), %edx
	movl 44(%esp), %esi
	xorl %edi, %edi
	xorl %ebp, %ebp
	call *(%esp)
	movl 24(%esp), %ecx
	movl %eax, (%ecx)
	movl %edx, 4(%ecx)
	addl $4, %esp
	popl %ebx
	popl %esi
	popl %edi
	popl %ebp
	ret
	.size vesk_syscall64, .-vesk_syscall64

/* vesk_thread_context *vesk_read_thread_pointer(void) */
	.globl vesk_read_thread_pointer
	.hidden vesk_read_thread_pointer
	.type vesk_read_thread_pointer, @function
vesk_read_thread_pointer:
	call 1f
1:	popl %ecx
	addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx
	jmp *vesk_kernel_thread_pointer@GOT(%ecx)
	.size vesk_read_thread_pointer, .-vesk_read_thread_pointer

	.section .note.GNU-stack,"",@progbits
