/*
 * Checks a packs folder as a whole and returns the problems found as German sentences instead of
 * stopping at the first. The brand kit and templates are loaded with the program's own loaders,
 * then their references are followed to the files, and each file reached is recorded in used_. At
 * the end the tree is walked, and kit files that were not recorded are reported. A check that
 * names files therefore has to run before check_tree.
 */
#include "tests/resources/lint.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "core/app/serve.h"
#include "core/brand/kit.h"
#include "core/error/display.h"
#include "core/library/root.h"
#include "core/log/log.h"
#include "core/platform/rel_path.h"
#include "core/projects/templates.h"
#include "core/settings/store.h"
#include "tests/support/temp_dir.h"

namespace pv::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_asset_prefix = "pvasset://localhost/";
// The folders the brand kit, the templates and the samples live in; beside
// them the packs folder holds only setup packs.
constexpr std::string_view k_kit_folders[] = {"mockups", "projects", "samples", "shared", "social"};
constexpr std::string_view k_licence_heading = "SIL OPEN FONT LICENSE Version 1.1";
constexpr double k_aspect_tolerance = 0.005;

// A file that cannot be opened gives an empty string, which callers then treat as content without
// the expected header or text.
auto read_all(const fs::path& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns \"a%20b\" into \"a b\" and answers nullopt for a cut off or non-hex escape. A plus sign
// stays as it is.
auto percent_decode(std::string_view text) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in \"%4\" i + 2 is 2 and the size is 2, so the escape is
        // incomplete.
        if (i + 2 >= text.size()) return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
    }
    return out;
}

// Reads a big-endian number; the caller makes sure that four bytes follow at. The bytes 00 00 0D
// 48 give 13 * 256 + 72 = 3400.
auto be32(std::string_view bytes, std::size_t at) -> std::uint32_t {
    std::uint32_t v = 0;
    // Without the cast a byte from 0x80 up could be negative as a char, and its sign bits would
    // overwrite the higher bytes.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// What the header of a PNG says, read without decoding it.
struct PngFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
    // Empty when the file gives no density in pixels per metre.
    std::optional<double> dpi;
};

// Walks the chunks from the signature to the first image data. Answers nullopt for a file that is
// not a PNG or has a chunk running past its end, so callers can also use it to ask whether a file
// is a PNG.
auto png_facts(const fs::path& path) -> std::optional<PngFacts> {
    const std::string bytes = read_all(path);
    // 33 bytes are the signature of 8 and a complete IHDR chunk: 4 for length, 4 for type, 13 of
    // data and 4 of checksum.
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    PngFacts f;
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = be32(bytes, at);
        const std::string_view type(bytes.data() + at + 4, 4);
        const std::size_t data = at + 8;
        if (data + length > bytes.size()) return std::nullopt;
        if (type == "IHDR") {
            f.width = be32(bytes, data);
            f.height = be32(bytes, data + 4);
            // Byte 9 of IHDR is the colour type; 4 is grey with alpha and 6 is RGB with alpha.
            const auto colour = static_cast<unsigned char>(bytes[data + 9]);
            f.alpha = colour == 4 || colour == 6;
        } else if (type == "tRNS") {
            // Images of the other colour types can carry transparency in this chunk instead.
            f.alpha = true;
        } else if (type == "pHYs" && length == 9 && bytes[data + 8] == 1) {
            // Converts pixels per metre to pixels per inch, using the horizontal value. 300 dpi is
            // stored as the whole number 11811, which gives 299.9994, so callers have to round.
            f.dpi = be32(bytes, data) * 0.0254;
        } else if (type == "IDAT" || type == "IEND") {
            // The chunks of interest stand before the image data, so the walk can end here.
            break;
        }
        // Steps over the data and the checksum of 4 bytes, which is not verified.
        at = data + length + 4;
    }
    return f;
}

auto lower_extension(const fs::path& path) -> std::string {
    std::string ext = path.extension().string();
    // tolower is undefined for negative values, so each char goes in as unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A missing attribute and an empty one both give an empty string. xmlGetProp hands over memory
// that has to be freed with xmlFree, hence the copy.
auto xml_text(const xmlNode* node, const char* name) -> std::string {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

// The view points into the libxml2 tree and ends with xmlFreeDoc.
auto node_name(const xmlNode* node) -> std::string_view { return reinterpret_cast<const char*>(node->name); }

// Good for one run: run moves the problems out, and brand_ points into the kit that lives inside
// run. The methods report through fail and carry on, so that one pass shows as many problems as
// possible.
class Lint {
public:
    // canonical throws if the folder does not exist. Resolving it here keeps its paths comparable
    // with those in used_. The catalog is held by reference and has to outlive the object.
    Lint(const fs::path& packs, const Catalog& catalog) : packs_(fs::canonical(packs)), catalog_(catalog) {}

    auto run() -> std::vector<std::string> {
        TempDir tmp("pv-lint");
        // The template loader needs settings; a store in a temporary folder keeps the run away
        // from the user's own.
        SettingsStore settings(tmp / "settings.json",
                               default_settings(SettingsFolders{tmp / "config", tmp / "data", tmp / "docs"}));
        ProjectsEnv env;
        env.settings = &settings;
        env.packs_dir = packs_;

        // Has to exist before the loaders run, because their warnings and errors are collected
        // from it and become problems.
        log::CapturingSink sink;
        BrandKitCache cache;
        auto kit = load_brand_kit(cache, packs_);
        const auto templates = list_templates(env);
        for (const auto& r : sink.records())
            if (r.level == log::Level::Warn || r.level == log::Level::Error) fail("Warnung: " + r.message);
        if (!kit) {
            // The checks of the kit are skipped then, but the walk still runs, so files that only
            // the kit names are reported as well.
            fail("Markenpaket lädt nicht: " + display_text(kit.error()));
        } else {
            // Goes first, because it sets brand_, which check_social reads through families.
            check_brand((*kit)->brand);
            for (const auto& t : (*kit)->mockup_templates) check_mockup((*kit)->brand, t);
            for (const auto& t : (*kit)->social_templates) check_social(t);
            for (const auto& t : templates) check_template(**kit, t);
        }
        // These files are read by the loaders directly and no address names them, so they have to
        // be recorded by hand.
        use(packs_ / "shared/brand/brand.json");
        for (const char* kind : {"mockups", "social"})
            for (const auto& dir : list_template_dirs(packs_, kind)) use(dir.path / "template.json");
        check_samples();
        // Goes last, since it compares the tree with what the checks above have recorded.
        check_tree();
        return std::move(problems_);
    }

private:
    void fail(std::string text) { problems_.push_back(std::move(text)); }
    // Resolves links and dots, so that different spellings of a path meet in one entry. Naming a
    // file twice does no harm.
    void use(const fs::path& path) { used_.insert(fs::weakly_canonical(path)); }

    // The URL must name a file the pvasset scheme hands out.
    void asset(std::string_view where, std::string_view url) {
        if (!url.starts_with(k_asset_prefix)) return fail(fmt::format("{}: keine pvasset-Adresse: {}", where, url));
        const auto rel = percent_decode(url.substr(k_asset_prefix.size()));
        if (!rel) return fail(fmt::format("{}: Adresse nicht lesbar: {}", where, url));
        // Yields nothing usable for a relative path it rejects; that is reported as missing, like
        // a file that is not there.
        const auto path = join_relative(packs_, *rel);
        std::error_code ec;
        if (!path || !fs::is_regular_file(*path, ec)) return fail(fmt::format("{}: {} fehlt", where, *rel));
        // A file can exist and still be turned down by the program's reader. It is recorded all
        // the same, so that it is not also reported as unnamed.
        if (!read_asset_file(packs_, *rel)) fail(fmt::format("{}: {} wird nicht ausgeliefert", where, *rel));
        use(*path);
    }

    // Needs brand_, so check_brand has to have run.
    auto families() const -> std::set<std::string> {
        std::set<std::string> out;
        for (const auto& f : brand_->fonts) out.insert(f.family);
        return out;
    }

    // Answers a null pointer for an unknown id; the callers turn that into a problem.
    auto profile(std::string_view id) const -> const PrintProfile* {
        for (const auto& p : catalog_.print_profiles)
            if (p.id == id) return &p;
        return nullptr;
    }

    void check_brand(const Brand& brand) {
        brand_ = &brand;
        for (const auto& font : brand.fonts) {
            if (font.files.empty()) fail("Schrift " + font.family + ": keine Dateien");
            if (font.files.size() > 2) fail("Schrift " + font.family + ": mehr als zwei Schnitte");
            for (const auto& file : font.files) {
                if (!file.url.ends_with(".woff2")) fail("Schrift " + font.family + ": kein WOFF2: " + file.url);
                asset("Schrift " + font.family, file.url);
                // substr throws when the start lies beyond the end, so the start is capped at the
                // address's length. An address without the prefix has already been reported by
                // asset above.
                const auto rel = percent_decode(std::string_view(file.url).substr(
                    std::min(file.url.size(), k_asset_prefix.size())));
                // The licence is expected in the same folder as the font file, so fonts in one
                // folder can share it.
                const fs::path licence = (packs_ / rel.value_or("")).parent_path() / "OFL.txt";
                if (!fs::is_regular_file(licence) || read_all(licence).find(k_licence_heading) == std::string::npos)
                    fail("Schrift " + font.family + ": Lizenz OFL.txt fehlt");
                else
                    use(licence);
            }
        }
        for (const auto variant : {LogoVariant::Light, LogoVariant::Dark})
            if (std::none_of(brand.logos.begin(), brand.logos.end(), [&](const auto& l) { return l.variant == variant; }))
                fail("Logo fehlt für eine Variante");
        for (const auto& logo : brand.logos) asset("Logo " + logo.id, logo.url);
        if (!find_garment_color(brand, "schwarz")) fail("Textilfarbe schwarz fehlt");
        for (const char* name : {"Papier", "Tinte"}) {
            bool found = false;
            for (const auto& p : brand.palettes)
                for (const auto& c : p.colors) found = found || c.name == name;
            if (!found) fail(fmt::format("Palettenfarbe {} fehlt", name));
        }
        if (brand.collections != default_collections()) fail("Kollektionen weichen von denen der Bibliothek ab");
    }

    void check_mockup(const Brand& brand, const MockupTemplate& t) {
        const std::string where = "Mockup " + t.id;
        std::set<std::string> covered;
        for (const auto& v : t.variants) {
            const auto& l = v.layers;
            // These three layers are required; the four in the next loop are checked where they
            // are set.
            for (const auto* url : {&l.mask, &l.shade, &l.light}) asset(where, *url);
            for (const auto* url : {&l.displace, &l.texture, &l.heather, &l.background})
                if (*url) asset(where, **url);
            for (const auto& id : v.color_ids) {
                if (!find_garment_color(brand, id)) fail(where + ": unbekannte Textilfarbe " + id);
                covered.insert(id);
            }
        }
        // The other direction of the check above: ids have to be known colours, and each colour of
        // the brand needs a variant.
        for (const auto& c : brand.garment_colors)
            if (!covered.contains(c.id)) fail(where + ": keine Variante für " + c.id);
        const PrintProfile* p = profile(t.print_profile_id);
        if (!p) return fail(where + ": unbekanntes Druckprofil " + t.print_profile_id);
        // The corners run around the area: 0 to 1 is the width and 0 to 3 the height. Measuring
        // with hypot gives true lengths for a rotated area too.
        const auto& q = t.print_area.quad;
        const double w = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
        const double h = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
        const double want = p->print_area_mm.width / p->print_area_mm.height;
        // The height is tested first, so that the division is not reached with zero. For 600 × 800
        // against 300 × 400 mm, 0.75 / 0.75 - 1 is 0 and passes; a width of 0 gives a deviation of
        // 1 and fails.
        if (h <= 0 || std::abs(w / h / want - 1) > k_aspect_tolerance)
            fail(fmt::format("{}: Druckfläche {} × {} passt nicht zu {} × {} mm", where, w, h,
                             p->print_area_mm.width, p->print_area_mm.height));
    }

    void check_fill(std::string_view where, const Fill& fill) {
        if (const auto* image = std::get_if<fill::Image>(&fill)) asset(where, image->url);
    }

    void check_social(const SocialTemplate& t) {
        const std::string where = "Social " + t.id;
        if (!t.preview_url) fail(where + ": keine Vorschau");
        else asset(where, *t.preview_url);
        check_fill(where, t.background);
        // Collected once for the template, since families builds a new set at each call.
        const auto known = families();
        for (const auto& layer : t.layers) {
            if (const auto* text = std::get_if<layer::Text>(&layer)) {
                if (!known.contains(text->font_family)) fail(where + ": unbekannte Schrift " + text->font_family);
            } else if (const auto* shape = std::get_if<layer::Shape>(&layer)) {
                check_fill(where, shape->fill);
            }
        }
    }

    void check_template(const BrandKit& kit, const ProjectTemplate& t) {
        const std::string where = "Vorlage " + t.id;
        use(t.dir / "template.json");
        if (!t.preview_url) fail(where + ": keine Vorschau");
        else asset(where, *t.preview_url);
        if (t.print_profile_id && !profile(*t.print_profile_id))
            fail(where + ": unbekanntes Druckprofil " + *t.print_profile_id);
        // Each kind has its own demands: a program template's starting file is opened, while the
        // other two must refer to a template of the kit and use the matching folder and extension.
        switch (t.target) {
        case TemplateKind::Program:
            if (t.file) check_starter(where, t, t.dir / *t.file);
            break;
        case TemplateKind::Mockup:
            if (std::none_of(kit.mockup_templates.begin(), kit.mockup_templates.end(),
                             [&](const auto& m) { return m.id == t.mockup_template_id; }))
                fail(where + ": Mockup-Vorlage fehlt");
            if (t.folder != ProjectFolder::Mockups || t.file_extension != "mockup.json")
                fail(where + ": gehört nach Mockups mit mockup.json");
            break;
        case TemplateKind::Social:
            if (std::none_of(kit.social_templates.begin(), kit.social_templates.end(),
                             [&](const auto& s) { return s.id == t.social_template_id; }))
                fail(where + ": Social-Vorlage fehlt");
            if (t.folder != ProjectFolder::Social || t.file_extension != "social.json")
                fail(where + ": gehört nach Social mit social.json");
            break;
        }
    }

    // The starting file parses as XML with the root and size its format names.
    void check_starter(const std::string& where, const ProjectTemplate& t, const fs::path& file) {
        use(file);
        // NONET keeps the parser from fetching anything, and the other two flags silence libxml2,
        // so a broken file shows up as a problem and not as parser output.
        xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc == nullptr) return fail(where + ": Startdatei ist kein XML");
        const xmlNode* root = xmlDocGetRootElement(doc);
        const std::string ext = lower_extension(file);
        if (ext == ".svg") {
            // The attribute is compared as text: a width of 297.5 has to read \"297.5mm\", and the
            // same size in another unit is reported.
            const auto mm = [](double v) { return fmt::format("{}mm", v); };
            if (!root || node_name(root) != "svg") fail(where + ": Startdatei ohne svg-Wurzel");
            else if (!t.format.width_mm || !t.format.height_mm || xml_text(root, "width") != mm(*t.format.width_mm) ||
                     xml_text(root, "height") != mm(*t.format.height_mm))
                fail(where + ": Startdatei hat nicht die Größe des Formats");
        } else if (ext == ".kdenlive") {
            // The first matching child element counts. The type test skips the text nodes that
            // whitespace leaves between elements.
            const xmlNode* profile = nullptr;
            if (root && node_name(root) == "mlt")
                for (const xmlNode* n = root->children; n && !profile; n = n->next)
                    if (n->type == XML_ELEMENT_NODE && node_name(n) == "profile") profile = n;
            if (!profile) fail(where + ": Startdatei ohne mlt-Wurzel und Profil");
            else if (xml_text(profile, "width") != std::to_string(t.format.width_px) ||
                     xml_text(profile, "height") != std::to_string(t.format.height_px))
                fail(where + ": Startdatei hat nicht die Größe des Formats");
        } else {
            fail(where + ": Startdatei unbekannter Art");
        }
        // root and profile point into the document, so it is freed after the last use; no branch
        // above returns early.
        xmlFreeDoc(doc);
    }

    void check_samples() {
        const fs::path folder = packs_ / "samples";
        std::vector<fs::path> files;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception and
        // ends in the report below.
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            // is_regular_file follows links, so a link to a file has to be excluded separately.
            if (!e.is_regular_file() || e.is_symlink()) {
                fail("Beispiel ist keine Datei: " + e.path().filename().string());
                continue;
            }
            files.push_back(e.path());
        }
        // Directory order is unspecified; sorting by name fixes which sample counts as the first
        // one below.
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
        if (files.empty()) return fail("keine Beispiele");
        for (const auto& f : files) use(f);
        const auto first = png_facts(files.front());
        // The first sample has to be a PNG with transparency, at least 3400 pixels on its longer
        // side, about 288 mm at 300 dpi. Rounding is needed because the stored density comes out
        // as 299.9994.
        if (!first || !first->alpha || std::max(first->width, first->height) < 3400 || !first->dpi ||
            std::round(*first->dpi) != 300)
            fail("erstes Beispiel ist kein druckfertiges PNG: " + files.front().filename().string());
        // The samples must also include a JPEG and a PNG whose longer side is under 1000 pixels.
        bool jpeg = false, small = false;
        for (const auto& f : files) {
            const std::string ext = lower_extension(f);
            jpeg = jpeg || ext == ".jpg" || ext == ".jpeg";
            if (const auto png = png_facts(f)) small = small || std::max(png->width, png->height) < 1000;
        }
        if (!jpeg) fail("kein JPEG unter den Beispielen");
        if (!small) fail("kein zu kleines Beispiel");
    }

    // Nothing lies in the tree that nobody names, no GIF anywhere, and it fits the budget.
    void check_tree() {
        std::uintmax_t total = 0;
        std::error_code ec;
        for (const auto& top : fs::directory_iterator(packs_, ec)) {
            const std::string name = top.path().filename().string();
            const bool kit = std::find(std::begin(k_kit_folders), std::end(k_kit_folders), name) != std::end(k_kit_folders);
            // Outside the kit folders an entry counts as a setup pack if it holds a pack.json; a
            // loose file at the top is reported as well.
            if (!kit && !fs::is_regular_file(top.path() / "pack.json")) fail("überzählig: " + name);
            for (auto it = fs::recursive_directory_iterator(top.path(), ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                const fs::path& p = it->path();
                const std::string rel = p.lexically_relative(packs_).string();
                // Plain folders are passed over, but a link to a folder goes on to the checks
                // below.
                if (it->is_directory() && !it->is_symlink()) continue;
                // GIF87a and GIF89a both start with these four bytes, so a GIF under another
                // extension is found too.
                const std::string head = read_all(p).substr(0, 4);
                if (lower_extension(p) == ".gif" || head == "GIF8") fail("GIF: " + rel);
                // Setup packs are searched for GIFs only; links, the size budget and unnamed files
                // concern the kit folders.
                if (!kit) continue;
                if (it->is_symlink()) fail("Verknüpfung: " + rel);
                total += it->file_size(ec);
                if (!used_.contains(fs::weakly_canonical(p))) fail("von nichts genannt: " + rel);
            }
        }
        if (total > k_resource_budget_bytes) fail(fmt::format("zu groß: {} Bytes", total));
    }

    fs::path packs_;
    const Catalog& catalog_;
    // Borrowed from the kit loaded in run; null until check_brand has set it.
    const Brand* brand_ = nullptr;
    // Resolved paths of the files that some check has named; check_tree looks each kit file up
    // here.
    std::set<fs::path> used_;
    std::vector<std::string> problems_;
};

}  // namespace

// An empty result means that no problem was found. A packs folder that does not exist throws, from
// the constructor.
auto lint_packs(const fs::path& packs, const Catalog& catalog) -> std::vector<std::string> {
    return Lint(packs, catalog).run();
}

}  // namespace pv::test
