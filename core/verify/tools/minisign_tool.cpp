// pv_minisign: makes the minisign keys and signatures that the build and the
// tests need. The program only verifies; this tool is never shipped in it.
//
//   pv_minisign keygen SECRET PUBLIC [--comment TEXT]
//   pv_minisign sign SECRET FILE SIG [--trusted-comment TEXT] [--legacy]
//   pv_minisign verify PUBLIC FILE SIG

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/platform/file_io.h"
#include "core/platform/read_file.h"
#include "core/verify/minisign.h"
#include "core/verify/tools/signing.h"

namespace {

// Exit status 2 marks a wrong command line, while fail gives 1 for an operation that went wrong,
// so a build script can tell them apart.
auto usage() -> int {
    std::fputs("Aufruf: pv_minisign keygen GEHEIM OEFFENTLICH [--comment TEXT]\n"
               "        pv_minisign sign GEHEIM DATEI SIGNATUR [--trusted-comment TEXT] [--legacy]\n"
               "        pv_minisign verify OEFFENTLICH DATEI SIGNATUR\n",
               stderr);
    return 2;
}

auto fail(const std::string& message) -> int {
    std::fputs(("pv_minisign: " + message + "\n").c_str(), stderr);
    return 1;
}

// The secret key is created exclusively with mode 0600, so an existing key is
// never overwritten and no other user can read the new one at any moment.
auto write_file(const std::string& path, const std::string& text, bool secret) -> bool {
    // Public keys and signatures take the O_TRUNC way, so an existing file of that name is
    // replaced.
    auto opened = pv::open_fd(path, O_WRONLY | O_CREAT | (secret ? O_EXCL : O_TRUNC), secret ? 0600 : 0644);
    if (!opened) return false;
    const int fd = opened->release();  // closed below, where its failure counts
    bool ok = true;
    // write may take only part of the text: with 100 bytes, a first call that takes 60 leaves 40
    // for the next. An interrupted call is repeated, and a return of 0 counts as failure, which
    // keeps the loop from running forever.
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The system calls stand left of `&& ok`, so both run even after a failed write; the other way
    // round, a failure would leave the descriptor open.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

auto read_text(const std::string& path) -> std::optional<std::string> {
    auto text = pv::read_regular_file(path);
    // The result has two layers: the outer one is a read error, the inner one is empty when there
    // is no such file. Both become nullopt here.
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

// Splits positional arguments from "--name VALUE" and "--flag" options.
struct Args {
    std::vector<std::string> positional;
    std::optional<std::string> comment;
    std::optional<std::string> trusted_comment;
    bool legacy = false;
    bool bad = false;
};

auto parse_args(int argc, char** argv) -> Args {
    Args args;
    // Starts at 2 because argv[0] is the program and argv[1] the command, which main handles
    // itself.
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The next argument is taken as the value whatever it looks like, so "--comment --legacy"
        // sets the comment to "--legacy". An option at the very end has no value, falls through to
        // the "--" branch and marks the call as bad.
        if ((a == "--comment" || a == "--trusted-comment") && i + 1 < argc) {
            (a == "--comment" ? args.comment : args.trusted_comment) = argv[++i];
        } else if (a == "--legacy") {
            args.legacy = true;
        } else if (a.starts_with("--")) {
            args.bad = true;
        } else {
            args.positional.emplace_back(a);
        }
    }
    return args;
}

auto keygen(const Args& args) -> int {
    // parse_args accepts the options of all commands, so each command turns down those that do not
    // belong to it.
    if (args.positional.size() != 2 || args.trusted_comment || args.legacy) return usage();
    const auto key = pv::generate_minisign_key();
    // The secret key goes first because its creation fails if the file exists. A repeated keygen
    // then stops before it touches the public key, and the old pair still fits together.
    if (!write_file(args.positional[0], pv::minisign_secret_key_text(key), true))
        return fail(fmt::format("{} nicht schreibbar: {}", args.positional[0], std::strerror(errno)));
    if (!write_file(args.positional[1], pv::minisign_public_key_text(key, args.comment.value_or("")), false))
        return fail(fmt::format("{} nicht schreibbar: {}", args.positional[1], std::strerror(errno)));
    // The key id goes to standard output, where a calling script can pick it up.
    std::puts(pv::minisign_key_id_text(key).c_str());
    return 0;
}

auto sign(const Args& args) -> int {
    if (args.positional.size() != 3 || args.comment) return usage();
    const std::string& secret_path = args.positional[0];
    const std::string& file = args.positional[1];
    const std::string& sig_path = args.positional[2];
    const auto secret_text = read_text(secret_path);
    if (!secret_text) return fail(fmt::format("{} nicht lesbar: {}", secret_path, std::strerror(errno)));
    const auto key = pv::parse_minisign_secret_key(*secret_text);
    if (!key) return fail(fmt::format("{}: {}", secret_path, key.error()));
    const auto name = std::filesystem::path(file).filename().string();
    // The default names just the last path component, so signing "out/app.tar" gives
    // "file:app.tar" and no directory of the build machine gets into the signature.
    const auto comment =
        args.trusted_comment.value_or(fmt::format("timestamp:{}\tfile:{}", static_cast<long long>(std::time(nullptr)), name));
    const auto text =
        pv::minisign_sign_file(*key, file, comment, args.legacy ? pv::SignatureForm::Legacy : pv::SignatureForm::Prehashed);
    if (!text) return fail(pv::display_text(text.error()));
    if (!write_file(sig_path, *text, false))
        return fail(fmt::format("{} nicht schreibbar: {}", sig_path, std::strerror(errno)));
    return 0;
}

// The release build's check that the committed signature belongs to the
// committed document and the maker's key, by the program's own rules.
auto verify(const Args& args) -> int {
    if (args.positional.size() != 3 || args.comment || args.trusted_comment || args.legacy) return usage();
    std::vector<std::string> texts;
    for (const auto& path : args.positional) {
        auto text = read_text(path);
        if (!text) return fail(fmt::format("{} nicht lesbar: {}", path, std::strerror(errno)));
        texts.push_back(std::move(*text));
    }
    // The parser takes a list of key texts, hence the braces. `texts` keeps the argument order:
    // public key, document, signature.
    const auto keys = pv::parse_minisign_public_key({texts[0]});
    if (!keys) return fail(fmt::format("{}: {}", args.positional[0], keys.error()));
    // This step sees the keys and the signature text but not the document; the check against the
    // document's bytes follows below, and both must pass.
    const auto choice = pv::verify_minisign(*keys, texts[2]);
    if (!choice) return fail(pv::display_text(choice.error()));
    if (auto checked = pv::check_minisign_document(choice->key, choice->signature, texts[1]); !checked)
        return fail(pv::display_text(checked.error()));
    return 0;
}

}  // namespace

auto main(int argc, char** argv) -> int {
    // Has to come before argv[1] is read as the command.
    if (argc < 2) return usage();
    const auto args = parse_args(argc, argv);
    if (args.bad) return usage();
    const std::string_view command = argv[1];
    if (command == "keygen") return keygen(args);
    if (command == "sign") return sign(args);
    if (command == "verify") return verify(args);
    return usage();
}
