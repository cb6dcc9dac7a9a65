#pragma once

// Runs a piece of a test in a child process whose address space may grow only by a given
// budget, so that a test can show that some work needs no more memory than that: an allocation
// beyond the budget fails in the child (std::bad_alloc) instead of succeeding quietly. Only test
// programs link this (quillary_test_support).

#include <cstddef>
#include <functional>

namespace quillary::test_support {

// False under AddressSanitizer, whose shadow memory does not fit any such budget.
bool addressSpaceBudgetsWork();

// Forks; the child limits its address space to what it holds now plus `budget` bytes, runs
// `body` and exits with its result (std::bad_alloc escaping the body: 125, any other exception:
// 126). Answers the child's exit code, or -1 when it ended by a signal.
int runWithinAddressSpaceBudget(std::size_t budget, const std::function<int()>& body);

}  // namespace quillary::test_support
