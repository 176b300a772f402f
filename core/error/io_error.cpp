/*
 * Builds the causes of failed system operations and turns them into text. The factories fold errno
 * values, std::error_code and program-made messages into one value; description() and debug_text()
 * then branch on custom_ to take either the stored message or a fresh C library lookup of the
 * number.
 */
#include "core/error/io_error.h"

#include "core/error/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace pv {
namespace {

auto errno_text(int code) -> std::string {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

}  // namespace

auto io_op_name(IoOp op) -> std::string_view { return json::to_type_name(op); }

auto SystemError::from_errno(int code) -> SystemError {
    SystemError e;
    // In errno terms 0 means success, so it becomes EIO: from_errno(0) has code 5 on Linux,
    // from_errno(2) keeps 2.
    e.code_ = code == 0 ? EIO : code;
    return e;
}

// Call it right after the failed call, since a library call in between may overwrite errno.
auto SystemError::last_os_error() -> SystemError { return from_errno(errno); }

auto SystemError::from_error_code(const std::error_code& ec) -> SystemError {
    // Another category's numbers may coincide with unrelated errno values, so only its message is
    // kept.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return from_errno(ec.value());
    }
    return custom(EIO, ec.message());
}

auto SystemError::custom(int kind, std::string message) -> SystemError {
    SystemError e;
    e.code_ = kind;
    e.custom_ = true;
    e.message_ = std::move(message);
    return e;
}

auto SystemError::description() const -> std::string {
    if (custom_) return message_;
    return fmt::format("{} (os error {})", errno_text(code_), code_);
}

auto SystemError::debug_text() const -> std::string {
    if (custom_) return fmt::format("Custom {{ code: {}, message: {} }}", code_, debug_quoted(message_));
    return fmt::format("Os {{ code: {}, message: {} }}", code_, debug_quoted(errno_text(code_)));
}

auto io_error_with_op(IoOp op, const std::filesystem::path& path, SystemError source) -> IoError {
    return IoError{op, path, std::move(source)};
}

auto io_error_read(const std::filesystem::path& path, SystemError source) -> IoError {
    return io_error_with_op(IoOp::Read, path, std::move(source));
}

auto io_error_write(const std::filesystem::path& path, SystemError source) -> IoError {
    return io_error_with_op(IoOp::Write, path, std::move(source));
}

void fmt_io_error(std::string& out, const IoError& e) {
    out += io_op_name(e.op);
    out += ' ';
    // Without a path the separators remain, giving "Read : " before the description.
    if (e.path) append_lossy_utf8(out, e.path->native());
    out += ": ";
    out += e.source.description();
}

auto io_error_text(const IoError& e) -> std::string {
    std::string out;
    fmt_io_error(out, e);
    return out;
}

}  // namespace pv
