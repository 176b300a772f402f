#pragma once
// The zip reading that pack opening and pack import share; not part of the
// module's interface.

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <expected>
#include <string>

#include "core/platform/read_file.h"
#include "core/util/libarchive_read.h"

namespace pv::pack_detail {

// A reader from the start of the pack: its directory through an 8 KiB
// buffer, names without the UTF-8 flag as code page 437, skipped data sought
// over. The reader's error text when the directory cannot be read.
inline auto open_pack_reader(const RegularFile& file) -> std::expected<ArchiveReadPtr, std::string> {
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) return std::unexpected(std::string("Paket nicht lesbar"));
    ArchiveReadPtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP437");
    if (archive_read_open_fd(a.get(), file.fd(), 8192) != ARCHIVE_OK) return std::unexpected(archive_error_text(a.get()));
    return a;
}

}  // namespace pv::pack_detail
