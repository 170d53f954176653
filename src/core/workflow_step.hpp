#pragma once
// The eight workflow steps of an open project. Check rows of every subsystem name
// the step that fixes them, so the enum sits below all of them.
#include <array>
#include <cstdint>

namespace bq {

// List order; the value is the index into the text tables.
enum class WorkflowStep : std::uint8_t {
  AppIdentity = 0,
  Accounts = 1,
  Version = 2,
  Build = 3,
  Languages = 4,
  Screenshots = 5,
  Metadata = 6,
  Submit = 7,
};

inline constexpr std::array<WorkflowStep, 8> all_workflow_steps = {
    WorkflowStep::AppIdentity, WorkflowStep::Accounts,  WorkflowStep::Version,
    WorkflowStep::Build,       WorkflowStep::Languages, WorkflowStep::Screenshots,
    WorkflowStep::Metadata,    WorkflowStep::Submit,
};

}  // namespace bq
