#pragma once
// Runs one UI task to its end in a harness and hands back its result.
#include <optional>
#include <stdexcept>
#include <utility>

#include "ui/task.hpp"
#include "ui/testing.hpp"

namespace bq::testing {

template <class T>
T run_task(ui::testing::Harness& harness, ui::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  auto wrap = [](ui::Task<T> inner, std::shared_ptr<std::optional<T>> into) -> ui::Task<void> {
    into->emplace(co_await std::move(inner));
  };
  ui::spawn(harness.scope(), wrap(std::move(task), out));
  harness.run_until_idle();
  if (!*out) throw std::logic_error("the task did not finish");
  return std::move(**out);
}

}  // namespace bq::testing
