// Counts on the thread that counts: without a sanitizer the process's allocator entry
// points are replaced by ones that count and hand on to the C library's own; under one,
// its allocator's hook counts.
#include "support/Allocations.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARIONETTE_COUNT_MALLOC 0
#else
#define MARIONETTE_COUNT_MALLOC 1
#endif

namespace {
thread_local bool counting = false;
thread_local long counted = 0;
}  // namespace

namespace allocations {
Counting::Counting() {
    counted = 0;
    counting = true;
}
Counting::~Counting() { counting = false; }
long Counting::count() const { return counted; }
}  // namespace allocations

#if MARIONETTE_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
    if (counting) ++counted;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (counting) ++counted;
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    if (counting) ++counted;
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    if (counting) ++counted;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
    *p = memalign(alignment, size);
    return *p ? 0 : 12;  // ENOMEM
}
void free(void* p) { __libc_free(p); }
}
#else
// The sanitizer's allocator tells of each allocation, in the thread that makes it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                                         void (*freed)(const volatile void*));

namespace {
void allocated(const volatile void*, std::size_t) {
    if (counting) ++counted;
}
void freed(const volatile void*) {}
const int hooked = __sanitizer_install_malloc_and_free_hooks(allocated, freed);  // both, or none is taken
}  // namespace
#endif
