#pragma once
// A failed file-system or process operation: what was done, to which path, and
// the system's own account of why it failed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error/described.h"
#include "core/json/record.h"

namespace pv {

enum class IoOp { Read, Write, Rename, Remove, CreateDir, Copy, Metadata, Spawn, Mount };

auto io_op_name(IoOp op) -> std::string_view;  // "CreateDir"

// The cause inside an IoError. Either an operating-system error number, whose
// description comes from the C library, or an error the program made itself,
// which carries an errno-style number as its kind and its own description.
// Invariant: `code` is never 0 for an operating-system error.
class SystemError {
public:
    // An operating-system error number (errno, or the value of a std::error_code
    // of the generic or system category).
    static auto from_errno(int code) -> SystemError;
    // The current value of errno.
    static auto last_os_error() -> SystemError;
    // Error codes from std::filesystem and similar; other categories keep their
    // message and use EIO as kind.
    static auto from_error_code(const std::error_code& ec) -> SystemError;
    // An error made by the program: `kind` is the errno number it stands for
    // (for example EINVAL or ENOSPC), `message` its description.
    static auto custom(int kind, std::string message) -> SystemError;

    // The errno number that says what kind of failure this is.
    auto code() const -> int { return code_; }
    auto is_os_error() const -> bool { return !custom_; }
    // Operating-system errors: the C library's description of the number, then
    // " (os error N)"; errors made by the program: their own text.
    auto description() const -> std::string;
    // One line: `Os { code: 2, message: "No such file or directory" }` or
    // `Custom { code: 22, message: "..." }`.
    auto debug_text() const -> std::string;

    friend auto operator==(const SystemError&, const SystemError&) -> bool = default;

private:
    int code_ = 0;
    bool custom_ = false;
    std::string message_;  // only for errors made by the program
};

// `path` is absent when no path is known.
PV_ERROR_RECORD(IoError, (IoOp, op), (std::optional<std::filesystem::path>, path), (SystemError, source))

auto io_error_with_op(IoOp op, const std::filesystem::path& path, SystemError source) -> IoError;
auto io_error_read(const std::filesystem::path& path, SystemError source) -> IoError;
auto io_error_write(const std::filesystem::path& path, SystemError source) -> IoError;

// "Read /a/b: No such file or directory (os error 2)"; invalid UTF-8 in the
// path shows as U+FFFD.
void fmt_io_error(std::string& out, const IoError& e);
auto io_error_text(const IoError& e) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::IoOp> = pv::json::names(
    pv::json::name(pv::IoOp::Read, "read"), pv::json::name(pv::IoOp::Write, "write"),
    pv::json::name(pv::IoOp::Rename, "rename"), pv::json::name(pv::IoOp::Remove, "remove"),
    pv::json::name(pv::IoOp::CreateDir, "createDir"), pv::json::name(pv::IoOp::Copy, "copy"),
    pv::json::name(pv::IoOp::Metadata, "metadata"), pv::json::name(pv::IoOp::Spawn, "spawn"),
    pv::json::name(pv::IoOp::Mount, "mount"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::IoOp> = "IoOp";
