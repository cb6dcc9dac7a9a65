#include "base/heap_settings.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillary {
namespace {

// Under AddressSanitizer its allocator stands in for glibc's heap, which these tests measure.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitizerHeap = true;
#else
constexpr bool sanitizerHeap = false;
#endif
#else
constexpr bool sanitizerHeap = false;
#endif

// The arenas malloc has made in this process: the heaps malloc_info lists.
int heapArenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream) return -1;
    malloc_info(0, stream);
    std::fclose(stream);
    int count = 0;
    for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
        rest.remove_prefix(rest.find("<heap nr=") + 1);
        ++count;
    }
    std::free(text);
    return count;
}

// Resident memory of this process in KiB (VmRSS).
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

TEST(HeapSettingsTest, ThreadsAllocatingAtOnceShareAtMostTheArenaLimit) {
    if (sanitizerHeap) GTEST_SKIP() << "glibc's heap is not in use under AddressSanitizer";
    applyHeapSettings();
    // Each thread allocates while all the others hold blocks of their own, as an import's
    // encoder threads do; unbounded, glibc would make an arena for nearly every one.
    constexpr int threadCount = 4 * heapArenaLimit;
    std::barrier together(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&] {
            together.arrive_and_wait();
            std::vector<void*> blocks;
            for (int block = 0; block < 2000; ++block) blocks.push_back(std::malloc(512));
            together.arrive_and_wait();
            for (void* block : blocks) std::free(block);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(heapArenaCount(), 1);
    EXPECT_LE(heapArenaCount(), heapArenaLimit);
}

TEST(HeapSettingsTest, FreePagesBelowABlockStillInUseGoBackToTheSystem) {
    if (sanitizerHeap) GTEST_SKIP() << "glibc's heap is not in use under AddressSanitizer";
    // 64 MiB of small blocks freed but the last, which pins the heap's top: free() keeps the rest.
    constexpr std::size_t blockCount = 64 * 1024;
    std::vector<char*> blocks;
    blocks.reserve(blockCount);
    for (std::size_t i = 0; i < blockCount; ++i) {
        auto* block = static_cast<char*>(std::malloc(1000));
        for (std::size_t offset = 0; offset < 1000; offset += 64) block[offset] = 1;
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i + 1 < blockCount; ++i) std::free(blocks[i]);
    const long kept = residentKiB();
    returnFreeHeapMemory();
    const long trimmed = residentKiB();
    std::free(blocks.back());
    EXPECT_LT(trimmed, kept - 32 * 1024) << kept << " KiB before, " << trimmed << " KiB after";
}

}  // namespace
}  // namespace quillary
