/*
 * Ties the catalog's records to their JSON names, so that reading one Catalog descends through its
 * programs into their licence, detection, setup and release records. LicenseInfo serves programs
 * and models alike. The lists keep the order of the document, and equality compares them in that
 * order, so two catalogs with the same programs in a different order are unequal.
 */
#pragma once
// The catalog document: the outside programs, the links, the print profiles and
// the model files. Read all or nothing with json::from_text<Catalog>; a Catalog
// owns everything by value and is never changed after reading.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/detect_spec.h"
#include "core/catalog/print_profile.h"
#include "core/catalog/release.h"
#include "core/catalog/setup_spec.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace pv {

struct LicenseInfo {
    std::string spdx;  // "GPL-3.0-or-later"
    std::string name;
    std::string url;
    friend auto operator==(const LicenseInfo&, const LicenseInfo&) -> bool = default;
};

// detect is a plain member and exists even when it holds no rules, while setup can be absent as a
// whole.
struct ProgramSpec {
    std::string id;
    std::string name;
    std::string vendor;
    // Other is set by name because {} would give Raster, the first enumerator.
    ProgramCategory category = ProgramCategory::Other;
    std::string description;  // German
    std::string homepage;
    std::optional<std::string> release_notes_url;
    LicenseInfo license;
    DetectSpec detect;
    std::optional<SetupSpec> setup;  // none: the program has no setup
    std::vector<ReleaseSpec> releases;
    friend auto operator==(const ProgramSpec&, const ProgramSpec&) -> bool = default;
};

// A program the application only points to and never installs.
struct LinkSpec {
    std::string id;
    std::string name;
    std::string url;
    std::string description;
    std::optional<std::string> note;
    friend auto operator==(const LinkSpec&, const LinkSpec&) -> bool = default;
};

// A model file for background removal.
struct ModelSpec {
    std::string id;
    std::string name;
    LicenseInfo license;
    std::string url;
    // 64 bits wide, since a size of 4 GiB or more does not fit in 32.
    std::uint64_t size = 0;
    std::string sha256;
    std::string purpose;
    friend auto operator==(const ModelSpec&, const ModelSpec&) -> bool = default;
};

struct Catalog {
    // The start value of a Catalog built in code. Its field carries no or_default mark, so the 1
    // is not offered as a fallback for a missing member.
    std::uint32_t schema_version = 1;
    std::uint64_t sequence = 0;
    // Both times stay text, so they have to be parsed before they are compared: 12:00+02:00 and
    // 10:00Z are the same moment but unequal strings.
    std::string generated_at;  // RFC 3339
    std::string expires_at;    // RFC 3339
    // Also text: compared as plain strings, "10.0.0" would come before "9.0.0".
    std::string min_app_version;
    std::vector<ProgramSpec> programs;
    std::vector<LinkSpec> links;
    std::vector<PrintProfile> print_profiles;
    std::vector<ModelSpec> models;
    friend auto operator==(const Catalog&, const Catalog&) -> bool = default;
};

// Appends the member "license" ({"spdx","name","url"}) to the object `w` has open.
void serialize_license_info(json::Writer& w, const LicenseInfo& license);

}  // namespace pv

// These three names form the licence object itself; serialize_license_info puts such an object
// under the key "license".
template <>
inline constexpr auto pv::json::members<pv::LicenseInfo> = pv::json::fields(
    pv::json::field("spdx", &pv::LicenseInfo::spdx), pv::json::field("name", &pv::LicenseInfo::name),
    pv::json::field("url", &pv::LicenseInfo::url));

// releaseNotesUrl and setup lead to optional members, which are nullopt when the document leaves
// them out. The category text is looked up in enum_names<ProgramCategory>.
template <>
inline constexpr auto pv::json::members<pv::ProgramSpec> = pv::json::fields(
    pv::json::field("id", &pv::ProgramSpec::id), pv::json::field("name", &pv::ProgramSpec::name),
    pv::json::field("vendor", &pv::ProgramSpec::vendor), pv::json::field("category", &pv::ProgramSpec::category),
    pv::json::field("description", &pv::ProgramSpec::description),
    pv::json::field("homepage", &pv::ProgramSpec::homepage),
    pv::json::field("releaseNotesUrl", &pv::ProgramSpec::release_notes_url),
    pv::json::field("license", &pv::ProgramSpec::license), pv::json::field("detect", &pv::ProgramSpec::detect),
    pv::json::field("setup", &pv::ProgramSpec::setup), pv::json::field("releases", &pv::ProgramSpec::releases));

template <>
inline constexpr auto pv::json::members<pv::LinkSpec> = pv::json::fields(
    pv::json::field("id", &pv::LinkSpec::id), pv::json::field("name", &pv::LinkSpec::name),
    pv::json::field("url", &pv::LinkSpec::url), pv::json::field("description", &pv::LinkSpec::description),
    pv::json::field("note", &pv::LinkSpec::note));

template <>
inline constexpr auto pv::json::members<pv::ModelSpec> = pv::json::fields(
    pv::json::field("id", &pv::ModelSpec::id), pv::json::field("name", &pv::ModelSpec::name),
    pv::json::field("license", &pv::ModelSpec::license), pv::json::field("url", &pv::ModelSpec::url),
    pv::json::field("size", &pv::ModelSpec::size), pv::json::field("sha256", &pv::ModelSpec::sha256),
    pv::json::field("purpose", &pv::ModelSpec::purpose));

// models alone carries or_default, so a document without that member still reads and gives an
// empty list.
template <>
inline constexpr auto pv::json::members<pv::Catalog> = pv::json::fields(
    pv::json::field("schemaVersion", &pv::Catalog::schema_version),
    pv::json::field("sequence", &pv::Catalog::sequence), pv::json::field("generatedAt", &pv::Catalog::generated_at),
    pv::json::field("expiresAt", &pv::Catalog::expires_at),
    pv::json::field("minAppVersion", &pv::Catalog::min_app_version),
    pv::json::field("programs", &pv::Catalog::programs), pv::json::field("links", &pv::Catalog::links),
    pv::json::field("printProfiles", &pv::Catalog::print_profiles),
    pv::json::field("models", &pv::Catalog::models, pv::json::or_default));
