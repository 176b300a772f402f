/*
 * Turns errors and their value sets into debug text. Each debug_text function goes through
 * text_of, which starts an empty string and hands it to the debug_put overloads; these call one
 * another for nested values and append to that same string. A union prints just its active
 * variant, and a variant prints its name followed by its fields, so the text mirrors the nesting
 * of the error.
 */
#include "core/error/debug.h"

#include "core/error/text.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace pv {

// Every value type that appears inside an error has one `debug_put` overload (in
// namespace pv, so that argument-dependent lookup finds the union overload
// declared after the record one). Records, tuples and units come from their
// declarations (core/error/described.h), so the layout rules live here once and
// no alternative is described a second time.
static void debug_put(std::string& o, const std::string& v) { append_debug_quoted(o, v); }
// native() gives the path in the platform's own character type, which is wide on Windows, so
// append_debug_quoted has to accept that type as well as std::string.
static void debug_put(std::string& o, const std::filesystem::path& v) { append_debug_quoted(o, v.native()); }
// The integer widths have one overload each because a uint16_t, for instance, would otherwise
// convert equally well to several of the others and the call would be ambiguous.
static void debug_put(std::string& o, uint64_t v) { fmt::format_to(std::back_inserter(o), "{}", v); }
static void debug_put(std::string& o, uint32_t v) { fmt::format_to(std::back_inserter(o), "{}", v); }
static void debug_put(std::string& o, uint16_t v) { fmt::format_to(std::back_inserter(o), "{}", v); }
static void debug_put(std::string& o, bool v) { o += v ? "true" : "false"; }
// The value sets print their declared names.
template <class E>
    requires std::is_enum_v<E>
static void debug_put(std::string& o, E v) {
    o += json::to_type_name(v);
}
static void debug_put(std::string& o, const SystemError& v) { o += v.debug_text(); }

template <class T>
static void debug_put(std::string& o, const std::optional<T>& v) {
    // An empty optional prints None; one holding 7 prints Some(7).
    if (!v) {
        o += "None";
        return;
    }
    o += "Some(";
    debug_put(o, *v);
    o += ')';
}

template <class T>
static void debug_put(std::string& o, const std::vector<T>& v) {
    o += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        // The separator goes before each element but the first, so an empty vector prints [] and
        // the numbers 1 and 2 print [1, 2].
        if (i) o += ", ";
        debug_put(o, v[i]);
    }
    o += ']';
}

// A record, a tuple or a unit, as its declaration describes it.
template <class T>
    requires requires { T::debug_shape; }
static void debug_put(std::string& o, const T& v) {
    o += T::debug_name;
    // The shape is picked at compile time. A unit matches neither branch and prints its name
    // alone.
    if constexpr (T::debug_shape == DebugShape::Tuple) {
        o += '(';
        // No separator is written between tuple fields; the tuples declared in core_error.h have
        // one field each.
        v.visit_fields([&](std::string_view, const auto& value) { debug_put(o, value); });
        o += ')';
    } else if constexpr (T::debug_shape == DebugShape::Record) {
        o += " { ";
        // visit_fields passes no index, so this flag, captured by reference, tracks whether a
        // comma is due. A Rollback with current 7 and offered 5 prints Rollback { current: 7,
        // offered: 5 }.
        bool first = true;
        v.visit_fields([&](std::string_view name, const auto& value) {
            if (!first) o += ", ";
            first = false;
            o += name;
            o += ": ";
            debug_put(o, value);
        });
        o += " }";
    }
}

// An error union: its active alternative.
template <class U>
    requires requires(const U& u) { std::variant_size<typename U::Value>::value; u.value; }
static void debug_put(std::string& o, const U& e) {
    // The union adds no name of its own. A CoreError holding a Download with TooLarge and limit 10
    // prints Download(TooLarge { limit: 10 }).
    std::visit([&](const auto& alt) { debug_put(o, alt); }, e.value);
}

template <class T>
static auto text_of(const T& v) -> std::string {
    std::string o;
    debug_put(o, v);
    return o;
}

auto debug_text(const IoError& e) -> std::string { return text_of(e); }
auto debug_text(IoOp v) -> std::string { return text_of(v); }
auto debug_text(PathError v) -> std::string { return text_of(v); }
auto debug_text(Os v) -> std::string { return text_of(v); }
auto debug_text(HostArch v) -> std::string { return text_of(v); }
auto debug_text(EntityKind v) -> std::string { return text_of(v); }
auto debug_text(BusyReason v) -> std::string { return text_of(v); }
auto debug_text(const BusyInfo& v) -> std::string { return text_of(v); }
auto debug_text(RootInvalidReason v) -> std::string { return text_of(v); }
auto debug_text(UnsafeEntryReason v) -> std::string { return text_of(v); }
auto debug_text(SetupUnsupportedReason v) -> std::string { return text_of(v); }
auto debug_text(const VerifyError& e) -> std::string { return text_of(e); }
auto debug_text(const DownloadError& e) -> std::string { return text_of(e); }
auto debug_text(const CatalogError& e) -> std::string { return text_of(e); }
auto debug_text(const ArchiveError& e) -> std::string { return text_of(e); }
auto debug_text(const InstallError& e) -> std::string { return text_of(e); }
auto debug_text(const DetectError& e) -> std::string { return text_of(e); }
auto debug_text(const LaunchError& e) -> std::string { return text_of(e); }
auto debug_text(const SetupError& e) -> std::string { return text_of(e); }
auto debug_text(const LibraryError& e) -> std::string { return text_of(e); }
auto debug_text(const PrintError& e) -> std::string { return text_of(e); }
auto debug_text(const ProjectError& e) -> std::string { return text_of(e); }
auto debug_text(const CoreError& e) -> std::string { return text_of(e); }
// Uses the same bracketed layout that SetupError::Conflict gets for its paths.
auto debug_text(const std::vector<std::filesystem::path>& paths) -> std::string { return text_of(paths); }

}  // namespace pv
