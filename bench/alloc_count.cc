// Replaces the malloc family (operator new ends up here as well) with thin
// wrappers around glibc's own allocator.
#include "alloc_count.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>

extern "C" {
// The wrappers must call these names, since calling malloc from within malloc would recurse
// without end.
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void* __libc_memalign(size_t align, size_t n);
void __libc_free(void* p);
}

namespace bench {
namespace {

std::atomic<bool> counting{false};
void* volatile sink;  // keeps the self-test's allocation from being elided
std::atomic<uint64_t> count{0};
pthread_t main_thread;

void Note() {
  // The flag is tested first because main_thread means nothing until CountAllocations has set it.
  if (counting.load(std::memory_order_relaxed) &&
      !pthread_equal(pthread_self(), main_thread))
    count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool CountAllocations() {
  main_thread = pthread_self();
  counting = true;
  // The count is compared with its earlier value, and join() makes sure the thread's malloc has
  // happened by then. That allocation stays in the total, so a measurement needs the difference of
  // two readings.
  const uint64_t before = count;
  std::thread([] {
    sink = malloc(1);
    free(sink);
  }).join();
  return count > before;
}

uint64_t Allocations() { return count; }

}  // namespace bench

extern "C" {

void* malloc(size_t n) {
  bench::Note();
  return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
  bench::Note();
  return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
  bench::Note();
  return __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n) {
  bench::Note();
  return __libc_memalign(align, n);
}

// Counted once, inside memalign, as are posix_memalign and valloc.
void* aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void** out, size_t align, size_t n) {
  // A power of two shares no bits with itself less one: 16 & 15 is 0, but 24 & 23 is 16 and is
  // refused. On either error *out is left alone.
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n) { return memalign(size_t(getpagesize()), n); }

void free(void* p) { __libc_free(p); }

}  // extern "C"
