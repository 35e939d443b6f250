#pragma once
// Bytes as tests write them down and read them back from the core's arrays.
#include "basetypes.h"

#include <QMetaType>

#include <vector>

namespace vx::test {

// Bytes a test expects, printed in hex when a comparison fails.
struct Bytes : std::vector<unsigned char> {
    using std::vector<unsigned char>::vector;
    Bytes() = default;
    Bytes(std::vector<unsigned char> v) : std::vector<unsigned char>(std::move(v)) {}
};
char *toString(const Bytes &bytes);

Bytes counting(int n); // 0, 1, 2 ... n-1
Bytes ascii(const char *text);
// The whole content of the array.
Bytes arrayBytes(HBYTEARRAY hArray);

} // namespace vx::test

Q_DECLARE_METATYPE(vx::test::Bytes)
