// A DLL whose code pushes a structured exception handler frame onto the
// thread's chain at %fs:0, as __try does, though the build marks every
// binary as having no handlers: the hardening check must refuse it. Never
// loaded.
__declspec(dllexport) void __stdcall pushAndPopFrame(void) {
    __asm__ volatile("pushl $0\n\t"
                     "pushl %%fs:0\n\t"
                     "movl %%esp, %%fs:0\n\t"
                     "popl %%fs:0\n\t"
                     "addl $4, %%esp" ::: "memory");
}
