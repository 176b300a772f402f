#pragma once
// What the library suites share: files put into a library tree in one line.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/library/model.h"

#include "tests/support/temp_dir.h"

namespace pv::test {

// A file whose content does not matter.
inline void put(const std::filesystem::path& path) { put(path, "x"); }

// An entry as a test names it: its id and path, placeholder times.
inline auto index_entry(std::string id, std::string rel_path) -> IndexEntry {
    IndexEntry e;
    e.id = std::move(id);
    e.rel_path = std::move(rel_path);
    e.meta.created_at = "c";
    e.meta.updated_at = "u";
    return e;
}

}  // namespace pv::test
