#pragma once
// Error records declared once. Each macro declares a plain aggregate with the
// given (type, name) fields and, from the same declaration, what its debug text
// needs: its name, its shape and a visit over (field name, value) in declared
// order. A field added to the declaration is in the debug text at once.
//
//   PV_ERROR_RECORD(Http, (std::string, host), (uint16_t, status))  // Http { host: "h", status: 404 }
//   PV_ERROR_TUPLE(Parse, (std::string, message))                   // Parse("...")
//   PV_ERROR_UNIT(Cancelled)                                        // Cancelled

#include <string_view>

namespace pv {

enum class DebugShape { Unit, Tuple, Record };

}  // namespace pv

// Equality where every field has it. Where a field has none (a nested error
// union) the defaulted comparison is deleted on purpose, which clang would
// otherwise warn of at every such variant.
#if defined(__clang__)
#define PV_DESCRIBED_EQUALITY(Name)                                                  \
    _Pragma("clang diagnostic push")                                                 \
    _Pragma("clang diagnostic ignored \"-Wdefaulted-function-deleted\"")             \
    friend auto operator==(const Name&, const Name&) -> bool = default;              \
    _Pragma("clang diagnostic pop")
#else
#define PV_DESCRIBED_EQUALITY(Name) friend auto operator==(const Name&, const Name&) -> bool = default;
#endif

#define PV_DESCRIBED_FIELD(type, name) type name;
#define PV_DESCRIBED_VISIT(type, name) visit(std::string_view(#name), name);

#define PV_DESCRIBED_EACH_1(M, a) M a
#define PV_DESCRIBED_EACH_2(M, a, ...) M a PV_DESCRIBED_EACH_1(M, __VA_ARGS__)
#define PV_DESCRIBED_EACH_3(M, a, ...) M a PV_DESCRIBED_EACH_2(M, __VA_ARGS__)
#define PV_DESCRIBED_EACH_4(M, a, ...) M a PV_DESCRIBED_EACH_3(M, __VA_ARGS__)
#define PV_DESCRIBED_PICK(_1, _2, _3, _4, N, ...) N
#define PV_DESCRIBED_EACH(M, ...)                                                                        \
    PV_DESCRIBED_PICK(__VA_ARGS__, PV_DESCRIBED_EACH_4, PV_DESCRIBED_EACH_3, PV_DESCRIBED_EACH_2, \
                      PV_DESCRIBED_EACH_1)(M, __VA_ARGS__)

#define PV_DESCRIBED(Shape, Name, ...)                                                   \
    struct Name {                                                                        \
        PV_DESCRIBED_EACH(PV_DESCRIBED_FIELD, __VA_ARGS__)                               \
        static constexpr std::string_view debug_name = #Name;                            \
        static constexpr ::pv::DebugShape debug_shape = ::pv::DebugShape::Shape;         \
        template <class Visit>                                                           \
        void visit_fields(Visit&& visit) const {                                         \
            PV_DESCRIBED_EACH(PV_DESCRIBED_VISIT, __VA_ARGS__)                           \
        }                                                                                \
        PV_DESCRIBED_EQUALITY(Name)                                                      \
    };

#define PV_ERROR_RECORD(Name, ...) PV_DESCRIBED(Record, Name, __VA_ARGS__)
#define PV_ERROR_TUPLE(Name, field) PV_DESCRIBED(Tuple, Name, field)
#define PV_ERROR_UNIT(Name)                                                      \
    struct Name {                                                                \
        static constexpr std::string_view debug_name = #Name;                    \
        static constexpr ::pv::DebugShape debug_shape = ::pv::DebugShape::Unit;  \
        friend auto operator==(const Name&, const Name&) -> bool = default;      \
    };
