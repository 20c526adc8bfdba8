// Counts what the calling thread allocates while a Counting lives: in a build without a
// sanitizer every malloc, calloc and realloc of the process's code and libraries (operator
// new among them); under a sanitizer, which keeps malloc to itself, every operator new.
// Add Allocations.cpp to the sources of a test program that counts.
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

bool countsMalloc();  // whether malloc's callers are counted too (no sanitizer)

}  // namespace allocations
