/*
 * Checks a detached OpenPGP signature over a file with RNP and yields the fingerprint of the
 * allowed primary key behind it. The signature is first dumped into a SigInfo, whose hash, issuers
 * and creation time steer what follows: without permission for weak hashes, a hash off the strong
 * list ends the check before a key is loaded. Each key text then gets its own verifier, and
 * allowed primary keys and their subkeys must pass key_state before attempt runs the file through
 * RNP. The first success returns at once; otherwise the latest failure text goes into the error.
 */
#include "core/verify/pgp.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/json/reader.h"
#include "core/platform/file_io.h"
#include "core/util/unicode.h"
#include "core/util/unique_fd.h"

namespace pv {
namespace {

constexpr std::size_t k_chunk = 1024 * 1024;

// The deleters below let a unique_ptr own each RNP handle, so the many early returns free what was
// created so far. RNP's handle types are themselves pointers, hence the remove_pointer_t in the
// aliases.
struct FfiFree {
    void operator()(rnp_ffi_t p) const { rnp_ffi_destroy(p); }
};
struct InputFree {
    void operator()(rnp_input_t p) const { rnp_input_destroy(p); }
};
struct KeyFree {
    void operator()(rnp_key_handle_t p) const { rnp_key_handle_destroy(p); }
};
struct SigFree {
    void operator()(rnp_signature_handle_t p) const { rnp_signature_handle_destroy(p); }
};
struct UidFree {
    void operator()(rnp_uid_handle_t p) const { rnp_uid_handle_destroy(p); }
};
struct VerifyFree {
    void operator()(rnp_op_verify_t p) const { rnp_op_verify_destroy(p); }
};
// Strings that RNP allocates go back through rnp_buffer_destroy, not through delete or free.
struct BufferFree {
    void operator()(char* p) const { rnp_buffer_destroy(p); }
};
using Ffi = std::unique_ptr<std::remove_pointer_t<rnp_ffi_t>, FfiFree>;
using Input = std::unique_ptr<std::remove_pointer_t<rnp_input_t>, InputFree>;
using Key = std::unique_ptr<std::remove_pointer_t<rnp_key_handle_t>, KeyFree>;
using Sig = std::unique_ptr<std::remove_pointer_t<rnp_signature_handle_t>, SigFree>;
using Text = std::unique_ptr<char, BufferFree>;

// Takes ownership of an RNP string: copies it, then frees the original on return. A null pointer
// gives an empty string.
auto take_text(char* p) -> std::string {
    Text owned(p);
    return p ? std::string(p) : std::string();
}

auto signature_error(std::string message) -> VerifyError { return VerifyError(VerifyError::Signature{std::move(message)}); }

// The last argument tells RNP not to copy, so the input borrows `bytes`, and the caller's buffer
// must outlive it. Failure gives a null Input.
auto memory_input(std::string_view bytes) -> Input {
    rnp_input_t input = nullptr;
    if (rnp_input_from_memory(&input, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false) !=
        RNP_SUCCESS)
        return nullptr;
    return Input(input);
}

// What the checks need of one signature packet, from the verifier's packet dump.
struct SigInfo {
    // -1 stands for a field that the dump lacks or that is no unsigned number. It equals no
    // signature type or hash id tested below, so such a packet counts neither as a revocation nor
    // as strongly hashed.
    int type = -1;
    int hash = -1;
    std::string hash_name;
    std::optional<std::int64_t> created;
    // Seconds after the key's creation, not a point in time; key_state adds the two.
    std::optional<std::int64_t> key_expiration;
    std::vector<std::string> issuer_key_ids;  // upper-case hex
    std::vector<std::string> issuer_fingerprints;
};

auto upper(std::string s) -> std::string {
    // std::toupper is undefined for negative values, so a char above 0x7F has to pass through
    // unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A missing member, a string or a negative number gives nullopt, so callers need no separate test
// for a member's presence.
auto integer(const json::Value* v) -> std::optional<std::int64_t> {
    if (!v || !v->is_unsigned()) return std::nullopt;
    return static_cast<std::int64_t>(v->as_u64());
}

auto text_of(const json::Value* v) -> std::string { return v && v->is_string() ? v->as_string() : std::string(); }

auto sig_info_from(const json::Value& packet) -> SigInfo {
    SigInfo info;
    info.type = static_cast<int>(integer(packet.find("type")).value_or(-1));
    info.hash = static_cast<int>(integer(packet.find("hash algorithm")).value_or(-1));
    info.hash_name = text_of(packet.find("hash algorithm.str"));
    // A version 4 packet has no such member at this level; its time comes from subpacket 2 in the
    // loop below.
    info.created = integer(packet.find("creation time"));  // version 3
    if (const auto* subs = packet.find("subpackets"); subs && subs->is_array()) {
        for (const auto& sp : subs->as_array()) {
            const auto type = integer(sp.find("type"));
            // Only the hashed area is covered by the signature. The times that decide about expiry
            // are therefore read from hashed subpackets alone, since the unhashed area can be
            // changed without breaking the signature.
            const bool hashed = sp.find("hashed") && sp.find("hashed")->is_bool() && sp.find("hashed")->as_bool();
            if (type == 2 && hashed) info.created = integer(sp.find("creation time"));
            if (type == 9 && hashed) info.key_expiration = integer(sp.find("key expiration"));
            // Issuer ids count from either area. A version 3 packet has no subpackets, so both
            // lists stay empty for it and attempt then skips its issuer filter.
            if (type == 16) info.issuer_key_ids.push_back(upper(text_of(sp.find("issuer keyid"))));
            if (type == 33) info.issuer_fingerprints.push_back(upper(text_of(sp.find("fingerprint"))));
        }
    }
    return info;
}

// The first signature packet of the dump; the dump is the verifier's own.
auto first_signature(const std::string& dump) -> std::optional<SigInfo> {
    auto doc = json::parse(dump);
    if (!doc || !doc->is_array()) return std::nullopt;
    for (const auto& packet : doc->as_array()) {
        const auto* header = packet.find("header");
        // Tag 2 is OpenPGP's signature packet. A header without a numeric tag gives nullopt, which
        // does not equal 2, so the search goes on with the next packet.
        if (header && integer(header->find("tag")) == 2) return sig_info_from(packet);
    }
    return std::nullopt;
}

// Both steps must succeed: RNP has to classify the bytes as a signature, and the packet dump has
// to hold a signature packet. The error is RNP's own text, which the caller puts into its message.
auto read_signature(std::string_view bytes) -> std::expected<SigInfo, std::string> {
    auto guess_input = memory_input(bytes);
    char* contents = nullptr;
    if (!guess_input) return std::unexpected(std::string(rnp_result_to_string(RNP_ERROR_BAD_PARAMETERS)));
    if (const auto r = rnp_guess_contents(guess_input.get(), &contents); r != RNP_SUCCESS)
        return std::unexpected(std::string(rnp_result_to_string(r)));
    // Valid OpenPGP data of another kind, such as a public key block, stops here as a bad format.
    // take_text also frees the string that RNP returned.
    if (take_text(contents) != "signature") return std::unexpected(std::string(rnp_result_to_string(RNP_ERROR_BAD_FORMAT)));
    // A second input over the same bytes makes the dump start at the first byte, however far the
    // guess has read.
    auto dump_input = memory_input(bytes);
    char* dump = nullptr;
    if (const auto r = rnp_dump_packets_to_json(dump_input.get(), 0, &dump); r != RNP_SUCCESS)
        return std::unexpected(std::string(rnp_result_to_string(r)));
    auto info = first_signature(take_text(dump));
    if (!info) return std::unexpected(std::string(rnp_result_to_string(RNP_ERROR_BAD_FORMAT)));
    return *info;
}

// Sends a key's own signature through the same JSON path as the detached one, so that key_state
// and attempt compare fields of the same form. nullopt means that it could not be dumped or
// parsed.
auto handle_info(rnp_signature_handle_t sig) -> std::optional<SigInfo> {
    char* dump = nullptr;
    if (rnp_signature_packet_to_json(sig, 0, &dump) != RNP_SUCCESS) return std::nullopt;
    return first_signature(take_text(dump));
}

// `get` selects which identifier is fetched. The upper-casing matters, because issued_by compares
// the result byte for byte with the upper-case issuer lists of SigInfo.
auto key_text(rnp_key_handle_t key, rnp_result_t (*get)(rnp_key_handle_t, char**)) -> std::string {
    char* out = nullptr;
    if (get(key, &out) != RNP_SUCCESS) return {};
    return upper(take_text(out));
}

struct KeyIds {
    std::string key_id;
    std::string fingerprint;
};

auto ids_of(rnp_key_handle_t key) -> KeyIds { return {key_text(key, rnp_key_get_keyid), key_text(key, rnp_key_get_fprint)}; }

// One match is enough, by key id or by fingerprint, since a signature may carry just one of the
// two subpackets.
auto issued_by(const SigInfo& sig, const KeyIds& key) -> bool {
    return std::ranges::find(sig.issuer_key_ids, key.key_id) != sig.issuer_key_ids.end() ||
           std::ranges::find(sig.issuer_fingerprints, key.fingerprint) != sig.issuer_fingerprints.end();
}

// Every signature directly on the key (direct-key, revocations, bindings), and
// for a primary key also every certification of its user ids.
auto signatures_of(rnp_key_handle_t key, bool with_user_ids) -> std::vector<SigInfo> {
    std::vector<SigInfo> out;
    std::size_t count = 0;
    if (rnp_key_get_signature_count(key, &count) == RNP_SUCCESS) {
        for (std::size_t i = 0; i < count; ++i) {
            rnp_signature_handle_t raw = nullptr;
            // A signature that cannot be fetched or dumped is left out, and the others still
            // count. The same holds in the user id loop below.
            if (rnp_key_get_signature_at(key, i, &raw) != RNP_SUCCESS) continue;
            Sig sig(raw);
            if (auto info = handle_info(sig.get())) out.push_back(std::move(*info));
        }
    }
    std::size_t uids = 0;
    // A primary key's expiration is often stated in the self-certification of a user id rather
    // than in a direct-key signature, so these have to be gathered too. Subkeys have no user ids.
    if (with_user_ids && rnp_key_get_uid_count(key, &uids) == RNP_SUCCESS) {
        for (std::size_t u = 0; u < uids; ++u) {
            rnp_uid_handle_t raw_uid = nullptr;
            if (rnp_key_get_uid_handle_at(key, u, &raw_uid) != RNP_SUCCESS) continue;
            std::unique_ptr<std::remove_pointer_t<rnp_uid_handle_t>, UidFree> uid(raw_uid);
            std::size_t n = 0;
            if (rnp_uid_get_signature_count(uid.get(), &n) != RNP_SUCCESS) continue;
            for (std::size_t i = 0; i < n; ++i) {
                rnp_signature_handle_t raw = nullptr;
                if (rnp_uid_get_signature_at(uid.get(), i, &raw) != RNP_SUCCESS) continue;
                Sig sig(raw);
                if (auto info = handle_info(sig.get())) out.push_back(std::move(*info));
            }
        }
    }
    return out;
}

constexpr std::string_view k_revoked = "der Schlüssel ist widerrufen";
constexpr std::string_view k_expired = "der Schlüssel war zum Zeitpunkt der Signatur abgelaufen";

// Revocation counts when present, verified or not; expiry comes from the
// newest self-signature the primary key issued.
auto key_state(rnp_key_handle_t key, const KeyIds& primary, bool is_primary, std::int64_t reference)
    -> std::optional<std::string_view> {
    const auto sigs = signatures_of(key, is_primary);
    // OpenPGP has separate types: 0x20 revokes a primary key and 0x28 a subkey. The test comes
    // before expiry, so a key that is both is reported as revoked.
    const int revocation = is_primary ? 0x20 : 0x28;
    if (std::ranges::any_of(sigs, [&](const SigInfo& s) { return s.type == revocation; })) return k_revoked;
    const SigInfo* newest = nullptr;
    for (const auto& s : sigs) {
        // The types that can carry a key's expiration: 0x10 to 0x13 certify a user id, 0x18 binds
        // a subkey and 0x1F is directly on a key. The issuer test next to it drops certifications
        // made by other people's keys.
        const bool self_type = (s.type >= 0x10 && s.type <= 0x13) || s.type == 0x18 || s.type == 0x1F;
        if (!self_type || !issued_by(s, primary)) continue;
        // On equal times the later one in the list wins; a missing time counts as 0. Just the
        // newest decides: if one from time 100 sets an expiration and one from time 200 sets none,
        // the key does not expire.
        if (!newest || s.created.value_or(0) >= newest->created.value_or(0)) newest = &s;
    }
    std::uint32_t created = 0;
    // An expiration of 0 means none. The limit itself still passes: a key created at 1000000 with
    // an expiration of 86400 accepts a reference of 1086400 and is expired from 1086401 on.
    if (newest && newest->key_expiration.value_or(0) > 0 && rnp_key_get_creation(key, &created) == RNP_SUCCESS &&
        reference > std::int64_t(created) + *newest->key_expiration)
        return k_expired;
    return std::nullopt;
}

// The file is read by us in 1 MiB chunks and handed to the verifier, so that
// a read failure keeps the system's own text.
struct FileReader {
    // Borrowed from the caller, who keeps the descriptor open for as long as RNP may call read.
    int fd = -1;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(k_chunk);
    std::size_t pos = 0;
    std::size_t len = 0;
    // The errno of a failed read, or 0. RNP sees no more than a false return, so attempt looks
    // here for the cause.
    int error = 0;

    // RNP's read callback; `ctx` is the FileReader given to rnp_input_from_callback. It may hand
    // over fewer bytes than asked, and true with `*got` at 0 signals the end of the file.
    static auto read(void* ctx, void* out, std::size_t size, std::size_t* got) -> bool {
        auto& self = *static_cast<FileReader*>(ctx);
        // Both start at 0, so the first call fills the buffer. With full refills, a file of 1.5
        // MiB read in 32 KiB pieces takes 32 calls from the first fill and 16 from the second; the
        // third fill gets 0 bytes and ends the input.
        if (self.pos == self.len) {
            auto n = read_some(self.fd, self.buffer.data(), self.buffer.size());
            if (!n) {
                self.error = n.error().code();
                return false;
            }
            self.pos = 0;
            self.len = *n;
        }
        const auto take = std::min(size, self.len - self.pos);
        std::memcpy(out, self.buffer.data() + self.pos, take);
        self.pos += take;
        *got = take;
        return true;
    }
};

// One attempt with one key or subkey; the failure text on failure.
auto attempt(rnp_ffi_t ffi, const std::filesystem::path& path, std::string_view signature, const SigInfo& info,
             const KeyIds& key) -> std::optional<std::string> {
    // When the signature names its issuer, a key that does not match is turned down before the
    // file is opened, which spares a full read for each unrelated key. When it names none, the
    // file is read and RNP decides.
    const bool names_issuer = !info.issuer_key_ids.empty() || !info.issuer_fingerprints.empty();
    if (names_issuer && !issued_by(info, key)) return std::string(rnp_result_to_string(RNP_ERROR_KEY_NOT_FOUND));
    auto file = open_fd(path, O_RDONLY);
    if (!file) return file.error().description();
    // The order of these locals matters: they are destroyed in reverse, so the operation goes
    // first, then the inputs, then the reader and the descriptor they read from.
    FileReader reader;
    reader.fd = file->get();
    rnp_input_t raw_data = nullptr;
    if (rnp_input_from_callback(&raw_data, &FileReader::read, nullptr, &reader) != RNP_SUCCESS)
        return std::string(rnp_result_to_string(RNP_ERROR_OUT_OF_MEMORY));
    Input data(raw_data);
    auto sig_input = memory_input(signature);
    rnp_op_verify_t raw_op = nullptr;
    if (const auto r = rnp_op_verify_detached_create(&raw_op, ffi, data.get(), sig_input.get()); r != RNP_SUCCESS)
        return std::string(rnp_result_to_string(r));
    std::unique_ptr<std::remove_pointer_t<rnp_op_verify_t>, VerifyFree> op(raw_op);
    const auto executed = rnp_op_verify_execute(op.get());
    // This has to come before the look at the signature. After a failed read RNP reports an error
    // as well, and its text would hide the system's reason.
    if (reader.error != 0) return SystemError::from_errno(reader.error).description();
    rnp_op_verify_signature_t first = nullptr;
    std::size_t count = 0;
    if (rnp_op_verify_get_signature_count(op.get(), &count) == RNP_SUCCESS && count > 0 &&
        rnp_op_verify_get_signature_at(op.get(), 0, &first) == RNP_SUCCESS) {
        const auto status = rnp_op_verify_signature_get_status(first);
        // Success needs both the status of signature 0 and the result of the whole run. `first`
        // belongs to the operation and is not freed separately.
        if (status == RNP_SUCCESS && executed == RNP_SUCCESS) return std::nullopt;
        if (status != RNP_SUCCESS) return std::string(rnp_result_to_string(status));
    }
    // Reached when RNP lists no signature, or when signature 0 is fine but the run failed. A run
    // that reports success without a signature still counts as invalid.
    return std::string(rnp_result_to_string(executed == RNP_SUCCESS ? static_cast<rnp_result_t>(RNP_ERROR_SIGNATURE_INVALID) : executed));
}

// A fresh verifier per key text, so that a signature can only ever be matched
// with the keys of that one text.
auto new_ffi(bool weak_hash_allowed) -> Ffi {
    rnp_ffi_t raw = nullptr;
    if (rnp_ffi_create(&raw, "GPG", "GPG") != RNP_SUCCESS) return nullptr;
    Ffi ffi(raw);
    if (auto null_fd = open_fd("/dev/null", O_WRONLY))
        rnp_ffi_set_log_fd(ffi.get(), null_fd->get());  // the verifier's own diagnostics are not ours to print
    // RNP's default rules may refuse these hashes for data signatures. The override, in force from
    // time 0, is limited by VERIFY_DATA to signatures over data, so signatures on keys stay under
    // the default rules.
    if (weak_hash_allowed) {
        for (const char* hash : {"SHA1", "MD5", "RIPEMD160"})
            rnp_add_security_rule(ffi.get(), RNP_FEATURE_HASH_ALG, hash, RNP_SECURITY_OVERRIDE | RNP_SECURITY_VERIFY_DATA,
                                  0, RNP_SECURITY_DEFAULT);
    }
    return ffi;
}

// The returned handles belong to `ffi` and must be destroyed before it. If the iterator cannot be
// created the list is empty, and the caller then finds no allowed key in that text.
auto primary_keys(rnp_ffi_t ffi) -> std::vector<Key> {
    std::vector<Key> out;
    rnp_identifier_iterator_t it = nullptr;
    if (rnp_identifier_iterator_create(ffi, &it, "fingerprint") != RNP_SUCCESS) return out;
    const char* id = nullptr;
    while (rnp_identifier_iterator_next(it, &id) == RNP_SUCCESS && id) {
        rnp_key_handle_t raw = nullptr;
        bool primary = false;
        // RNP can report success with a null handle when nothing is found, so both are tested.
        // `id` is owned by the iterator and not freed here.
        if (rnp_locate_key(ffi, "fingerprint", id, &raw) != RNP_SUCCESS || !raw) continue;
        Key key(raw);
        // The iterator also yields subkeys. They are dropped here because verify_pgp_signature
        // reaches them through their primary key, whose fingerprint is the one that must be
        // allowed.
        if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary) out.push_back(std::move(key));
    }
    rnp_identifier_iterator_destroy(it);
    return out;
}

}  // namespace

auto normalize_fingerprint(std::string_view text) -> std::string {
    std::string kept;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto start = pos;
        const auto cp = next_code_point(text, pos);
        // next_code_point moves `pos` past what it read. A negative result is not taken for white
        // space, so those bytes are kept. For example, "ab cd 12" becomes "ABCD12".
        if (cp >= 0 && is_white_space(static_cast<char32_t>(cp))) continue;
        kept.append(text.substr(start, pos - start));
    }
    return to_upper_full(kept);
}

auto verify_pgp_signature(const std::filesystem::path& path, std::string_view signature, const PgpOptions& options,
                          const WallClock& now) -> std::expected<std::string, VerifyError> {
    if (options.fingerprints.empty())
        return std::unexpected(VerifyError(
            VerifyError::KeyNotAllowed{"Für diese Signatur ist kein Fingerabdruck als vertrauenswürdig hinterlegt"}));
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file passes. A directory or a device
    // gets the same read error as a missing file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(VerifyError(io_error_read(path, SystemError::from_errno(ENOENT))));
    std::vector<std::string> allowed;
    for (const auto& f : options.fingerprints) allowed.push_back(normalize_fingerprint(f));

    auto info = read_signature(signature);
    if (!info) return std::unexpected(signature_error(fmt::format("Signaturdatei nicht lesbar: {}", info.error())));
    // Hash ids as OpenPGP numbers them: 8, 9 and 10 are SHA-256, SHA-384 and SHA-512, 12 and 14
    // are SHA3-256 and SHA3-512. SHA-1 is 2 and SHA-224 is 11, so both are refused, as is the -1
    // of an absent id.
    static constexpr int k_strong[] = {8, 9, 10, 12, 14};
    if (!options.weak_hash_allowed && std::ranges::find(k_strong, info->hash) == std::end(k_strong)) {
        const auto name = info->hash_name.empty() || info->hash_name == "Unknown" ? "unbekannt" : info->hash_name;
        return std::unexpected(signature_error(
            fmt::format("Die Signatur nutzt den Hash {} (zu schwach; erlaubt sind SHA-256 und stärker)", name)));
    }
    const auto clock_now = now ? now() : std::chrono::system_clock::now();
    // Expiry is judged at the time of signing, so a file signed while the key was valid still
    // passes after the key has expired.
    const std::int64_t reference =
        info->created.value_or(std::chrono::duration_cast<std::chrono::seconds>(clock_now.time_since_epoch()).count());

    // Decides which error is returned at the end: KeyNotAllowed if no allowed primary key turned
    // up, otherwise Signature with the latest failure.
    bool allowed_key_found = false;
    std::optional<std::string> latest;
    for (const auto& text : options.public_keys) {
        auto ffi = new_ffi(options.weak_hash_allowed);
        auto input = memory_input(text);
        // A key text that does not import is skipped, so one damaged entry does not block the
        // others.
        if (!ffi || !input || rnp_import_keys(ffi.get(), input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr) != RNP_SUCCESS)
            continue;
        for (const auto& primary : primary_keys(ffi.get())) {
            const auto ids = ids_of(primary.get());
            const auto fingerprint = normalize_fingerprint(ids.fingerprint);
            if (std::ranges::find(allowed, fingerprint) == allowed.end()) continue;
            allowed_key_found = true;
            // A revoked or expired primary key also rules out its subkeys, because `continue`
            // skips the subkey loop.
            if (auto state = key_state(primary.get(), ids, true, reference)) {
                latest = fmt::format("Schlüssel {}: {}", fingerprint, *state);
                continue;
            }
            auto failure = attempt(ffi.get(), path, signature, *info, ids);
            if (!failure) return fingerprint;
            latest = std::move(*failure);
            std::size_t subkeys = 0;
            if (rnp_key_get_subkey_count(primary.get(), &subkeys) != RNP_SUCCESS) continue;
            for (std::size_t i = 0; i < subkeys; ++i) {
                rnp_key_handle_t raw = nullptr;
                if (rnp_key_get_subkey_at(primary.get(), i, &raw) != RNP_SUCCESS) continue;
                Key subkey(raw);
                if (auto state = key_state(subkey.get(), ids, false, reference)) {
                    latest = fmt::format("Unterschlüssel von {}: {}", fingerprint, *state);
                    continue;
                }
                auto sub_failure = attempt(ffi.get(), path, signature, *info, ids_of(subkey.get()));
                // The result is the primary key's fingerprint even when a subkey signed, since the
                // allow list names primary keys.
                if (!sub_failure) return fingerprint;
                // Each failure replaces the one before, so the final message shows the last key
                // tried.
                latest = std::move(*sub_failure);
            }
        }
    }
    if (!allowed_key_found)
        return std::unexpected(VerifyError(
            VerifyError::KeyNotAllowed{"Keiner der hinterlegten öffentlichen Schlüssel passt zu den erlaubten Fingerabdrücken"}));
    return std::unexpected(signature_error(
        fmt::format("Signatur passt nicht zur Datei oder stammt nicht von einem erlaubten Schlüssel ({})",
                    latest.value_or("unbekannter Fehler"))));
}

}  // namespace pv
