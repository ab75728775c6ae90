#pragma once
// Counts every allocation of the program, so a benchmark can report allocations per step.
// Linking a program that calls allocationCount() replaces its operator new and delete.
namespace bench {
long allocationCount();
} // namespace bench
