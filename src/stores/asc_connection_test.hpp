#pragma once
// The Apple card's "Test connection": the key signs a token and reaches the app.
#include <filesystem>
#include <string>

#include "jobs/job_state.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace bq::stores {

// Writes the status once, at its end: success "Connected · {} found (app {})"
// (or the no-bundle-id text), else the failing step's error.
ui::Task<void> test_asc_connection(std::filesystem::path project, std::string bundle_id,
                                   ui::Signal<jobs::MessageJobState> status);

}  // namespace bq::stores
