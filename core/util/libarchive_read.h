#pragma once
// What every reader on top of libarchive shares: the owned handle, its error
// text, and the UTF-8 locale under which libarchive passes names through
// unchanged. Header-only; users link libarchive themselves.

#include <archive.h>
#include <locale.h>

#include <memory>
#include <string>

namespace pv {

struct ArchiveReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReadPtr = std::unique_ptr<struct archive, ArchiveReadFree>;

inline auto archive_error_text(struct archive* a) -> std::string {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unbekannter Fehler";
}

// Switches this thread to a UTF-8 locale while it lives: libarchive converts
// some names to the locale's character set, which then is the identity.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() : locale_(::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (locale_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(locale_);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
    ~Utf8LocaleScope() {
        if (locale_ == static_cast<locale_t>(nullptr)) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace pv
