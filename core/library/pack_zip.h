#pragma once
// The zip reading that pack opening and pack import share; not part of the
// module's interface.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <expected>
#include <memory>
#include <string>

#include "core/platform/read_file.h"

namespace pv::pack_detail {

struct ArchiveReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

inline auto archive_text(struct archive* a) -> std::string {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unbekannter Fehler";
}

// A UTF-8 locale on this thread while it lives: libarchive hands names over
// through the locale's character set, which then is the identity.
class Utf8Locale {
public:
    Utf8Locale() : locale_(::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (locale_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(locale_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    ~Utf8Locale() {
        if (locale_ == static_cast<locale_t>(nullptr)) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// A reader from the start of the pack: its directory through an 8 KiB
// buffer, names without the UTF-8 flag as code page 437, skipped data sought
// over. The reader's error text when the directory cannot be read.
inline auto open_pack_reader(const RegularFile& file) -> std::expected<ArchiveReader, std::string> {
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) return std::unexpected(std::string("Paket nicht lesbar"));
    ArchiveReader a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP437");
    if (archive_read_open_fd(a.get(), file.fd(), 8192) != ARCHIVE_OK) return std::unexpected(archive_text(a.get()));
    return a;
}

}  // namespace pv::pack_detail
