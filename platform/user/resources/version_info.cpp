#include "user/resources/version_info.h"

#include <cstring>
#include <vector>

namespace sim {
namespace {

struct Node {
    size_t begin = 0;
    size_t end = 0;                              // begin + wLength
    std::u16string_view key;
    size_t value = 0;
    WORD valueLength = 0;
    WORD type = 0;
    size_t children = 0;
};

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

bool ReadNode(std::span<const BYTE> b, size_t at, size_t limit, Node& n)
{
    if (at > limit || limit - at < 6) {
        return false;
    }
    WORD length, valueLength, type;
    std::memcpy(&length, b.data() + at, 2);
    std::memcpy(&valueLength, b.data() + at + 2, 2);
    std::memcpy(&type, b.data() + at + 4, 2);
    if (length < 6 || length > limit - at) {
        return false;
    }
    n.begin = at;
    n.end = at + length;
    n.valueLength = valueLength;
    n.type = type;
    size_t p = at + 6;
    const size_t keyStart = p;
    while (true) {
        if (n.end - p < 2) {
            return false;
        }
        WCHAR c;
        std::memcpy(&c, b.data() + p, 2);
        p += 2;
        if (c == 0) {
            break;
        }
    }
    n.key = std::u16string_view(reinterpret_cast<const WCHAR*>(b.data() + keyStart), (p - 2 - keyStart) / 2);
    n.value = Align4(p);
    const size_t valueBytes = type == 1 ? size_t(valueLength) * 2 : valueLength;
    if (valueBytes == 0) {
        n.value = n.value < n.end ? n.value : n.end;   // a node without a value may end at its key
    } else if (n.value > n.end || valueBytes > n.end - n.value) {
        return false;
    }
    n.children = Align4(n.value + valueBytes);
    return true;
}

bool SameKey(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool QueryVersionValue(std::span<const BYTE> block, std::u16string_view subBlock, VersionValue& out)
{
    // The block may have been copied to an unaligned buffer by the caller; keys are read in place only when
    // aligned, so insist on an even address.
    if ((reinterpret_cast<ULONG_PTR>(block.data()) & 1) != 0) {
        return false;
    }
    Node node;
    if (!ReadNode(block, 0, block.size(), node)) {
        return false;
    }
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= subBlock.size(); ++i) {
        if (i == subBlock.size() || subBlock[i] == u'\\') {
            if (i > start) {
                parts.push_back(subBlock.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    for (std::u16string_view part : parts) {
        bool found = false;
        for (size_t at = node.children; at < node.end;) {
            Node child;
            if (!ReadNode(block, at, node.end, child)) {
                return false;
            }
            if (SameKey(child.key, part)) {
                node = child;
                found = true;
                break;
            }
            at = Align4(child.end);
        }
        if (!found) {
            return false;
        }
    }
    out.data = block.data() + node.value;
    out.length = node.valueLength;
    return node.valueLength != 0 || !parts.empty();
}

}  // namespace sim
