#pragma once
// Reading regular files whole or in part, without ever waiting on something
// else planted under the name.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error/io_error.h"

namespace pv {

enum class Links { Follow, Refuse };

enum class FileReadFailure { NotRegular, TooLarge, System };

struct FileReadError {
    FileReadFailure failure;
    // The system's account; "Is a directory" for a folder, EINVAL "keine
    // gewöhnliche Datei" for a pipe, a device or a socket, EFBIG naming the
    // limit ("Datei ist größer als 1 MiB").
    SystemError cause;
};

// A regular file open for reading; closed with the object.
class RegularFile {
public:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    auto fd() const -> int { return fd_; }
    auto size() const -> std::uint64_t { return size_; }  // at the open
    // Hands the descriptor to an owner of another kind, which then closes it.
    auto release() && -> int { return std::exchange(fd_, -1); }

private:
    int fd_;
    std::uint64_t size_;
};

inline constexpr std::uint64_t k_no_read_limit = std::numeric_limits<std::uint64_t>::max();

// The file opened for reading in pieces, by the rules below; none when
// nothing exists at the path.
auto open_regular_file(const std::filesystem::path& path, Links links = Links::Follow)
    -> std::expected<std::optional<RegularFile>, FileReadError>;

// A C stream over an opened file, for the libraries that read one.
using FileStream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file by the rules of open_regular_file as a stream for reading; here
// nothing at the path is an error (ENOENT), since a library wants a stream.
auto open_regular_stream(const std::filesystem::path& path, Links links = Links::Follow)
    -> std::expected<FileStream, FileReadError>;

// A C stream reading an open descriptor at a position of its own (positional
// reads), so the descriptor's offset is left alone and several streams may
// read one descriptor at once; closing the stream leaves the descriptor open.
// `size` is the file's length as the caller knows it; seeking from the end
// counts from there.
auto positional_stream(int fd, std::uint64_t size) -> std::expected<FileStream, FileReadError>;

// The whole file; none when nothing exists at the path. The open does not
// block (a named pipe has no writer to wait for) and the type is checked on
// the opened file, so a swap between a look and the open cannot slip a pipe
// in. A file longer than `limit` at the open, or while being read, is refused.
auto read_regular_file(const std::filesystem::path& path, std::uint64_t limit = k_no_read_limit,
                       Links links = Links::Follow) -> std::expected<std::optional<std::string>, FileReadError>;
auto read_regular_file_bytes(const std::filesystem::path& path, std::uint64_t limit = k_no_read_limit,
                             Links links = Links::Follow)
    -> std::expected<std::optional<std::vector<std::uint8_t>>, FileReadError>;

// The first `count` bytes, or fewer for a shorter file; same rules.
auto read_file_head(const std::filesystem::path& path, std::size_t count, Links links = Links::Follow)
    -> std::expected<std::optional<std::string>, FileReadError>;

// The last `count` bytes as the file stood at the open; a file shortened
// meanwhile gives what is left of them.
auto read_file_tail(const std::filesystem::path& path, std::size_t count, Links links = Links::Follow)
    -> std::expected<std::optional<std::string>, FileReadError>;

}  // namespace pv
