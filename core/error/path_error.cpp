/*
 * Gives a broken path rule its declared name through the JSON enum table and its German message
 * through a switch.
 */
#include "core/error/path_error.h"

namespace pv {

auto path_error_name(PathError e) -> std::string_view { return json::to_type_name(e); }

// The views point to string literals, so they stay valid for the whole run. A new rule needs a
// case here as well as an entry in the header's name table.
auto path_error_text(PathError e) -> std::string_view {
    switch (e) {
    case PathError::Empty: return "leerer Pfad";
    case PathError::Absolute: return "absoluter Pfad";
    case PathError::DriveOrUnc: return "Laufwerks- oder UNC-Präfix";
    case PathError::ParentTraversal: return "`..` im Pfad";
    case PathError::CurrentDirOrEmpty: return "`.` oder leere Komponente im Pfad";
    case PathError::InvalidChars: return "unzulässige Zeichen";
    case PathError::ReservedName: return "reservierter Name";
    case PathError::TrailingDotOrSpace: return "Komponente endet mit Punkt oder Leerzeichen";
    case PathError::TooLong: return "Komponente zu lang";
    case PathError::Escapes: return "Pfad verlässt den erlaubten Ordner";
    case PathError::LinkInPath:
        return "Verknüpfung (Symlink oder Junction) im Pfad: Plovan Studio schreibt nicht durch Verknüpfungen";
    }
    // Reached only for a value outside the declared enumerators.
    return "";
}

void fmt_path_error(std::string& out, PathError e) { out += path_error_text(e); }

}  // namespace pv
