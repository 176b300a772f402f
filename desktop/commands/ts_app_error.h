#pragma once
// The page's type of AppError, read from the error's own description of its
// kinds and members; its JSON form is written by hand, so the toolkit's
// description cannot give it.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/app_error.h"
#include "core/error/detail/app_error_desc.h"
#include "core/error/platform.h"
#include "core/error/value_sets.h"
#include "desktop/commands/ts_types.h"

namespace pv::json {
template <> inline constexpr std::string_view ts_name<pv::AppError> = "AppError";
template <> inline constexpr std::string_view ts_name<pv::EntityKind> = "EntityKind";
template <> inline constexpr std::string_view ts_name<pv::BusyReason> = "BusyReason";
template <> inline constexpr std::string_view ts_name<pv::RootInvalidReason> = "RootInvalidReason";
template <> inline constexpr std::string_view ts_name<pv::UnsafeEntryReason> = "UnsafeEntryReason";
template <> inline constexpr std::string_view ts_name<pv::SetupUnsupportedReason> = "SetupUnsupportedReason";
template <> inline constexpr std::string_view ts_name<pv::SignatureSubject> = "SignatureSubject";
template <> inline constexpr std::string_view ts_name<pv::IoOp> = "IoOp";
}  // namespace pv::json

namespace pv::commands {

// A value set whose names are a hand-written table: its values counted up
// from the first until the table answers with the first name again, as it
// does for a value outside the set.
template <class E, auto Id>
struct TsNamesFromTable {
    static auto shape(TsUse, TsDeclarations&) -> std::string {
        std::vector<std::string> names;
        const auto first = Id(static_cast<E>(0));
        for (int i = 0; i < 256; ++i) {
            auto name = Id(static_cast<E>(i));
            if (i > 0 && name == first) break;
            names.push_back(ts_detail::quoted(name));
        }
        return ts_detail::joined(names, " | ");
    }
};

template <> struct TsHandWritten<EntityKind> : TsNamesFromTable<EntityKind, &entity_kind_id> {};
template <> struct TsHandWritten<BusyReason> : TsNamesFromTable<BusyReason, &busy_reason_id> {};
template <> struct TsHandWritten<RootInvalidReason> : TsNamesFromTable<RootInvalidReason, &root_invalid_reason_id> {};
template <> struct TsHandWritten<UnsafeEntryReason> : TsNamesFromTable<UnsafeEntryReason, &unsafe_entry_reason_id> {};
template <> struct TsHandWritten<SetupUnsupportedReason>
    : TsNamesFromTable<SetupUnsupportedReason, &setup_unsupported_reason_id> {};
template <> struct TsHandWritten<SignatureSubject> : TsNamesFromTable<SignatureSubject, &signature_subject_id> {};
template <> struct TsHandWritten<IoOp> : TsNamesFromTable<IoOp, &io_op_id> {};

template <> struct TsHandWritten<AppError> {
    // One object per kind, "kind" first, members in the description's order.
    static auto alternatives(TsUse use, TsDeclarations& decls) -> std::vector<std::string> {
        std::vector<std::string> out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.push_back(kind<detail::KindAt<I>>(use, decls)), ...);
        }(std::make_index_sequence<std::variant_size_v<AppError::Value>>{});
        return out;
    }
    static auto shape(TsUse use, TsDeclarations& decls) -> std::string {
        return ts_detail::joined(alternatives(use, decls), " | ");
    }

private:
    template <class K>
    static auto kind(TsUse use, TsDeclarations& decls) -> std::string {
        using D = detail::KindDesc<K>;
        std::vector<std::string> lines{"kind: " + ts_detail::quoted(D::text) + ";"};
        std::apply(
            [&](const auto&... m) {
                ((lines.push_back(ts_detail::property(m.name) + ": " +
                                  ts_type<typename std::remove_cvref_t<decltype(m)>::type>(use, decls) + ";")),
                 ...);
            },
            D::members);
        return ts_detail::inline_object(lines);
    }
};

}  // namespace pv::commands
