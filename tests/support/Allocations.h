// Counts what the calling thread allocates while a Counting lives: every malloc, calloc,
// realloc and operator new of the process's code and its libraries (under a sanitizer, what
// its allocator hands out). Add Allocations.cpp to the sources of a test program that counts.
#pragma once

namespace allocations {

class Counting {
public:
    Counting();
    ~Counting();
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    long count() const;  // allocations so far
};

}  // namespace allocations
