/*
 * Checks how run_windows_installer builds its command line and turns the end of the process into a
 * result, without starting an installer. FakeProcessRunner is given an answer per program path
 * before the call and records the calls for inspection afterwards.
 */
#include "core/install/windows_installer.h"

#include <gtest/gtest.h>

#include "core/error/display.h"
#include "tests/support/fake_services.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

using test::FakeProcessRunner;

TEST(WindowsInstaller, ArgumentsPerInstallerType) {
    FakeProcessRunner runner;
    runner.answer("C:\\dl\\inno.exe", FakeProcessRunner::exited(0));
    runner.answer("C:\\dl\\nsis.exe", FakeProcessRunner::exited(0));
    EXPECT_THAT(run_windows_installer("C:\\dl\\inno.exe", "C:\\P\\app", InstallerType::Inno, runner), IsOk());
    EXPECT_THAT(run_windows_installer("C:\\dl\\nsis.exe", "C:\\P\\app", InstallerType::Nsis, runner), IsOk());
    const auto calls = runner.calls();
    // Stops the test here if a call is missing, since the lines below index into the list.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "C:\\dl\\inno.exe");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                            "/CURRENTUSER", "/DIR=C:\\P\\app"}));
    // The arguments are compared in order. For NSIS the order matters, because /D= has to be the
    // last argument on the command line.
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"/S", "/D=C:\\P\\app"}));
    for (const auto& call : calls) EXPECT_EQ(call.limit, std::chrono::seconds(900));
}

TEST(WindowsInstaller, OnlyStatusZeroSucceeds) {
    struct Case {
        FakeProcessRunner::Answer answer;
        std::string want;  // empty: success
    } cases[] = {
        {FakeProcessRunner::exited(0, "viel Ausgabe", "und Fehler"), ""},
        {FakeProcessRunner::exited(2), "Hilfsprogramm fehlgeschlagen: Installer endete mit Some(2)"},
        {FakeProcessRunner::exited(3010), "Hilfsprogramm fehlgeschlagen: Installer endete mit Some(3010)"},
        {FakeProcessRunner::signalled(), "Hilfsprogramm fehlgeschlagen: Installer endete mit None"},
        {FakeProcessRunner::timed_out(), "Hilfsprogramm fehlgeschlagen: Installer: Zeitlimit überschritten"},
        {FakeProcessRunner::start_error(), "Hilfsprogramm fehlgeschlagen: Installer: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        runner.answer("/dl/setup.exe", c.answer);
        const auto r = run_windows_installer("/dl/setup.exe", "/stage", InstallerType::Nsis, runner);
        // A success is turned into an empty string, so one comparison covers both kinds of case.
        EXPECT_EQ(r ? std::string() : display_text(r.error()), c.want);
    }
}

}  // namespace
}  // namespace pv
