// The packs folder the program ships, and a copy broken on purpose per check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/builtin_catalog.h"
#include "core/brand/kit.h"
#include "core/catalog/store.h"
#include "core/error/display.h"
#include "core/image/image.h"
#include "core/json/writer.h"
#include "core/printcheck/rules.h"
#include "core/projects/templates.h"
#include "core/settings/store.h"
#include "tests/resources/lint.h"
#include "tests/support/catalog_signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// The path comes from a build macro. The tests here only read this folder; whatever damages files
// works on a copy of it.
const fs::path k_packs = PV_SOURCE_PACKS;

// The lambda runs once, on the first call, so the tests in this program share one loaded catalog.
// The returned reference stays valid until the program ends, which lets callers keep references
// into it, such as a print profile.
auto builtin_catalog() -> const Catalog& {
    static const Catalog catalog = [] {
        auto text = builtin_catalog_text();
        auto loaded = load_catalog_document(text.document, text.signature, testing::build_catalog_keys(),
                                            testing::builtin_catalog_policy(), parse_semver("0.1.0").value(),
                                            CatalogSource::Embedded, std::nullopt);
        // A fatal gtest assertion needs a function returning void, so a catalog that does not load
        // ends the whole test program here instead of failing one test.
        if (!loaded || !loaded->catalog) std::abort();
        return *loaded->catalog;
    }();
    return catalog;
}

auto joined(const std::vector<std::string>& lines) -> std::string {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Replaces only the first occurrence. Text that is not found is a fatal failure, so a template
// that no longer holds the expected words can't leave a copy unbroken unnoticed. The failure
// leaves only this function; the caller carries on.
void replace_in(const fs::path& file, std::string_view from, std::string_view to) {
    std::string text = test::read_file(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << " holds no " << from;
    text.replace(at, from.size(), to);
    test::write_file(file, text);
}

TEST(ShippedResources, PassTheLint) {
    const auto problems = test::lint_packs(k_packs, builtin_catalog());
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(ShippedResources, HoldTheTemplatesTheViewsName) {
    BrandKitCache cache;
    auto kit = load_brand_kit(cache, k_packs);
    ASSERT_THAT(kit, IsOk());
    std::vector<std::string> mockups, profiles;
    std::vector<std::pair<std::string, SocialFormat>> social;
    for (const auto& t : (*kit)->mockup_templates) {
        mockups.push_back(t.id);
        profiles.push_back(t.print_profile_id);
        EXPECT_EQ(t.variants.size(), 2u) << t.id;
    }
    for (const auto& t : (*kit)->social_templates) social.emplace_back(t.id, t.format);
    // Comparing whole vectors fixes number and order as well as names: a fourth mockup or another
    // order fails too. The profiles are gathered in the same loop, so position 0 pairs
    // hoodie-front with shirtigo-hoodie-front.
    EXPECT_EQ(mockups, (std::vector<std::string>{"hoodie-front", "tee-back", "tee-front"}));
    EXPECT_EQ(profiles, (std::vector<std::string>{"shirtigo-hoodie-front", "shirtigo-tee-back", "shirtigo-tee-front"}));
    EXPECT_EQ(social, (std::vector<std::pair<std::string, SocialFormat>>{{"post-zitat", SocialFormat::Post},
                                                                          {"reel-cover", SocialFormat::ReelCover},
                                                                          {"story-drop", SocialFormat::Story}}));

    // The settings paths lie under a temporary folder. The environment below keeps a pointer to
    // the store, so the store must outlive it.
    test::TempDir tmp("pv-lint");
    SettingsStore settings(tmp / "settings.json",
                           default_settings(SettingsFolders{tmp / "config", tmp / "data", tmp / "docs"}));
    ProjectsEnv env;
    env.settings = &settings;
    env.packs_dir = k_packs;
    std::vector<std::string> listed;
    // Each template becomes one line of id, program, folder and extension, with a dash for a
    // missing program: the social post gives `builtin:social-post - Social social.json`.
    for (const auto& t : list_templates(env))
        listed.push_back(t.id + " " + t.program_id.value_or("-") + " " + std::string(project_folder_path(t.folder)) +
                         " " + t.file_extension);
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "builtin:mockup-tee-front - Mockups mockup.json",
                          "builtin:motiv-inkscape inkscape Motive svg",
                          "builtin:reel-kdenlive kdenlive Video kdenlive",
                          "builtin:social-post - Social social.json",
                      }));
}

TEST(ShippedResources, EachCheckFailsOnACopyBrokenOnPurpose) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breakage;
        const char* finding;
    };
    const std::vector<Case> cases = {
        {"unknown colour id",
         [](const fs::path& p) { replace_in(p / "mockups/tee-front/template.json", "\"sand\"", "\"rosa\""); },
         "Mockup tee-front: unbekannte Textilfarbe rosa"},
        {"unknown family",
         [](const fs::path& p) { replace_in(p / "social/post-zitat/template.json", "\"Inter\"", "\"Helvetica\""); },
         "Social post-zitat: unbekannte Schrift Helvetica"},
        {"missing picture", [](const fs::path& p) { fs::remove(p / "mockups/common/stoff.png"); },
         "Mockup tee-front: mockups/common/stoff.png fehlt"},
        {"id unlike its folder",
         [](const fs::path& p) { fs::rename(p / "social/story-drop", p / "social/story-neu"); },
         "Warnung: Social-Vorlage story-neu: id `story-drop` passt nicht zum Ordner"},
        {"a GIF", [](const fs::path& p) { test::write_file(p / "samples/alt.gif", "GIF89a"); }, "GIF: samples/alt.gif"},
        {"unknown profile id",
         [](const fs::path& p) {
             replace_in(p / "mockups/tee-back/template.json", "shirtigo-tee-back", "shirtigo-tee-ruecken");
         },
         "Mockup tee-back: unbekanntes Druckprofil shirtigo-tee-ruecken"},
        {"missing licence", [](const fs::path& p) { fs::remove(p / "shared/fonts/inter/OFL.txt"); },
         "Schrift Inter: Lizenz OFL.txt fehlt"},
        {"stray file", [](const fs::path& p) { test::write_file(p / "social/post-zitat/alt.png", "x"); },
         "von nichts genannt: social/post-zitat/alt.png"},
        {"first sample not print-ready", [](const fs::path& p) { fs::remove(p / "samples/druckfertig.png"); },
         "erstes Beispiel ist kein druckfertiges PNG: foto.jpg"},
    };
    // Each case starts from a fresh copy, so the damage done by one case can't produce the finding
    // another one waits for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp("pv-lint");
        const fs::path copy = tmp / "packs";
        // Without the recursive option only the files directly in the folder would be copied,
        // leaving out mockups, social and the other subfolders the breakages need.
        fs::copy(k_packs, copy, fs::copy_options::recursive);
        c.breakage(copy);
        const auto problems = test::lint_packs(copy, builtin_catalog());
        // One breakage may cause several findings, so one line containing the expected text is
        // enough. On failure the whole list is printed.
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [&](const std::string& p) { return p.find(c.finding) != std::string::npos; }))
            << joined(problems);
    }
}

// The first start's trial says its motif has exactly one hint on purpose. It is
// checked as the trial checks it: the first shipped profile, the garment
// "schwarz", the profile's own technique and width.
TEST(ShippedSamples, TheTrialMotifGivesExactlyOneHintWithTheShippedProfile) {
    const Catalog& catalog = builtin_catalog();
    ASSERT_FALSE(catalog.print_profiles.empty());
    const PrintProfile& profile = catalog.print_profiles.front();
    BrandKitCache cache;
    auto kit = load_brand_kit(cache, k_packs);
    ASSERT_THAT(kit, IsOk());
    const auto& colors = (*kit)->brand.garment_colors;
    // The iterator points into the kit's own colour list, so `kit` must stay alive until the
    // report is made.
    const auto black = std::find_if(colors.begin(), colors.end(), [](const GarmentColor& g) { return g.id == "schwarz"; });
    ASSERT_NE(black, colors.end());

    const fs::path trial = k_packs / "samples/druckfertig.png";
    auto analysed = analyze_print_image(trial, "druckfertig.png", k_max_image_pixels, k_max_image_bytes, CancellationToken());
    ASSERT_THAT(analysed, IsOk());
    PrintEvaluationInputs in;
    // The inputs hold bare pointers into `analysed`, `profile` and the kit, all of which must
    // outlive the evaluation. A result without pixels is passed on as a null pointer.
    in.pixels = analysed->pixels ? &*analysed->pixels : nullptr;
    in.meta = &analysed->meta;
    in.file_name = "druckfertig.png";
    in.profile = &profile;
    in.garment = &*black;
    // The profile's first technique counts; Dtg stands in only when the profile lists none, since
    // front() needs an element.
    in.technique = profile.techniques.empty() ? PrintTechnique::Dtg : profile.techniques.front();
    // A fixed time, the clock's epoch, keeps the time passed in independent of when the test runs.
    const PrintReport report = evaluate_print_report(in, std::chrono::system_clock::time_point());
    std::vector<std::string> hints, errors;
    for (const auto& f : report.findings) {
        const std::string id = json::to_text(f.rule_id(), json::Style::Compact);
        // Findings of other severities are not counted. The rule ids are kept rather than a
        // number, so a failure names the rules that fired.
        if (f.severity == Severity::Warning) hints.push_back(id);
        if (f.severity == Severity::Error) errors.push_back(id);
    }
    EXPECT_EQ(hints.size(), 1u) << joined(hints);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

}  // namespace
}  // namespace pv
