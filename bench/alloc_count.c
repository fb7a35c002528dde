/* Heap allocation counter for the benchmark program.
 *
 * The program defines malloc, calloc and realloc itself and hands every call
 * on to the C library's own allocator, counting it. Definitions in the
 * executable take precedence over the C library's for every module of the
 * process, so this counts the driver's allocations, operator new (which
 * allocates through malloc) and zlib's (libz allocates its inflate state and
 * window through malloc) alike. free is defined too, so that the four stay
 * one allocator. */
#include <stddef.h>

#include "alloc_count.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void __libc_free(void* pointer);

static unsigned long long g_allocations;

unsigned long long ZbenchAllocationCount(void) { return __atomic_load_n(&g_allocations, __ATOMIC_RELAXED); }

static void Count(void) { __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED); }

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }
