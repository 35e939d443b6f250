// Memory of the expression library, with a seam that makes an allocation
// fail on purpose so that tests can walk every failure path.
#include "exprint.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<long long> s_cFailAfter{-1};
std::atomic<long long> s_cFailures{0};

bool _InjectFailure()
{
    long long c = s_cFailAfter.load(std::memory_order_relaxed);
    while (c >= 0) {
        if (c == 0) {
            s_cFailures.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (s_cFailAfter.compare_exchange_weak(c, c - 1, std::memory_order_relaxed))
            return false;
    }
    return false;
}

} // namespace

void exprMemSetFailAfter(long long n)
{
    s_cFailAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

long long exprMemQueryFailures()
{
    return s_cFailures.load(std::memory_order_relaxed);
}

extern "C" {

void *exprAllocMem(size_t size)
{
    if (size == 0 || _InjectFailure())
        return nullptr;
    return std::calloc(1, size);
}

void exprFreeMem(void *mem)
{
    std::free(mem);
}

EXPR_NODE *exprAllocNodes(size_t count)
{
    if (count == 0 || count > SIZE_MAX / sizeof(EXPR_NODE))
        return nullptr;
    return static_cast<EXPR_NODE *>(exprAllocMem(count * sizeof(EXPR_NODE)));
}

} // extern "C"
