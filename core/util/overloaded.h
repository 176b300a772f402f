#pragma once
// A visitor made of lambdas, one per alternative of a variant:
//   std::visit(overloaded{[](const A&) { ... }, [](const B&) { ... }}, v);

namespace pv {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace pv
