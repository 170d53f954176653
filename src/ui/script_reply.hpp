#pragma once
// Scripts whose outcome the program waits for, such as a clipboard write.
//
// The page reports the outcome through a hidden element that the page showing
// the action renders (script_reply_sink), as a change event like any other, so
// the wire between the program and the page stays as it is.
//
//   h::div(..., ui::script_reply_sink());
//   auto copied = co_await ui::write_clipboard(email);
//   status.set(copied ? ... : copied.error().message);
#include <chrono>
#include <string>

#include "core/error.hpp"
#include "ui/element.hpp"
#include "ui/task.hpp"

namespace bq::ui {

// The hidden input that receives the page's replies; render one on every page
// that awaits a script.
Element script_reply_sink();

// Writes text to the clipboard through the page's clipboard API. Fails with the
// page's error, or when no answer comes within `patience` (no page, no sink).
Task<Result<void>> write_clipboard(std::string text,
                                   std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace bq::ui
