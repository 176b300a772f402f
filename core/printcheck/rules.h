#pragma once
// The rule engine of the print check: one analysed image judged against one
// print profile. Pure apart from its pixel scan's threads; the clock is an
// argument so the callers decide what "now" is.

#include <chrono>
#include <optional>
#include <string>

#include "core/brand/brand.h"
#include "core/catalog/print_profile.h"
#include "core/image/image.h"
#include "core/printcheck/report.h"
#include "core/printcheck/scan.h"

namespace pv {

struct PrintEvaluationInputs {
    const DecodedImage* pixels = nullptr;  // none for a CMYK image
    const ImageMeta* meta = nullptr;
    std::string file_name;
    std::optional<double> planned_width_mm;
    const PrintProfile* profile = nullptr;
    const GarmentColor* garment = nullptr;
    PrintTechnique technique = PrintTechnique::Dtg;
    // False when the export judges the file it has just written.
    bool check_edges = true;
};

// Every rounded figure of the report goes through here: round(x * 10^n) / 10^n,
// halves away from zero on the binary value.
auto round_to(double x, int decimals) -> double;

auto evaluate_print_report(const PrintEvaluationInputs& inputs, std::chrono::system_clock::time_point now)
    -> PrintReport;

// The same on stats scanned beforehand (ignored without pixels), so the rules can
// be judged at their exact boundaries.
auto evaluate_print_report_with_stats(const PrintEvaluationInputs& inputs, const PixelStats& stats,
                                      std::chrono::system_clock::time_point now) -> PrintReport;

}  // namespace pv
