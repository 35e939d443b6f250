// Fuzz target "handover": any bytes as a hand-over message received from
// another start of the program (launcher/include/handover.h).
//
// Input: the whole input is what arrived on the socket.  It is also read
// as a list of items (split at its NUL bytes), which is encoded and decoded
// again.
//
// Checked: a complete message is exactly the encoding of the items it gave
// (none empty, none holding a NUL); every proper prefix of a complete
// message needs more; a message that needs more completes once its end is
// sent; a malformed one stays malformed whatever follows; the decoded items
// do not depend on how the bytes were cut into chunks on the way; any list
// of non-empty items comes back from its encoding unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_harness.h"
#include "handover.h"

namespace vxfuzz {
namespace handover_detail {

using vx::handover::Decode;

inline const char *DecodeName(Decode d)
{
    return d == Decode::NeedMore ? "NeedMore" : d == Decode::Complete ? "Complete" : "Malformed";
}

// What the rest of a message that needs more is: the magic's missing part,
// the NUL that ends the last item, and the NUL that ends the list.
inline std::string Ending(std::string_view bytes)
{
    const std::string_view magic = vx::handover::kMagic;
    if (bytes.size() < magic.size())
        return std::string(magic.substr(bytes.size())) + '\0';
    if (bytes.size() == magic.size() || bytes.back() == '\0')
        return std::string(1, '\0');
    return std::string(2, '\0');
}

} // namespace handover_detail

inline bool CheckHandover(const uint8_t *pData, size_t cb)
{
    using namespace handover_detail;
    namespace ho = vx::handover;
    const std::string_view bytes(reinterpret_cast<const char *>(pData), cb);

    std::vector<std::string> items;
    const Decode result = ho::decode(bytes, &items);
    switch (result) {
    case Decode::Complete: {
        for (const std::string &item : items)
            VX_FUZZ_CHECK(!item.empty() && item.find('\0') == std::string::npos,
                          "a decoded item '" << Escaped(item) << "' from " << Escaped(bytes, 400));
        VX_FUZZ_CHECK(ho::encode(items) == bytes, "a complete message is not the encoding of its "
                                                      << items.size() << " items: " << Escaped(bytes, 400));
        // Whatever prefix arrived first, it asked for more.
        for (size_t cut : {size_t(0), cb / 3, cb / 2, cb > 0 ? cb - 1 : 0}) {
            if (cut >= cb)
                continue;
            const Decode part = ho::decode(bytes.substr(0, cut), nullptr);
            VX_FUZZ_CHECK(part == Decode::NeedMore, "the first " << cut << " bytes of a complete message gave "
                                                                 << DecodeName(part) << ": "
                                                                 << Escaped(bytes, 400));
        }
        // Nothing may follow the closing NUL.
        const std::string longer = std::string(bytes) + 'x';
        VX_FUZZ_CHECK(ho::decode(longer, nullptr) == Decode::Malformed,
                      "a byte after a complete message was taken: " << Escaped(bytes, 400));
        break;
    }
    case Decode::NeedMore: {
        const std::string whole = std::string(bytes) + Ending(bytes);
        std::vector<std::string> completed;
        const Decode after = ho::decode(whole, &completed);
        VX_FUZZ_CHECK(after == Decode::Complete, "a message that needed more gave " << DecodeName(after)
                                                                                    << " once ended: "
                                                                                    << Escaped(whole, 400));
        VX_FUZZ_CHECK(ho::encode(completed) == whole, "the ended message is not the encoding of its items");
        break;
    }
    case Decode::Malformed: {
        const std::string extensions[] = {"x", std::string(1, '\0'), std::string("x\0\0", 3)};
        for (const std::string &extension : extensions) {
            const std::string more = std::string(bytes) + extension;
            const Decode after = ho::decode(more, nullptr);
            VX_FUZZ_CHECK(after == Decode::Malformed, "a malformed message gave " << DecodeName(after)
                                                                                   << " with more bytes: "
                                                                                   << Escaped(more, 400));
        }
        break;
    }
    }

    // The input as a list of items (its NUL-separated non-empty pieces)
    // comes back from its encoding, and so it does when the encoding is
    // decoded again from the bytes gathered so far after every chunk.
    std::vector<std::string> list;
    size_t from = 0;
    while (from <= bytes.size()) {
        size_t end = bytes.find('\0', from);
        if (end == std::string_view::npos)
            end = bytes.size();
        if (end > from)
            list.emplace_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    const std::string message = ho::encode(list);
    std::vector<std::string> back;
    VX_FUZZ_CHECK(ho::decode(message, &back) == Decode::Complete && back == list,
                  "a list of " << list.size() << " items did not come back from " << Escaped(message, 400));
    const size_t chunk = cb > 0 ? 1 + pData[0] % 64 : 1;
    std::string gathered;
    Decode last = Decode::NeedMore;
    for (size_t at = 0; at < message.size(); at += chunk) {
        VX_FUZZ_CHECK(last == Decode::NeedMore, "a message was " << DecodeName(last) << " after "
                                                                 << gathered.size() << " of " << message.size()
                                                                 << " bytes");
        gathered.append(message, at, chunk);
        back.clear();
        last = ho::decode(gathered, &back);
    }
    VX_FUZZ_CHECK(last == Decode::Complete && back == list,
                  "in chunks of " << chunk << " the message ended " << DecodeName(last));
    return true;
}

} // namespace vxfuzz
