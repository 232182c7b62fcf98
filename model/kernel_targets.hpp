#pragma once

// The hot kernels are compiled for x86-64-v4 (AVX-512), x86-64-v3 (AVX2 with FMA) and the
// baseline, the processor choosing at load time. Only GCC on x86-64 gets the clones: clang 14
// compiles a function that was declared before without the attribute for x86-64-v4 alone (no
// clones, no resolver), so that its build stops with an illegal instruction on a processor
// without AVX-512; other processors have no such targets.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAMBLOR_KERNEL_TARGETS [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#else
#define TAMBLOR_KERNEL_TARGETS
#endif

// A kernel whose best shape differs by target (its register tiles: AVX-512 has 32 vector
// registers of 8 doubles, AVX2 16 of 4, the baseline 16 of 2) has variants of its own for
// x86-64-v4 and x86-64-v3, chosen with __builtin_cpu_supports, where the clones are built.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAMBLOR_KERNEL_DISPATCH 1
#else
#define TAMBLOR_KERNEL_DISPATCH 0
#endif
