#pragma once
// Running a check as an unprivileged user: the suites run as root, which no
// permission bit stops.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

namespace pv::test {

inline constexpr uid_t k_nobody = 65534;

// Runs `check` in a child that has dropped to uid and gid `uid` and returns the
// child's exit status: what `check` returned (0 to 125), or 0 for true and 1 for
// false when it answers with a bool; 126 when the child could not drop its
// rights; -1 when it did not end normally.
template <class Check>
auto run_as_user(uid_t uid, Check&& check) -> int {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        if constexpr (std::is_same_v<std::invoke_result_t<Check&>, bool>) {
            ::_exit(check() ? 0 : 1);
        } else {
            ::_exit(check());
        }
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

template <class Check>
auto run_as_nobody(Check&& check) -> int {
    return run_as_user(k_nobody, std::forward<Check>(check));
}

}  // namespace pv::test
