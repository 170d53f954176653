#include "ui/script_reply.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "ui/component.hpp"

namespace bq::ui {

namespace {

// Replies by number; touched on the UI thread only.
struct Replies {
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::optional<Result<void>>> waiting;
};

Replies& replies() {
  static Replies all;
  return all;
}

void deliver(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("n") || !message["n"].is_number_unsigned()) return;
  auto it = replies().waiting.find(message["n"].get<std::uint64_t>());
  if (it == replies().waiting.end() || it->second) return;
  auto error = message.find("error");
  if (error != message.end() && error->is_string())
    it->second = fail(error->get<std::string>());
  else
    it->second = Result<void>();
}

// A wait ended by its scope leaves no entry behind.
struct Waiting {
  std::uint64_t n;
  explicit Waiting(std::uint64_t number) : n(number) { replies().waiting[n]; }
  ~Waiting() { replies().waiting.erase(n); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
};

}  // namespace

Element script_reply_sink() {
  namespace h = html;
  return h::input(h::type("hidden"), h::attr("data-bq-reply", ""),
                  h::on_change([](const ChangeEvent& e) { deliver(e.value); }));
}

Task<Result<void>> write_clipboard(std::string text, std::chrono::milliseconds patience) {
  Waiting waiting(++replies().next);
  auto n = waiting.n;
  // A byte that starts no valid UTF-8 sequence (a path of other bytes) becomes
  // U+FFFD, as the page's text does: strict, the dump would throw and the copy
  // would end with no answer at all.
  auto literal =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  eval_script(
      fmt::format("window.__bqAwait({}, () => navigator.clipboard.writeText({}));", n, literal));
  // Polled, so the wait needs nothing of the runtime but its clock.
  constexpr auto step = std::chrono::milliseconds(25);
  for (auto waited = std::chrono::milliseconds(0); waited < patience; waited += step) {
    co_await sleep_for(step);
    if (auto& outcome = replies().waiting[n]) co_return std::move(*outcome);
  }
  co_return fail("The page did not answer");
}

}  // namespace bq::ui
