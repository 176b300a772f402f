#include <gtest/gtest.h>

#include <thread>

#include "desktop/shell/fake_host.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::shell {
namespace {

TEST(Call, AnswersOnceAndTheFirstAnswerWins) {
    auto call = FakeCall::json("app_info", "{}");
    EXPECT_TRUE(call->answer_result("{\"a\":1}"));
    // A late answer is reported by false and dropped, whatever its kind, so the body checked below
    // is still the first one.
    EXPECT_FALSE(call->answer_error("{\"kind\":\"busy\"}"));
    EXPECT_FALSE(call->answer_text("x"));
    ASSERT_TRUE(call->answer());
    EXPECT_EQ(call->answer()->kind, AnswerKind::Result);
    EXPECT_EQ(call->answer()->body, "{\"a\":1}");
}

TEST(Call, ChannelMessagesAreNumberedAndCountedBeforeTheAnswer) {
    auto call = FakeCall::json("library_scan", "{\"onEvent\":{\"channelId\":7}}");
    auto channel = call->channel(7);
    ASSERT_THAT(channel->send("{\"type\":\"started\"}"), IsOk());
    ASSERT_THAT(channel->send("{\"type\":\"progress\"}"), IsOk());
    // Never sent on, yet it must appear in the counts with 0, because opening a channel is enough
    // to list it.
    auto unused = call->channel(9);
    call->answer_result("null");
    // After the answer the page no longer listens: sends fail and are not counted.
    EXPECT_THAT(channel->send("{\"type\":\"late\"}"), IsError());

    auto messages = call->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].seq, 0u);
    EXPECT_EQ(messages[1].seq, 1u);
    auto counts = call->answer()->channel_counts;
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], (std::pair<std::uint32_t, std::uint64_t>{7, 2}));
    EXPECT_EQ(counts[1], (std::pair<std::uint32_t, std::uint64_t>{9, 0}));
}

TEST(Call, AFailedHandOverIsNotCounted) {
    auto call = FakeCall::json("install_start", "{}");
    auto channel = call->channel(1);
    // From here the hand-over itself fails while the call is still unanswered, so the count must
    // follow successful sends and not attempts.
    call->fail_channels("Fenster geschlossen");
    EXPECT_THAT(channel->send("{\"type\":\"started\"}"), IsError());
    call->answer_result("null");
    EXPECT_EQ(call->answer()->channel_counts.front().second, 0u);
}

TEST(Call, AChannelThatOutlivesItsCallFails) {
    auto call = FakeCall::json("library_scan", "{}");
    auto channel = call->channel(3);
    // Drops the test's only reference while the channel lives on. The channel must not keep the
    // call alive, and its send has to report an error instead of touching the destroyed call.
    call.reset();
    auto sent = channel->send("{}");
    ASSERT_THAT(sent, IsError());
    EXPECT_EQ(sent.error(), "Kanal geschlossen");
}

TEST(Call, UnansweredDestructionAnswersTheLayerText) {
    struct Probe final : CallBase {
        explicit Probe(std::optional<Answer>& out) : CallBase({"job_cancel", "main", BodyKind::Json, "{}", {}}), out_(out) {}
        // The check has to run in this destructor: once ~CallBase runs, a virtual call no longer
        // reaches deliver_answer here. The answer goes to a reference, so the optional must
        // outlive the probe.
        ~Probe() override { answer_if_unanswered(); }
        void deliver_answer(Answer a) override { out_ = std::move(a); }
        auto deliver_message(std::uint32_t, std::uint64_t, std::string) -> std::expected<void, std::string> override {
            return {};
        }
        std::optional<Answer>& out_;
    };
    std::optional<Answer> answer;
    { auto p = std::make_shared<Probe>(answer); }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, AnswerKind::Text);
    EXPECT_EQ(answer->body, "Befehl job_cancel ohne Antwort beendet");
}

TEST(Call, SendsFromManyThreadsKeepOneSequencePerChannel) {
    auto call = FakeCall::json("library_scan", "{}");
    auto channel = call->channel(1);
    std::vector<std::thread> threads;
    // Four threads with 250 sends each make 1000 messages. Since messages[i].seq must equal i,
    // taking a number and storing the message have to happen as one step; otherwise two threads
    // could store theirs in swapped order.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) (void)channel->send("{}");
        });
    // Joined before answering, because a send after the answer would fail and lower the count.
    for (auto& t : threads) t.join();
    call->answer_result("null");
    auto messages = call->messages();
    ASSERT_EQ(messages.size(), 1000u);
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].seq, i);
    EXPECT_EQ(call->answer()->channel_counts.front().second, 1000u);
}

TEST(Call, HeadersCompareWithoutCase) {
    auto call = FakeCall::raw("export_save_image", "\x89PNG", {{"X-Plovan-Export-Meta", "%7B%7D"}});
    EXPECT_EQ(call->body_kind(), BodyKind::Raw);
    EXPECT_EQ(call->header("x-plovan-export-meta"), "%7B%7D");
    EXPECT_FALSE(call->header("x-other"));
}

TEST(FakeHost, ManagedStateKeepsTheFirstValueOfAType) {
    FakeHost host;
    EXPECT_FALSE(host.state<int>());
    EXPECT_TRUE(host.manage(std::make_shared<int>(1)));
    EXPECT_FALSE(host.manage(std::make_shared<int>(2)));
    EXPECT_EQ(*host.state<int>(), 1);
    // Another type has its own slot, so the int stored before does not block it.
    EXPECT_TRUE(host.manage(std::make_shared<std::string>("x")));
}

TEST(FakeHost, RecordsWhatTheShellAsksFor) {
    FakeHost host;
    host.add_window("main", 1.5);
    host.window_unminimize("main");
    host.window_focus("main");
    // "other" was never added as a window, so this request leaves no entry in the operations.
    host.window_focus("other");
    EXPECT_EQ(host.operations(), (std::vector<std::string>{"unminimize:main", "focus:main"}));
    EXPECT_EQ(host.window_scale_factor("main"), 1.5);
    EXPECT_FALSE(host.window_scale_factor("other"));

    bool closed = false;
    // The callback runs when the message is closed, not when it is shown, which is why
    // exit_status() is still empty right after this call. It refers to locals by reference, so
    // they must live until close_message().
    host.show_message({"Plovan Studio", "Plovan Studio konnte nicht starten.\n\nx", MessageKind::Error},
                      [&] { host.exit(1); closed = true; });
    EXPECT_FALSE(host.exit_status());
    EXPECT_TRUE(host.close_message());
    EXPECT_TRUE(closed);
    EXPECT_EQ(host.exit_status(), 1);

    EXPECT_FALSE(host.pick_save_file({"Bild speichern", "a.png", std::nullopt}));  // nothing queued: cancelled
    host.queue_dialog_answer({"/tmp/a.png", "/tmp/b.png"});
    // Two paths are queued, but the request's last field is false, so just one comes back.
    EXPECT_EQ(host.pick_files({"Datei wählen", std::nullopt, false}).size(), 1u);
}

}  // namespace
}  // namespace pv::shell
