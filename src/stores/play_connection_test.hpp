#pragma once
// The Google Play card's "Test connection": the key gets a token and can open
// (and at once delete) an edit of the project's app.
#include <filesystem>
#include <string>

#include "jobs/job_state.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// Writes the status once, at its end: "Connected · can edit {}", or the
// failing step's text.
ui::Task<void> test_play_connection(std::filesystem::path project, std::string package,
                                    ui::Signal<jobs::MessageJobState> status);

}  // namespace bq::stores
