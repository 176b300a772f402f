#pragma once
// What the zip, 7z and tar readers share on top of libarchive: the handle,
// its error text, an entry's data as an EntryReader, and the UTF-8 locale
// under which libarchive passes names through unchanged.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <memory>
#include <optional>
#include <string>

#include "core/install/archive.h"
#include "core/util/libarchive_read.h"

namespace pv::install_detail {

using ArchiveFree = ArchiveReadFree;
using ArchivePtr = ArchiveReadPtr;
using pv::Utf8LocaleScope;

inline auto reader_error_text(struct archive* a) -> std::string { return archive_error_text(a); }

// The size the header states, when it states one.
inline auto declared_size(struct archive_entry* entry) -> std::optional<std::uint64_t> {
    if (archive_entry_size_is_set(entry) == 0) return std::nullopt;
    return static_cast<std::uint64_t>(archive_entry_size(entry));
}

// An entry's data. A negative answer of libarchive, ARCHIVE_WARN for a
// checksum mismatch included, is a read error.
class ArchiveDataReader final : public EntryReader {
public:
    explicit ArchiveDataReader(struct archive* a) : a_(a) {}
    auto read(std::span<std::byte> buffer) -> std::expected<std::size_t, std::string> override {
        const la_ssize_t got = archive_read_data(a_, buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(reader_error_text(a_));
        return static_cast<std::size_t>(got);
    }

private:
    struct archive* a_;
};

}  // namespace pv::install_detail
