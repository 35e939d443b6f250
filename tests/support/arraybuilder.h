// Builds byte arrays of many pieces for the readers' tests: the content is
// cut at random points and the pieces are inserted in random order, some of
// them (on request) as ranges of a storage that reads a memory Gio, so that
// reads go through a storage without direct pointers.
#pragma once

#include "bytearray.h"
#include "bytestorage.h"
#include "gio.h"
#include "held.h"
#include "rc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vxtest {

// Owns one array reference: a new empty array, or one the test owns.
class ArrayRef : public Held<HBYTEARRAY> {
public:
    ArrayRef() : Held<HBYTEARRAY>(Made(ByteArrayCreate)) {}
    explicit ArrayRef(HBYTEARRAY h) : Held<HBYTEARRAY>(h) {}
};

// A storage that reads `bytes` through a memory Gio (no direct pointers).
inline HBYTESTORAGE MakeGioStorage(const std::vector<BYTE> &bytes)
{
    HGIO hGio = nullptr;
    EXPECT_EQ(GioCreateMem(&hGio), RC_SUCCESS);
    EXPECT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr), RC_SUCCESS);
    EXPECT_EQ(GioWrite(hGio, bytes.data(), bytes.size()), RC_SUCCESS);
    HBYTESTORAGE hStorage = nullptr;
    EXPECT_EQ(ByteStorageCreateFromFile(&hStorage, hGio), RC_SUCCESS);
    EXPECT_EQ(GioDestroy(hGio), RC_SUCCESS);
    return hStorage;
}

// Fills the empty array with `data` in about cCuts + 1 pieces.  With
// bFilePieces about half of the pieces come from a Gio-backed storage.
inline void BuildArray(HBYTEARRAY hArray, const std::vector<BYTE> &data, std::mt19937 &rng, size_t cCuts,
                       bool bFilePieces)
{
    std::vector<size_t> cuts = {0, data.size()};
    for (size_t i = 0; i < cCuts && !data.empty(); ++i)
        cuts.push_back(rng() % data.size());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const size_t cPieces = cuts.size() - 1;
    std::vector<size_t> order(cPieces);
    for (size_t i = 0; i < cPieces; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    // The file storage holds the data after a few bytes of its own, so that
    // piece offsets in it are not positions in the array.
    HBYTESTORAGE hFile = nullptr;
    if (bFilePieces) {
        std::vector<BYTE> fileBytes = {0xEE, 0xEE, 0xEE};
        fileBytes.insert(fileBytes.end(), data.begin(), data.end());
        hFile = MakeGioStorage(fileBytes);
    }
    std::vector<bool> inserted(cPieces, false);
    for (size_t i : order) {
        UINT64 pos = 0;
        for (size_t j = 0; j < i; ++j)
            if (inserted[j])
                pos += cuts[j + 1] - cuts[j];
        const UINT64 cb = cuts[i + 1] - cuts[i];
        if (hFile != nullptr && rng() % 2 == 0) {
            BYTEARRAYRANGE range{3 + cuts[i], cb};
            ASSERT_EQ(ByteArrayInsertRange(hArray, pos, &range, hFile), RC_SUCCESS);
        } else {
            ASSERT_EQ(ByteArrayInsertBytes(hArray, pos, data.data() + cuts[i], cb), RC_SUCCESS);
        }
        inserted[i] = true;
    }
    if (hFile != nullptr) {
        ASSERT_EQ(ByteStorageDestroy(hFile), RC_SUCCESS);
    }
}

} // namespace vxtest
