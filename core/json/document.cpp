/*
 * Keeps parsed strings and containers in large blocks filled from front to back, so that a node
 * needs only a pointer into memory the document owns. set_string, set_array and set_object copy
 * what they are given and fill in the node; the last two share place_run, which writes the
 * children, the first line and then the position fields. span and name_end decode that layout and
 * must change together with it. Blocks are freed with the document, so no node's bytes or children
 * may be used after it.
 */
#include "core/json/document.h"

#include <algorithm>
#include <cstring>

namespace pv::json {

namespace {
// Large enough that a 20 MB document needs a few dozen, small enough that a
// short one wastes little.
constexpr std::size_t k_block_bytes = std::size_t{1} << 20;

// One width holds for a whole container, set by its largest field: 255 still fits one byte, 256
// takes two, 65536 takes four.
std::uint8_t width_for(std::uint32_t largest) { return largest <= 0xFF ? 1 : largest <= 0xFFFF ? 2 : 4; }

void put_field(unsigned char*& p, std::uint32_t v, std::uint8_t width) {
    if (width == 1) {
        *p = static_cast<unsigned char>(v);
    } else if (width == 2) {
        const auto narrow = static_cast<std::uint16_t>(v);
        std::memcpy(p, &narrow, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
    p += width;
}

std::uint32_t field(const unsigned char* fields, std::size_t index, std::uint8_t width) {
    if (width == 1) return fields[index];
    if (width == 2) {
        std::uint16_t v;
        std::memcpy(&v, fields + 2 * index, 2);
        return v;
    }
    std::uint32_t v;
    std::memcpy(&v, fields + 4 * index, 4);
    return v;
}

// The run's first line, then the position fields.
const unsigned char* positions_of(const Node& container) {
    if (container.tag == Node::Tag::Object) return reinterpret_cast<const unsigned char*>(container.members + container.size);
    return reinterpret_cast<const unsigned char*>(container.children + container.size);
}

}  // namespace

Span Document::span(const Node& container, std::size_t k) noexcept {
    const unsigned char* run = positions_of(container);
    std::uint32_t line;
    std::memcpy(&line, run, 4);
    const unsigned char* fields = run + 4;
    const std::uint8_t w = container.small;
    Span s;
    s.begin = {line + field(fields, 4 * k, w), field(fields, 4 * k + 1, w)};
    s.end = {s.begin.line + field(fields, 4 * k + 2, w), field(fields, 4 * k + 3, w)};
    return s;
}

Position Document::name_end(const Node& object, std::size_t k) noexcept {
    const unsigned char* run = positions_of(object);
    std::uint32_t line;
    std::memcpy(&line, run, 4);
    // Name ends come after the spans of all members, four fields each: three members at width 2
    // put them 4 + 24 bytes behind the pairs.
    const unsigned char* fields = run + 4 + 4 * object.size * object.small;
    return {line + field(fields, 2 * k, object.small), field(fields, 2 * k + 1, object.small)};
}

void Document::set_string(Node& node, std::string_view bytes) {
    if (bytes.size() <= Node::k_short) {
        node.tag = Node::Tag::ShortString;
        node.small = static_cast<std::uint8_t>(bytes.size());
        // Fourteen bytes from offset 2 reach the node's end, running over size and the payload;
        // that is why the length is kept in small.
        std::memcpy(reinterpret_cast<char*>(&node) + 2, bytes.data(), bytes.size());
        return;
    }
    char* p = allocate_bytes(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    node.tag = Node::Tag::String;
    node.size = static_cast<std::uint32_t>(bytes.size());
    node.bytes = p;
}

void* Document::place_run(Node& node, const void* run, std::size_t run_bytes, std::span<const Span> spans,
                          std::span<const Position> name_ends, std::uint32_t line) {
    // Both lists are measured before memory is taken, since the width decides the size. The line
    // differences are unsigned, so line must not lie after the begin of any child.
    std::uint32_t largest = 0;
    for (const Span& s : spans)
        largest = std::max({largest, s.begin.line - line, s.begin.column, s.end.line - s.begin.line, s.end.column});
    for (const Position& p : name_ends) largest = std::max({largest, p.line - line, p.column});
    const std::uint8_t w = width_for(largest);
    auto* at = static_cast<unsigned char*>(allocate(run_bytes + 4 + (4 * spans.size() + 2 * name_ends.size()) * w));
    // An empty container has nothing to copy, yet still gets its four bytes for the line.
    if (run_bytes) std::memcpy(at, run, run_bytes);
    unsigned char* p = at + run_bytes;
    std::memcpy(p, &line, 4);
    p += 4;
    for (const Span& s : spans) {
        put_field(p, s.begin.line - line, w);
        put_field(p, s.begin.column, w);
        put_field(p, s.end.line - s.begin.line, w);
        put_field(p, s.end.column, w);
    }
    for (const Position& n : name_ends) {
        put_field(p, n.line - line, w);
        put_field(p, n.column, w);
    }
    node.small = w;
    node.size = static_cast<std::uint32_t>(spans.size());
    return at;
}

void Document::set_array(Node& node, std::span<const Node> elements, std::span<const Span> spans,
                         std::uint32_t line) {
    node.tag = Node::Tag::Array;
    node.children = static_cast<const Node*>(place_run(node, elements.data(), elements.size_bytes(), spans, {}, line));
}

void Document::set_object(Node& node, std::span<const NodeMember> members, std::span<const Span> spans,
                          std::span<const Position> name_ends, std::uint32_t line) {
    node.tag = Node::Tag::Object;
    node.members =
        static_cast<const NodeMember*>(place_run(node, members.data(), members.size_bytes(), spans, name_ends, line));
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

void Document::new_block(std::size_t bytes) {
    // The rest of the current block is given up. A request above k_block_bytes gets a block of
    // exactly its own size.
    const std::size_t size = std::max(bytes, k_block_bytes);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    at_ = blocks_.back().get();
    end_ = at_ + size;
}

char* Document::allocate_bytes(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) new_block(bytes);
    char* p = at_;
    at_ += bytes;
    return p;
}

void* Document::allocate(std::size_t bytes) {
    // A fresh block is aligned for any type.
    const auto pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(at_) & (alignof(Node) - 1));
    // Padding matters only within the current block: at an address ending in 5, three bytes lead
    // to a multiple of 8. After either branch the bytes fit, so allocate_bytes starts no further
    // block and the alignment holds.
    if (static_cast<std::size_t>(end_ - at_) < pad + bytes) new_block(bytes);
    else at_ += pad;
    return allocate_bytes(bytes);
}

}  // namespace pv::json
