// The fast detector's module (see fasthog.h), held in the program's own read-only data so that
// it is loaded from nowhere but the program itself.
asm(".section .rodata.nimbrel_fasthog,\"a\"\n"
    ".balign 64\n"
    ".globl nimbrel_fasthog_module\n"
    ".hidden nimbrel_fasthog_module\n"
    "nimbrel_fasthog_module:\n"
    ".incbin \"" NIMBREL_FASTHOG_MODULE "\"\n"
    ".globl nimbrel_fasthog_module_end\n"
    ".hidden nimbrel_fasthog_module_end\n"
    "nimbrel_fasthog_module_end:\n"
    ".previous\n");
