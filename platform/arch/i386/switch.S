/*
 * The stand-in kernel's architecture-specific entry points, i386 host.
 *
 * vesk_kernel_trap      the other side of the images' gate: id in %eax,
 *                       arguments in %ebx %ecx %edx %esi %edi %ebp. Switches
 *                       to the calling host thread's kernel stack (when it
 *                       has one), calls vesk_kernel_trap_entry(regs) and
 *                       returns its 64-bit result in %edx:%eax with every
 *                       other register as it was.
 * vesk_call_on_stack    runs fn(arg) on another stack and comes back.
 * vesk_enter_startup    jumps to an image's first instruction with the two
 *                       start registers in %eax and %edx; never returns
 *                       (the start-up leaves through a kernel call).
 */
	.text

	.globl vesk_kernel_trap
	.type vesk_kernel_trap, @function
vesk_kernel_trap:
	pushl %ebp
	pushl %edi
	pushl %esi
	pushl %edx
	pushl %ecx
	pushl %ebx
	pushl %eax
	movl %esp, %esi              /* regs[0..6] = id, a1..a6 */
	call vesk_kernel_stack_top@PLT
	testl %eax, %eax
	jnz 1f
	movl %esi, %eax              /* no kernel stack: stay where we are */
1:	andl $-16, %eax
	leal -16(%eax), %esp
	movl %esi, (%esp)
	movl %esi, 4(%esp)
	call vesk_kernel_trap_entry@PLT
	movl 4(%esp), %esp
	addl $4, %esp                /* id slot */
	popl %ebx
	popl %ecx
	addl $4, %esp                /* %edx carries the high result word */
	popl %esi
	popl %edi
	popl %ebp
	ret
	.size vesk_kernel_trap, .-vesk_kernel_trap

/* void vesk_call_on_stack(void (*fn)(void *), void *arg, void *stack_top) */
	.globl vesk_call_on_stack
	.type vesk_call_on_stack, @function
vesk_call_on_stack:
	pushl %ebp
	movl %esp, %ebp
	pushl %ebx
	pushl %esi
	pushl %edi
	movl 8(%ebp), %eax
	movl 12(%ebp), %ecx
	movl 16(%ebp), %edx
	andl $-16, %edx
	leal -16(%edx), %esp
	movl %ecx, (%esp)
	xorl %edx, %edx
	call *%eax
	leal -12(%ebp), %esp
	popl %edi
	popl %esi
	popl %ebx
	popl %ebp
	ret
	.size vesk_call_on_stack, .-vesk_call_on_stack

/* void vesk_enter_startup(uintptr_t entry, uint32_t r0, uint32_t r1) */
	.globl vesk_enter_startup
	.type vesk_enter_startup, @function
vesk_enter_startup:
	movl 4(%esp), %ecx
	movl 8(%esp), %eax
	movl 12(%esp), %edx
	jmp *%ecx
	.size vesk_enter_startup, .-vesk_enter_startup

	.section .note.GNU-stack,"",@progbits
