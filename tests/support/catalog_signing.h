#pragma once
// The catalog keys of this build for tests: the trusted key the program ships,
// the host policy the built-in catalog needs, and the development signing key
// of the build folder (none in a release build, whose signer is offline).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/host_policy.h"
#include "core/verify/minisign.h"
#include "core/verify/tools/signing.h"

namespace pv::testing {

auto build_catalog_keys() -> std::vector<TrustedKey>;
auto builtin_catalog_policy() -> HostPolicy;
auto build_signing_key() -> std::optional<MinisignSecretKey>;

// The built-in document with another sequence, every other byte the same.
auto builtin_document_with_sequence(std::uint64_t sequence) -> std::string;

// The signature text of `document` by the build's development key.
auto sign_with_build_key(std::string_view document) -> std::string;

}  // namespace pv::testing
