/*
 * Lets tests match a std::expected and read the reason when it does not fit. The factory functions
 * near the end wrap small matcher classes as polymorphic gmock matchers, so the type of the
 * expected is first known when gmock calls MatchAndExplain, and one matcher fits many result
 * types. There the Expected concept admits only std::expected, and the error goes through
 * error_text, which picks its source of text at compile time. The printer specialisation at the
 * bottom uses the same function, so gmock's own output and the explanations agree.
 */
#pragma once
// Matchers for std::expected that say why a check failed: the error's kind and
// text, or the value that came where an error was expected.
//
//   ASSERT_THAT(result, IsOk());
//   EXPECT_THAT(result, IsOkAnd(Eq(3)));
//   EXPECT_THAT(result, IsError());
//   EXPECT_THAT(result, IsError<CoreError::NotFound>());   // the union's variant
//   EXPECT_THAT(result, HasMessage("nicht gefunden"));      // the error's text contains it
//   EXPECT_THAT(result, IsOkWhen(c.valid));                 // a table's case: ok, or an error
//
// The text of an error is the first of these the type has: the compact text of
// an AppError, debug_text, display_text, a `message` member, operator<<. The
// functions are found where the error type is declared, so the matchers need
// no module of their own.

#include <gmock/gmock.h>

#include <expected>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pv::test {

// Each branch is tested at compile time and only the chosen one is built, so an error type needs
// just one of these forms. One with none still compiles and gets the fixed text at the end.
template <class E>
auto error_text(const E& error) -> std::string {
    if constexpr (requires { app_error_compact_text(error); }) {
        return app_error_compact_text(error);
    } else if constexpr (requires { debug_text(error); }) {
        return std::string(debug_text(error));
    } else if constexpr (requires { display_text(error); }) {
        return std::string(display_text(error));
    } else if constexpr (requires { error.message; }) {
        return std::string(error.message);
    } else if constexpr (requires(std::ostream& out) { out << error; }) {
        std::ostringstream out;
        out << error;
        return out.str();
    } else if constexpr (std::is_enum_v<E>) {
        // Reached by enums that cannot be streamed, such as an enum class without its own
        // operator<<; a value of 3 reads `Wert 3`. A plain enum usually converts to an integer and
        // is streamed above.
        return "Wert " + std::to_string(static_cast<std::underlying_type_t<E>>(error));
    } else {
        return "(Fehler ohne Text)";
    }
}

template <class T>
auto value_text(const T& value) -> std::string {
    if constexpr (std::is_void_v<T>) {
        return "";
    } else {
        return ::testing::PrintToString(value);
    }
}

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// References and const are stripped first, since is_expected matches only the bare type.
template <class R>
concept Expected = is_expected<std::remove_cvref_t<R>>::value;

// A variant of the error union (or the error type itself, for plain errors).
template <class Kind, class E>
auto holds(const E& error) -> bool {
    if constexpr (std::is_same_v<Kind, E>) {
        return true;
    } else if constexpr (requires { error.template is<Kind>(); }) {
        return error.template is<Kind>();
    } else if constexpr (requires { std::holds_alternative<Kind>(error); }) {
        return std::holds_alternative<Kind>(error);
    } else {
        // The condition depends on Kind, so it fires only when this branch is instantiated; a
        // plain false could stop compilation for every Kind.
        static_assert(sizeof(Kind) == 0, "IsError<Kind>: Kind is no variant of this error type");
        return false;
    }
}

class IsOkMatcher {
public:
    template <Expected R>
    auto MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const -> bool {
        if (result) return true;
        *listener << "is an error: " << error_text(result.error());
        return false;
    }
    void DescribeTo(std::ostream* out) const { *out << "is ok"; }
    void DescribeNegationTo(std::ostream* out) const { *out << "is an error"; }
};

template <class M>
class IsOkAndMatcher {
public:
    explicit IsOkAndMatcher(M inner) : inner_(std::move(inner)) {}

    template <Expected R>
    auto MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const -> bool {
        // Must come before the dereference below, which is undefined on an error.
        if (!result) {
            *listener << "is an error: " << error_text(result.error());
            return false;
        }
        using Value = typename std::remove_cvref_t<R>::value_type;
        // The inner matcher is bound to the value type only here, where that type is known. The
        // cast also takes a plain value, so IsOkAnd(3) acts like IsOkAnd(Eq(3)). An expected of
        // void does not fit, as there is no reference to void.
        const ::testing::Matcher<const Value&> inner = ::testing::SafeMatcherCast<const Value&>(inner_);
        ::testing::StringMatchResultListener inner_listener;
        // The inner explanation is collected apart so that it can follow the value, and is left
        // out when empty.
        const bool matched = inner.MatchAndExplain(*result, &inner_listener);
        *listener << "is ok with " << ::testing::PrintToString(*result);
        if (!inner_listener.str().empty()) *listener << ", " << inner_listener.str();
        return matched;
    }
    void DescribeTo(std::ostream* out) const {
        *out << "is ok and its value matches";
    }
    void DescribeNegationTo(std::ostream* out) const { *out << "is an error, or its value does not match"; }

private:
    M inner_;
};

// Kind = void: any error.
template <class Kind>
class IsErrorMatcher {
public:
    template <Expected R>
    auto MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const -> bool {
        if (result) {
            *listener << "is ok";
            // An expected of void has no value to print, so this part is built only for the
            // others.
            if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
                *listener << " with " << value_text(*result);
            return false;
        }
        // With void any error will do and `holds` is not instantiated, so no Kind has to be
        // checked against the error type.
        if constexpr (std::is_void_v<Kind>) {
            return true;
        } else {
            if (holds<Kind>(result.error())) return true;
            *listener << "is another error: " << error_text(result.error());
            return false;
        }
    }
    void DescribeTo(std::ostream* out) const { *out << "is an error" << (std::is_void_v<Kind> ? "" : " of the given kind"); }
    void DescribeNegationTo(std::ostream* out) const { *out << "is ok or another error"; }
};

class IsOkWhenMatcher {
public:
    explicit IsOkWhenMatcher(bool ok) : ok_(ok) {}

    template <Expected R>
    auto MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const -> bool {
        if (result) {
            *listener << "is ok";
            if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
                *listener << " with " << value_text(*result);
        } else {
            *listener << "is an error: " << error_text(result.error());
        }
        // The outcome was written above whether it fits or not. An error with ok_ false gives
        // false == false, a match.
        return result.has_value() == ok_;
    }
    void DescribeTo(std::ostream* out) const { *out << (ok_ ? "is ok" : "is an error"); }
    void DescribeNegationTo(std::ostream* out) const { *out << (ok_ ? "is an error" : "is ok"); }

private:
    bool ok_;
};

class HasMessageMatcher {
public:
    explicit HasMessageMatcher(std::string text) : text_(std::move(text)) {}

    template <Expected R>
    auto MatchAndExplain(const R& result, ::testing::MatchResultListener* listener) const -> bool {
        if (result) {
            *listener << "is ok";
            return false;
        }
        const std::string text = error_text(result.error());
        *listener << "is an error: " << text;
        // Substring search, so an empty text matches every error but still no ok result.
        return text.find(text_) != std::string::npos;
    }
    void DescribeTo(std::ostream* out) const { *out << "is an error whose text contains \"" << text_ << '"'; }
    void DescribeNegationTo(std::ostream* out) const { *out << "is ok, or an error whose text lacks \"" << text_ << '"'; }

private:
    std::string text_;
};

}  // namespace detail

inline auto IsOk() { return ::testing::MakePolymorphicMatcher(detail::IsOkMatcher{}); }

template <class M>
auto IsOkAnd(M inner) {
    return ::testing::MakePolymorphicMatcher(detail::IsOkAndMatcher<M>(std::move(inner)));
}

template <class Kind = void>
auto IsError() {
    return ::testing::MakePolymorphicMatcher(detail::IsErrorMatcher<Kind>{});
}

inline auto IsOkWhen(bool ok) { return ::testing::MakePolymorphicMatcher(detail::IsOkWhenMatcher(ok)); }

inline auto HasMessage(std::string text) {
    return ::testing::MakePolymorphicMatcher(detail::HasMessageMatcher(std::move(text)));
}

}  // namespace pv::test

// A failed check prints the expected as its outcome instead of its bytes.
namespace testing::internal {
// gtest prints through this template, so the specialisation must be visible before an expected of
// that type is first printed in a test file. A value of 3 prints `ok(3)`, a void success `ok`.
template <class T, class E>
class UniversalPrinter<std::expected<T, E>> {
public:
    static void Print(const std::expected<T, E>& result, std::ostream* out) {
        if (result) {
            *out << "ok";
            if constexpr (!std::is_void_v<T>) *out << "(" << ::testing::PrintToString(*result) << ")";
        } else {
            *out << "error(" << ::pv::test::error_text(result.error()) << ")";
        }
    }
};
}  // namespace testing::internal
