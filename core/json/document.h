#pragma once
// A read-only parsed document whose nodes and string bytes live in blocks the
// document owns: what from_text reads a record from, at less than half the
// memory and time of a tree of Values.
//
//   auto doc = PV_TRY(json::parse_document(text));
//   std::string out = json::to_text(doc, json::Style::Indented);
//
// A node is 16 bytes: its payload (number, string bytes or first child), its
// length (bytes or children) and its kind. The children of an array are one run
// of nodes; those of an object one run of name and value pairs. Positions are
// kept beside each run (begin and end of every child, the end of every member's
// name), with Value's meaning; the root's are the document's own. Strings of at
// most 14 bytes sit in the node itself.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace pv::json {

struct NodeMember;

struct Node {
    // Value's kinds, numbers split by class and strings by where their bytes are.
    enum class Tag : std::uint8_t { Null, False, True, Unsigned, Negative, Float, String, ShortString, Array, Object };
    Tag tag = Tag::Null;
    // A short string's length; a container's position width (1, 2 or 4 bytes).
    std::uint8_t small = 0;
    char head[2]{};  // a short string's first bytes; the rest overlays size and the payload
    std::uint32_t size = 0;  // a string's bytes, a container's children
    union {
        std::uint64_t u;
        std::int64_t i;
        double d;
        const char* bytes;
        const Node* children;
        const NodeMember* members;
    };

    static constexpr std::size_t k_short = 14;

    Node() noexcept : u(0) {}
    std::string_view string() const noexcept {
        if (tag == Tag::ShortString) return {reinterpret_cast<const char*>(this) + 2, small};
        return {bytes, size};
    }
    bool is_string() const noexcept { return tag == Tag::String || tag == Tag::ShortString; }
};
static_assert(sizeof(Node) == 16 && offsetof(Node, size) == 4 && offsetof(Node, u) == 8);

struct NodeMember {
    Node name;
    Node value;
};

// Where a value begins and ends.
struct Span {
    Position begin, end;
};

class Document {
public:
    Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    const Node& root() const noexcept { return root_; }
    Span root_span() const noexcept { return root_span_; }
    // A container's k-th child, and for an object the place after its k-th name.
    // The positions are kept beside the children, each field as narrow as the
    // container's widest needs: lines relative to the container's first line,
    // end lines relative to the child's first line.
    static Span span(const Node& container, std::size_t k) noexcept;
    static Position name_end(const Node& object, std::size_t k) noexcept;
    // The length of the text it was read from, for sizing a rewrite.
    std::size_t source_size() const noexcept { return source_size_; }

    // A string's bytes, copied into the document (short ones into the node).
    void set_string(Node& node, std::string_view bytes);
    // A closed container's children and their positions, copied into the
    // document; `line` is where the container begins.
    void set_array(Node& node, std::span<const Node> elements, std::span<const Span> spans, std::uint32_t line);
    void set_object(Node& node, std::span<const NodeMember> members, std::span<const Span> spans,
                    std::span<const Position> name_ends, std::uint32_t line);

private:
    friend auto parse_document(std::string_view, const ParseLimits&) -> std::expected<Document, Error>;
    void new_block(std::size_t bytes);
    void* allocate(std::size_t bytes);
    char* allocate_bytes(std::size_t bytes);
    // Writes the positions after a run of `run_bytes`; gives the run.
    void* place_run(Node& node, const void* run, std::size_t run_bytes, std::span<const Span> spans,
                    std::span<const Position> name_ends, std::uint32_t line);
    Node root_;
    Span root_span_{};
    std::size_t source_size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};


auto parse_document(std::string_view text, const ParseLimits& limits = {}) -> std::expected<Document, Error>;
std::string to_text(const Document& doc, Style style = Style::Compact);

}  // namespace pv::json
