/* Number of malloc, calloc and realloc calls made in the process so far
 * (operator new included: it allocates through malloc). */
#ifndef ZELVAR_BENCH_ALLOC_COUNT_H
#define ZELVAR_BENCH_ALLOC_COUNT_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned long long ZbenchAllocationCount(void);

#ifdef __cplusplus
}
#endif

#endif
