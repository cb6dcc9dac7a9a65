#include "base/testing/address_space_budget.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

namespace quillary::test_support {

namespace {

// The address space the process holds now, from /proc/self/statm (its first field, in pages).
std::size_t currentAddressSpace() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) throw std::system_error(errno, std::generic_category(), "/proc/self/statm");
    unsigned long pages = 0;
    const int read = std::fscanf(file, "%lu", &pages);
    std::fclose(file);
    if (read != 1) throw std::runtime_error("unreadable /proc/self/statm");
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

bool addressSpaceBudgetsWork() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

int runWithinAddressSpaceBudget(std::size_t budget, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        int code = 0;
        try {
            const rlimit limit{currentAddressSpace() + budget, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
            code = body();
        } catch (const std::bad_alloc&) {
            code = 125;
        } catch (...) {
            code = 126;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quillary::test_support
